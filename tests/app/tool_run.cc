#include "app/tool_run.h"

#include "content/content_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "support/tiny_pdf.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace mirrorpdf::testing {

namespace fs = std::filesystem;

#ifdef _WIN32
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
#else
std::string utf8_of(const fs::path& path) { return path.string(); }
fs::path path_of(const std::string& bytes) { return fs::path(bytes); }
#endif

std::string native(std::string relative) {
  std::replace(relative.begin(), relative.end(), '/', SEPARATOR);
  return relative;
}

namespace {

// True when folder is the same folder as one of its ancestors up to root:
// Wine shows a host link as a plain folder, so only this tells a link back.
bool leads_back(const fs::path& folder, const fs::path& root) {
  std::error_code error;
  for (fs::path ancestor = folder.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
    if (fs::equivalent(folder, ancestor, error)) return true;
    if (ancestor == root || ancestor == ancestor.parent_path()) break;
  }
  return false;
}

}  // namespace

std::string long_form_of(const std::string& path) {
#ifdef _WIN32
  const std::wstring asked = path_of(path).wstring();
  wchar_t answer[4096];
  const DWORD length = GetLongPathNameW(asked.c_str(), answer, 4096);
  if (length > 0 && length < 4096) return utf8_of(fs::path(std::wstring(answer, length)));
#endif
  return path;
}

std::map<std::string, std::string> snapshot(const fs::path& root, const std::string& skip) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string relative = utf8_of(it->path().lexically_relative(root));
    std::replace(relative.begin(), relative.end(), SEPARATOR, '/');
    const fs::file_status status = it->symlink_status();
    if (relative == skip) {
      it.disable_recursion_pending();
    } else if (fs::is_directory(status) && leads_back(it->path(), root)) {
      entries[relative] = "(link)";
      it.disable_recursion_pending();
    } else if (fs::is_directory(status)) {
      entries[relative + "/"] = "";
    } else if (fs::is_regular_file(status)) {
      entries[relative] = read_file(it->path());
    } else {
      entries[relative] = fs::is_symlink(status) ? "(link)" : "(special)";
    }
  }
  return entries;
}

std::vector<std::string> names_in(const std::map<std::string, std::string>& entries) {
  std::vector<std::string> names;
  for (const auto& [name, content] : entries) names.push_back(name);
  return names;
}

Site::Site(bool with_converter, const std::string& tool_folder) {
  tool = fs::canonical(temp.root) / path_of(tool_folder);
  elsewhere = fs::canonical(temp.root) / "elsewhere";
  log = temp.root / "record.log";
  fs::create_directories(tool / "bin");
  fs::copy_file(MIRRORPDF_BINARY, tool / TOOL_NAME);
  if (with_converter) fs::copy_file(fs::path(recorder_path()), tool / CONVERTER_NAME);
  // A tree beside the current folder that the tool must not mistake for
  // its own.
  write_file(elsewhere / "pb" / "decoy.html", "<p>not mine</p>");
}

fs::path Site::pb(const std::string& relative) const { return tool / "pb" / path_of(relative); }
fs::path Site::pb2(const std::string& relative) const { return tool / "pb2" / path_of(relative); }
// Plain ASCII, whatever the name: the page's own encoding is not what these
// runs are about.
void Site::page(const std::string& relative) const {
  std::string text = relative;
  for (char& c : text) c = static_cast<unsigned char>(c) < 0x80 ? c : '?';
  write_file(pb(relative), "<p>" + text + "</p>");
}

std::string Site::source_text(const std::string& relative) const {
  return utf8_of(tool) + SEPARATOR + "pb" + SEPARATOR + native(relative);
}
std::string Site::allowed_text() const { return utf8_of(tool) + SEPARATOR + "pb"; }
std::string Site::target_text(const std::string& relative) const {
  return utf8_of(tool) + SEPARATOR + "pb2" + SEPARATOR + native(relative);
}
namespace {

// A UTF-8 name's size as the file system counts it: bytes on POSIX, UTF-16
// code units on Windows.
std::size_t name_units(const std::string& name) {
#ifdef _WIN32
  return path_of(name).wstring().size();
#else
  return name.size();
#endif
}

}  // namespace

std::string Site::written_text(const std::string& relative) const {
  // Beside the target, with ".partial" added; a name that would then be too
  // long loses letters before ".pdf", whole characters only.
  const std::string target = target_text(relative);
  const std::size_t slash = target.rfind(SEPARATOR);
  std::string stem = target.substr(slash + 1, target.size() - slash - 1 - 4);
  while (!stem.empty() && name_units(stem + ".pdf.partial") > 255) {
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty()) stem.pop_back();
  }
  return target.substr(0, slash + 1) + stem + ".pdf.partial";
}

