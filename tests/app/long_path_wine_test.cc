// The Windows tool on a tree deeper than MAX_PATH, and what Wine's relay
// trace shows of its calls: Wine itself takes long plain paths and shows no
// error boxes, so only the calls tell whether Windows would have refused one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/tool_run.h"
#include "support/wine_host.h"

namespace mirrorpdf::testing {
namespace {

namespace fs = std::filesystem;

// The limits Windows puts on plain paths, in code units.
constexpr std::size_t PATH_LIMIT = 259;        // files, folders opened, searches
constexpr std::size_t NEW_FOLDER_LIMIT = 247;  // a folder to be created
constexpr std::uint64_t CREATE_DEFAULT_ERROR_MODE_FLAG = 0x04000000;
// A console of its own, rather than the tool's (none), or none at all
// (DETACHED_PROCESS, CREATE_NO_WINDOW).
constexpr std::uint64_t CREATE_NEW_CONSOLE_FLAG = 0x00000010;
constexpr std::uint64_t CONSOLE_FLAGS = CREATE_NEW_CONSOLE_FLAG | 0x00000008 | 0x08000000;

// Below pb: a first folder whose target folder pb2\... is 250 characters
// long (past the limit for making it, within the one for opening it), then
// folders of 100 characters until the deepest page lies past 600.
std::string deep_folder(const Site& site) {
  const std::size_t target_root = site.tool.u16string().size() + 5;  // "\pb2\"
  std::string relative(250 - target_root, 'a');
  for (char letter = 'b'; site.tool.u16string().size() + 4 + relative.size() <= 600; ++letter)
    relative += "/" + std::string(100, letter);
  return relative;
}

std::vector<PageCase> deep_tree(const Site& site) {
  const std::string deep = deep_folder(site);
  const std::string first = deep.substr(0, deep.find('/'));
  return {
      {"top.html", "top.pdf"},
      {first + "/first.htm", first + "/first.pdf"},
      {deep + "/deepest.HTML", deep + "/deepest.pdf"},
      {deep + "/not a page.txt", ""},
  };
}

TEST(LongPaths, TreePastMaxPathIsConvertedWithTheExactPaths) {
  Site site;
  const std::vector<PageCase> cases = deep_tree(site);
  ASSERT_GT(fs::path(site.source_text(cases[2].source)).u16string().size(), 600u);
  expect_handed_over(site, cases);
}

// Started by its "\\?\" path, the tool converts its pages with the usual
// command lines and argument lists. Windows then tells the tool its own path
// in that form, which own_path_to_hand turns back (its table test); Wine
// (8.0) tells the plain form whatever the start, so here only the start
// itself is shown.
TEST(LongPaths, ToolStartedByItsExtendedPathHandsOverPlainPaths) {
  Site site;
  site.extended_start = true;
  expect_conversions(site, {{"top.html", "top.pdf"}, {"sub/page.htm", "sub/page.pdf"}});
}

// One call of a kernel function in the relay trace.
struct Call {
  std::string process;
  std::string function;
  std::string arguments;  // as the trace shows them
};

std::vector<Call> calls_in(const std::string& trace) {
  static const std::regex call(
      R"(^([0-9a-f]+):[0-9a-f]+:Call (?:KERNEL32|KERNELBASE|msvcrt|combase|ole32|shell32)\.(\w+)\((.*)\) ret=[0-9a-f]+$)");
  std::vector<Call> calls;
  std::istringstream lines(trace);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_match(line, match, call)) calls.push_back({match[1], match[2], match[3]});
  }
  return calls;
}

// The first argument as a text: its length in code units, whether the trace
// cut it short ("..." after the closing quote), and its opening characters.
struct ShownText {
  bool present = false;
  std::size_t length = 0;
  bool cut = false;
  std::u16string text;
};