ProgramRun Site::launch(const std::string& mode, const std::vector<std::string>& arguments) const {
  const fs::path own = fs::canonical(temp.root);
  fs::path program_path = tool / TOOL_NAME;
#ifdef _WIN32
  if (extended_start) program_path = fs::path(L"\\\\?\\" + program_path.wstring());
#endif
  std::vector<std::string> program_arguments = arguments;
  if (!wrapper.empty()) {
    program_arguments.insert(program_arguments.begin(), utf8_of(program_path));
    program_arguments.insert(program_arguments.begin(), wrapper.begin() + 1, wrapper.end());
    program_path = path_of(wrapper.front());
  }
  const ProgramRun program = run_confined(program_path, program_arguments, elsewhere, {own},
                                          {{"MIRRORPDF_RECORD", utf8_of(log)},
                                           {"MIRRORPDF_RECORD_MODE", mode},
                                           {"MIRRORPDF_RECORD_ROOT", utf8_of(own)}},
                                          time_limit);
  expect_nothing_outside(log);
  return program;
}

void expect_nothing_outside(const fs::path& log) {
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("outside ")) continue;
    std::string path;
    for (std::size_t i = 8; i + 1 < line.size(); i += 2)
      path += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    ADD_FAILURE() << "a converter was to change a path outside the test's folder (left alone): " << path;
  }
}

void expect_quiet_exit(const ProgramRun& program) {
  EXPECT_TRUE(program.started) << program.errors;
  EXPECT_FALSE(program.timed_out);
  EXPECT_EQ(program.exit_code, 0);
  EXPECT_EQ(program.output, "");
  EXPECT_EQ(program.errors, "");
}

namespace {

// The targets' paths below pb2, '/'-separated.
std::set<std::string> relative_targets(const Site& site, const std::vector<std::string>& targets) {
  const std::string root = site.target_text("");
  std::set<std::string> relative;
  for (const std::string& target : targets) {
    if (!target.starts_with(root)) continue;
    std::string path = target.substr(root.size());
    std::replace(path.begin(), path.end(), SEPARATOR, '/');
    relative.insert(path);
  }
  return relative;
}

// Inside pb2 only the targets of the files handed over to be written may
// change, and those files be removed (or, where the tool's removal may fail,
// stay); every other file stays as it was.
void expect_only_targets_written(const Site& site, const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after,
                                 const std::vector<RecordedRun>& runs) {
  std::vector<std::string> handed, written;
  const std::string source_root = site.source_text("");
  for (const RecordedRun& run : runs) {
    if (run.arguments.size() < 4) continue;
    const std::string page = long_form_of(run.arguments[run.arguments.size() - 2]);
    if (!page.starts_with(source_root) || page.rfind('.') == std::string::npos) continue;
    const std::string relative = page.substr(source_root.size());
    handed.push_back(site.target_text(relative.substr(0, relative.rfind('.') + 1) + "pdf"));
    written.push_back(written_long_form(run));
  }
  const std::set<std::string> targets = relative_targets(site, handed);
  const std::set<std::string> removable = relative_targets(site, written);
  for (const auto& [name, content] : before) {
    if (targets.count(name) != 0 || removable.count(name) != 0) continue;
    const auto found = after.find(name);
    EXPECT_TRUE(found != after.end() && found->second == content) << "changed or removed: pb2/" << name;
  }
  for (const auto& [name, content] : after) {
    if (before.count(name) == 0 && !name.ends_with("/")) {
      EXPECT_TRUE(targets.count(name) != 0 || (site.partials_may_stay && removable.count(name) != 0))
          << "written but not a target: pb2/" << name;
    }
  }
}

}  // namespace

std::vector<RecordedRun> Site::run(const std::string& mode, const std::vector<std::string>& arguments) {
  const auto before = snapshot(tool, "pb2");
  const auto targets_before = snapshot(tool / "pb2");
  expect_quiet_exit(launch(mode, arguments));
  auto after = snapshot(tool, "pb2");
  after.erase("pb2");  // made by the run when it was missing
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(elsewhere / "pb2"));
  const auto runs = read_records(log);
  expect_only_targets_written(*this, targets_before, snapshot(tool / "pb2"), runs);
  // Every converter may read below pb alone, and gets the page and its
  // target last. The folder holds the page in the form the page is given
  // in (on Windows a path the code page cannot carry goes short).
  // The file to write is the target's, beside it, never the target itself.
  for (const RecordedRun& run : runs) {
    const std::size_t count = run.arguments.size();
    EXPECT_GE(count, 4u) << count << " arguments";
    if (count < 4) continue;
    EXPECT_EQ(run.arguments[0], "--allow");
    // The options between the folder and the page, in this order, each
    // with its value: the page's encoding, then the wait.
    std::string options;
    std::size_t at = 2;
    for (const char* option : {"--encoding", "--javascript-delay"}) {
      if (at + 4 <= count && run.arguments[at] == option) {
        options += run.arguments[at] + " " + run.arguments[at + 1] + " ";
        at += 2;
      }
    }
    EXPECT_EQ(at + 2, count) << "unexpected options: " << run.arguments[at];
    if (options.find("--javascript-delay") != std::string::npos) {
      EXPECT_TRUE(options.ends_with("--javascript-delay 0 ")) << options;
    }
    const std::string& page = run.arguments[count - 2];
    const std::string& written = run.arguments[count - 1];
    EXPECT_TRUE(page.starts_with(run.arguments[1] + SEPARATOR)) << run.arguments[1];
    EXPECT_EQ(long_form_of(run.arguments[1]), allowed_text());
    EXPECT_TRUE(written_long_form(run).ends_with(".pdf.partial")) << written;
#ifdef _WIN32
    // The whole command line, exactly: the quoted converter, the options,
    // then the three quoted paths, one space apart. The converter as it
    // stands, or where the code page cannot carry it, by its short form,
    // which is ASCII.
    const std::string converter = utf8_of(tool) + SEPARATOR + native(CONVERTER_NAME);
    const std::string& command_line = run.fields.at("cmdline");
    const std::string started = command_line.substr(1, command_line.find('"', 1) - 1);
    if (started != converter) {
      EXPECT_EQ(long_form_of(started), converter);
      EXPECT_TRUE(std::all_of(started.begin(), started.end(), [](char c) { return (c & 0x80) == 0; }))
          << started;
      EXPECT_TRUE(std::any_of(converter.begin(), converter.end(), [](char c) { return (c & 0x80) != 0; }))
          << "started by its short form, though the code page carries it: " << converter;
    }
    EXPECT_EQ(command_line, "\"" + started + "\" --allow \"" + run.arguments[1] + "\" " + options + "\"" +
                                page + "\" \"" + written + "\"");
    EXPECT_EQ(run.shell_arguments, run.arguments);
    // STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK: no busy pointer on
    // the desktop after any start.
    EXPECT_EQ(run.fields.at("startflags"), "129");
    // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION,
    // where the system tells a job's limits (Wine answers none).
    const auto limits = run.fields.find("job_limits");
    if (limits != run.fields.end() && limits->second != "0") {
      EXPECT_EQ(limits->second, "9216");
    }
#endif
  }
  if (!partials_may_stay) {
    for (const auto& [name, content] : snapshot(tool / "pb2"))
      EXPECT_FALSE(name.ends_with(".partial")) << "left behind: pb2/" << name;
  }
#ifndef _WIN32
  // Checked for every run, so that a failed setting (injected or not) that
  // is ignored shows wherever it happens.
  const std::map<std::string, std::string> hidden = {
      // Never anything but a regular file: a FIFO could block the converter.
      {"source_kind", "file"},
      // Nothing of the tool's but the standard streams, which are not its own.
      {"descriptors", ""},
      // Started hidden: no terminal, no session of the tool's.
      {"stdin_null", "1"},
      {"stdout_null", "1"},
      {"stderr_null", "1"},
      {"own_session", "1"},
  };
  for (const RecordedRun& run : runs) {
    for (const auto& [field, expected] : hidden) {
      const auto found = run.fields.find(field);
      EXPECT_TRUE(found != run.fields.end() && found->second == expected)
          << field << " is " << (found == run.fields.end() ? "not logged" : "'" + found->second + "'")
          << " for " << (run.arguments.empty() ? "a run without arguments" : run.arguments.back());
    }
  }
#endif
  return runs;
}

std::string written_long_form(const RecordedRun& run) {
  const auto found = run.fields.find("output_long");
  if (found != run.fields.end()) return found->second;
  return run.arguments.empty() ? std::string() : long_form_of(run.arguments.back());
}