ShownText first_text(const std::string& arguments) {
  ShownText shown;
  const std::size_t open = arguments.find("L\"");
  const std::size_t comma = arguments.find(',');
  if (open == std::string::npos || (comma != std::string::npos && comma < open)) return shown;
  shown.present = true;
  std::size_t at = open + 2;
  while (at < arguments.size() && arguments[at] != '"') {
    char16_t unit = static_cast<unsigned char>(arguments[at]);
    // Wine writes '\\', '\"', '\n', '\r', '\t', and every other unit
    // outside printable ASCII as '\' and four hex digits.
    if (arguments[at] == '\\' && at + 1 < arguments.size()) {
      const char escaped = arguments[++at];
      if (std::isxdigit(static_cast<unsigned char>(escaped)) && at + 4 <= arguments.size()) {
        unit = static_cast<char16_t>(std::stoul(arguments.substr(at, 4), nullptr, 16));
        at += 3;
      } else {
        unit = escaped == 'n' ? u'\n' : escaped == 'r' ? u'\r' : escaped == 't' ? u'\t' : escaped;
      }
    }
    shown.text += unit;
    ++at;
  }
  shown.length = shown.text.size();
  shown.cut = arguments.compare(at, 4, "\"...") == 0;
  return shown;
}

bool absolute_plain(const std::u16string& path) {
  const bool drive = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
  const bool share = path.size() >= 3 && (path[0] == u'\\' || path[0] == u'/') &&
                     (path[1] == u'\\' || path[1] == u'/') && path[2] != u'?' && path[2] != u'.';
  return drive || share;
}

const std::vector<std::string> FILE_FUNCTIONS = {
    "FindFirstFileW",     "FindFirstFileExW", "GetFileAttributesW",  "GetFileAttributesExW",
    "CreateDirectoryW",   "CreateFileW",      "GetDriveTypeW",       "RemoveDirectoryW",
    "DeleteFileW",        "MoveFileExW",      "LoadLibraryW",        "LoadLibraryExW",
    "CreateDirectoryExW", "GetFullPathNameW", "SetCurrentDirectoryW"};

bool is_file_function(const std::string& name) {
  return std::find(FILE_FUNCTIONS.begin(), FILE_FUNCTIONS.end(), name) != FILE_FUNCTIONS.end();
}

// Runs the tool with Wine's trace of the given channels and returns the
// trace. Wine writes it to the error stream of the machine beneath, which a
// Windows pipe does not see: the tool is started from there, as Site::launch
// starts it, its trace written into the test's folder. Only inside the
// sandbox this whole program runs in.
std::string traced_run(const Site& site, const std::string& channels) {
  const fs::path own = fs::canonical(site.temp.root);
  if (run_on_host({"/bin/sh", "-c", "! test -w / && ! test -w /usr"}) != 0) {
    ADD_FAILURE() << "not in a sandbox (run it through cmake/wine-run), so the tool is not started";
    return "";
  }
  const fs::path trace_file = own / "relay.txt";
  const std::string start =
      "cd \"$1\" && LC_ALL=C.UTF-8 MIRRORPDF_RECORD=\"$2\" MIRRORPDF_RECORD_ROOT=\"$3\" "
      "WINEDEBUG=\"$6\" "
      "exec timeout 60 \"$WINELOADER\" \"$4\" 2>\"$5\"";
  const int status =
      run_on_host({"/bin/sh", "-c", start, "sh", host_path_of(site.elsewhere), utf8_of(site.log),
                   utf8_of(own), utf8_of(site.tool / TOOL_NAME), host_path_of(trace_file), channels});
  EXPECT_EQ(status, 0);
  return read_file(trace_file);
}