std::vector<std::vector<std::string>> argument_lists(const std::vector<RecordedRun>& runs) {
  std::vector<std::vector<std::string>> lists;
  for (const RecordedRun& run : runs) {
    lists.push_back(run.arguments);
    for (std::string& argument : lists.back()) argument = long_form_of(argument);
    if (!lists.back().empty()) lists.back().back() = written_long_form(run);
  }
  std::sort(lists.begin(), lists.end());
  return lists;
}

namespace {

// A source's names below pb; empty when it lies elsewhere.
std::vector<std::string> names_below_pb(const Site& site, const std::string& source) {
  const std::string root = site.source_text("");
  std::vector<std::string> names;
  if (!source.starts_with(root)) return names;
  std::string rest = source.substr(root.size());
  for (std::size_t at; (at = rest.find(SEPARATOR)) != std::string::npos; rest.erase(0, at + 1))
    names.push_back(rest.substr(0, at));
  names.push_back(rest);
  return names;
}

}  // namespace

std::vector<std::string> listing_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error))
    names.push_back(utf8_of(it->path().filename()));
  return names;
}

void expect_depth_first_in_listing_order(const Site& site, const std::vector<RecordedRun>& runs) {
  std::map<fs::path, std::vector<std::string>> listings;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[i - 1].arguments.size() < 2 || runs[i].arguments.size() < 2) continue;
    const std::string& before = runs[i - 1].arguments[runs[i - 1].arguments.size() - 2];
    const std::string& after = runs[i].arguments[runs[i].arguments.size() - 2];
    const std::vector<std::string> a = names_below_pb(site, before), b = names_below_pb(site, after);
    // The first name where the two paths part, and the folder it is listed in.
    fs::path folder = site.pb("");
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) folder /= path_of(a[k++]);
    if (k >= a.size() || k >= b.size()) continue;
    if (listings.count(folder) == 0) listings[folder] = listing_of(folder);
    const std::vector<std::string>& listing = listings[folder];
    const auto first = std::find(listing.begin(), listing.end(), a[k]);
    const auto second = std::find(listing.begin(), listing.end(), b[k]);
    if (first == listing.end() || second == listing.end()) continue;
    EXPECT_LT(first - listing.begin(), second - listing.begin())
        << "not depth-first in listing order: " << before << " came before " << after;
  }
}

std::vector<RecordedRun> expect_handed_over(Site& site, const std::vector<PageCase>& cases,
                                            const std::string& mode) {
  std::vector<std::vector<std::string>> expected;
  for (const PageCase& c : cases) {
    if (!fs::exists(fs::symlink_status(site.pb(c.source)))) site.page(c.source);
    if (c.target.empty()) continue;
    // Whether the converter waits is the still-page rule's answer, tested on
    // its own; here it only has to be given as the rule says.
    std::vector<std::string> arguments{"--allow", site.allowed_text()};
    if (fs::is_regular_file(site.pb(c.source))) {
      StillScan scan;
      scan_still(scan, read_file(site.pb(c.source)));
      if (still_page(scan)) arguments.insert(arguments.end(), {"--javascript-delay", "0"});
    }
    arguments.insert(arguments.end(), {site.source_text(c.source), site.written_text(c.target)});
    expected.push_back(arguments);
  }
  std::sort(expected.begin(), expected.end());

  const auto before = snapshot(site.tool / "pb2");
  const auto runs = site.run(mode);
  EXPECT_EQ(argument_lists(runs), expected);
  expect_depth_first_in_listing_order(site, runs);
  for (const RecordedRun& run : runs) EXPECT_FALSE(run.overlap);

  // A folder made in pb2 lies on the way to one of the pages' targets.
  std::vector<std::string> targets;
  for (const PageCase& c : cases)
    if (!c.target.empty()) targets.push_back(site.target_text(c.target));
  std::set<std::string> needed;
  for (const std::string& target : relative_targets(site, targets)) {
    for (std::size_t at = target.find('/'); at != std::string::npos; at = target.find('/', at + 1))
      needed.insert(target.substr(0, at + 1));
  }
  for (const auto& [name, content] : snapshot(site.tool / "pb2")) {
    if (name.ends_with("/") && before.count(name) == 0) {
      EXPECT_EQ(needed.count(name), 1u) << "made without a page that needs it: pb2/" << name;
    }
  }
  return runs;
}

void expect_conversions(Site& site, const std::vector<PageCase>& cases, const std::string& mode) {
  expect_handed_over(site, cases, mode);
  for (const PageCase& c : cases) {
    if (c.target.empty()) continue;
    EXPECT_EQ(read_file(site.pb2(c.target)), pdf_holding("converted " + site.source_text(c.source)));
  }
}

}  // namespace mirrorpdf::testing