TEST(LongPaths, RelayShowsNoPlainPathPastItsLimitAndHardeningFirst) {
  if (!wine_host_available()) GTEST_SKIP() << "the relay trace is Wine's";
  Site site;
  const std::vector<PageCase> cases = deep_tree(site);
  for (const PageCase& c : cases) site.page(c.source);
  const std::string trace = traced_run(site, "+relay,+pid");
  EXPECT_EQ(read_records(site.log).size(), 3u);

  // The tool is the process that starts the converter; the converters, which
  // inherit the trace, are others.
  const std::vector<Call> all = calls_in(trace);
  std::string tool;
  for (const Call& call : all)
    if (call.function == "CreateProcessW" && call.arguments.find("wkhtmltopdf.exe") != std::string::npos)
      tool = call.process;
  ASSERT_FALSE(tool.empty()) << "no converter start in a trace of " << trace.size() << " bytes";
  std::vector<Call> calls;
  std::copy_if(all.begin(), all.end(), std::back_inserter(calls),
               [&](const Call& call) { return call.process == tool; });

  // Error mode and DLL search are set before the first file is touched.
  const auto first_file_call = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return is_file_function(call.function) || call.function == "CreateProcessW";
  });
  const auto error_mode = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return call.function == "SetErrorMode" && call.arguments == "00008003";
  });
  const auto dll_search = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return (call.function == "SetDefaultDllDirectories" && call.arguments == "00000800") ||
           (call.function == "SetDllDirectoryW" && call.arguments.ends_with(" L\"\""));
  });
  // The C runtime's own message boxes (abort, _amsg_exit) go to the error
  // stream: _OUT_TO_STDERR.
  const auto runtime_error_mode = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return call.function == "_set_error_mode" && call.arguments == "00000001";
  });
  EXPECT_LT(error_mode - calls.begin(), first_file_call - calls.begin()) << "error mode not set first";
  EXPECT_LT(runtime_error_mode - calls.begin(), first_file_call - calls.begin())
      << "the runtime's error mode not set first";
  EXPECT_LT(dll_search - calls.begin(), first_file_call - calls.begin()) << "DLL search not restricted first";

  // Every absolute path in extended form, whatever its length, so that each
  // name is taken as listed; a drive root, which holds no name, may be
  // plain. A plain path past its limit would be refused besides.
  std::size_t extended = 0;
  for (const Call& call : calls) {
    if (!is_file_function(call.function)) continue;
    const ShownText path = first_text(call.arguments);
    if (!path.present) continue;
    if (path.text.starts_with(u"\\\\?\\")) {
      ++extended;
      continue;
    }
    if (!absolute_plain(path.text)) continue;
    const std::size_t limit = call.function.starts_with("CreateDirectory") ? NEW_FOLDER_LIMIT : PATH_LIMIT;
    EXPECT_TRUE(!path.cut && path.length <= limit)
        << call.function << " got a plain path of " << path.length << (path.cut ? "+ (cut)" : "")
        << " characters: " << call.arguments.substr(0, 120);
    EXPECT_TRUE(call.function == "GetDriveTypeW" && path.length <= 3)
        << call.function << " got a plain path: " << call.arguments.substr(0, 120);
  }
  // The deep folders were reached through the extended form.
  EXPECT_GT(extended, 0u);

  // Each converter inherits the error mode, gets a console of its own and
  // no handle of the tool's.
  std::size_t starts = 0;
  static const std::regex create(
      R"(^[0-9a-f]+,[0-9a-f]+ L".*"(?:\.\.\.)?,[0-9a-f]+,[0-9a-f]+,([0-9a-f]+),([0-9a-f]+),)");
  for (const Call& call : calls) {
    if (call.function != "CreateProcessW") continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(call.arguments, match, create)) << call.arguments;
    EXPECT_EQ(std::stoull(match[1], nullptr, 16) & 0xffffffff, 0u) << "handles inherited: " << call.arguments;
    const std::uint64_t flags = std::stoull(match[2], nullptr, 16) & 0xffffffff;
    EXPECT_EQ(flags & CREATE_DEFAULT_ERROR_MODE_FLAG, 0u) << call.arguments;
    EXPECT_EQ(flags & CONSOLE_FLAGS, CREATE_NEW_CONSOLE_FLAG) << call.arguments;
    ++starts;
  }
  EXPECT_EQ(starts, 3u);
  // STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK, as each converter saw
  // its start: no busy pointer after any of them. The trace shows only
  // where the start-up information lies.
  for (const RecordedRun& run : read_records(site.log)) EXPECT_EQ(run.fields.at("startflags"), "129");

  // The machine is kept awake once, before the walk: ES_CONTINUOUS |
  // ES_SYSTEM_REQUIRED, on the thread that walks (the only one).
  const auto is_awake = [](const Call& call) {
    return call.function == "SetThreadExecutionState" && call.arguments == "80000001";
  };
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), is_awake), 1);
  const auto first_listing = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
    return (call.function.starts_with("FindFirstFile") &&
            first_text(call.arguments).text.ends_with(u"\\*.*")) ||
           call.function == "CreateProcessW";
  });
  ASSERT_NE(first_listing, calls.end());
  EXPECT_LT(std::find_if(calls.begin(), calls.end(), is_awake) - calls.begin(), first_listing - calls.begin())
      << "not kept awake before the walk";

  // Each converter's job takes its extended limits (class 9), which the
  // system accepts, before the converter is put into it; the readings'
  // clock, newer than Vista, is asked for by name.
  std::size_t limited = 0, assigned = 0, clock = 0;
  for (const Call& call : calls) {
    if (call.function == "SetInformationJobObject") {
      EXPECT_TRUE(call.arguments.find(",00000009,") != std::string::npos) << call.arguments;
      EXPECT_EQ(limited++, assigned) << "a job without limits";
    }
    if (call.function == "AssignProcessToJobObject") {
      EXPECT_EQ(++assigned, limited);
    }
    if (call.function == "GetProcAddress" && call.arguments.ends_with("\"QueryUnbiasedInterruptTime\""))
      ++clock;
  }
  EXPECT_EQ(assigned, 3u);
  std::size_t accepted = 0;
  for (std::size_t at = 0;
       (at = trace.find("Ret  KERNEL32.SetInformationJobObject() retval=00000001", at)) != std::string::npos;
       ++at)
    ++accepted;
  EXPECT_EQ(accepted, 3u) << "the job's limits were refused";
  EXPECT_EQ(clock, 3u);
}

// SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI and
// SEE_MASK_NOZONECHECKS, which spares a downloaded converter the security
// warning.
constexpr std::uint64_t SHELL_MASK = 0x00800540;

TEST(LongPaths, RelayShowsTheShellFallbackWithComSetUpAndNoZoneChecks) {
  if (!wine_host_available()) GTEST_SKIP() << "the relay trace is Wine's";
  Site site(false);  // no converter: process creation fails, the shell is tried
  site.page("page.html");
  const std::string trace = traced_run(site, "+relay,+exec,+pid");
  const std::vector<Call> all = calls_in(trace);
  const auto shell =
      std::find_if(all.begin(), all.end(), [](const Call& c) { return c.function == "ShellExecuteExW"; });
  ASSERT_NE(shell, all.end()) << "no shell fallback in a trace of " << trace.size() << " bytes";
  std::vector<Call> calls;
  std::copy_if(all.begin(), all.end(), std::back_inserter(calls),
               [&](const Call& call) { return call.process == shell->process; });
  const auto find = [&](const std::string& function) {
    return std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.function == function; }) -
           calls.begin();
  };
  // COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, before the shell and
  // undone after it.
  const auto com = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.function == "CoInitializeEx" && c.arguments == "00000000,00000006";
  });
  EXPECT_LT(com - calls.begin(), find("ShellExecuteExW")) << "COM not set up before the shell";
  EXPECT_GT(find("CoUninitialize"), find("ShellExecuteExW"));
  EXPECT_LT(find("CoUninitialize"), static_cast<std::ptrdiff_t>(calls.size()));

  static const std::regex mask(R"(mask=0x([0-9a-f]+) )");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(trace, match, mask)) << "Wine's exec channel shows no mask";
  EXPECT_EQ(std::stoull(match[1], nullptr, 16), SHELL_MASK);
  EXPECT_EQ(read_records(site.log).size(), 0u);
}

}  // namespace
}  // namespace mirrorpdf::testing
