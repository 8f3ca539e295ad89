// The Windows tool on a tree of names that the plain form of a path rewrites
// (trailing dots and spaces, device names) and of names that look like
// another entry's 8.3 short name. The tree is made, and looked at, with every
// name taken literally ("\\?\"): the plain form, which std::filesystem uses,
// would reach other entries.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/tool_run.h"
#include "platform/win32/extended_path.h"
#include "support/tiny_pdf.h"

namespace mirrorpdf::testing {
namespace {

namespace fs = std::filesystem;

std::wstring literal(const fs::path& path) { return L"\\\\?\\" + fs::path(path).make_preferred().wstring(); }

void make_folders_literally(const fs::path& root, const std::string& relative) {
  fs::path at = root;
  CreateDirectoryW(literal(at).c_str(), nullptr);
  for (const fs::path& name : path_of(relative)) {
    at /= name;
    CreateDirectoryW(literal(at).c_str(), nullptr);
  }
}

void write_literally(const fs::path& root, const std::string& relative, const std::string& content) {
  const fs::path path = root / path_of(relative);
  make_folders_literally(root, utf8_of(path_of(relative).parent_path()));
  const HANDLE file = CreateFileW(literal(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << relative;
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::string read_literally(const fs::path& path) {
  const HANDLE file = CreateFileW(literal(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) != 0 && read > 0) content.append(buffer, read);
  CloseHandle(file);
  return content;
}

// Every entry below root by its literal name, '/'-separated: folders end
// with '/', files carry their content.
void literal_snapshot(const fs::path& root, const std::string& prefix,
                      std::map<std::string, std::string>& out) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((literal(root) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string relative = prefix + utf8_of(fs::path(name));
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      out[relative + "/"] = "";
      literal_snapshot(root / name, relative + "/", out);
    } else {
      out[relative] = read_literally(root / name);
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

std::map<std::string, std::string> literal_snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  literal_snapshot(root, "", entries);
  return entries;
}

// The 8.3 name the system made for the last name of path; empty when none.
std::string short_name_of(const fs::path& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD size = GetShortPathNameW(path.wstring().c_str(), buffer, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return "";
  const std::wstring short_path(buffer, size);
  const std::wstring name = short_path.substr(short_path.rfind(L'\\') + 1);
  return name == path.filename().wstring() ? "" : utf8_of(fs::path(name));
}

// The file ID of an existing entry, opened by the given text (plain) or
// literally; empty when it cannot be opened.
std::string identity_of(const std::wstring& text) {
  const HANDLE file = CreateFileW(text.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION information;
  const bool read = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!read) return "";
  return std::to_string(information.dwVolumeSerialNumber) + ":" + std::to_string(information.nFileIndexHigh) +
         ":" + std::to_string(information.nFileIndexLow);
}

// True when the converter's argument names the entry whose literal path is
// expected: the same text, or another form of it (an 8.3 form where the
// plain form would rewrite a name) that reaches the same entry, or for a
// target that was not written, the same folder and name.
bool names_entry(const std::string& handed, const std::string& expected) {
  if (handed == expected) return true;
  const std::wstring plain = path_of(handed).wstring();
  const fs::path literal_path = path_of(expected);
  const std::string own = identity_of(literal(literal_path));
  if (!own.empty()) return identity_of(plain) == own;
  const std::size_t slash = plain.rfind(L'\\');
  if (slash == std::wstring::npos || plain.substr(slash + 1) != literal_path.filename().wstring())
    return false;
  const std::string folder = identity_of(literal(literal_path.parent_path()));
  return !folder.empty() && identity_of(plain.substr(0, slash)) == folder;
}

// True when the file a run was to write is the expected one. Moved into
// place since, an 8.3 form of it names nothing: then its folder must be the
// expected one and its name, in the long form the converter saw, too (Wine
// drops a trailing dot from a folder in that form, so the folder is compared
// by identity).
bool names_written(const RecordedRun& run, const std::string& expected) {
  const std::string& handed = run.arguments.back();
  if (names_entry(handed, expected)) return true;
  const std::wstring plain = path_of(handed).wstring();
  const std::size_t slash = plain.rfind(L'\\');
  const fs::path literal_path = path_of(expected);
  const std::string folder = identity_of(literal(literal_path.parent_path()));
  return slash != std::wstring::npos && !folder.empty() && identity_of(plain.substr(0, slash)) == folder &&
         path_of(testing::written_long_form(run)).filename() == literal_path.filename();
}

struct Row {
  std::string source;  // below pb
  std::string target;  // below pb2; empty when the page is passed over
};

// Runs the tool on the tree and checks every page. With every_page, also the
// pages whose plain paths Windows rewrites become their literal targets,
// and nothing else is written.
void check_tree(bool every_page) {
  Site site;
  const fs::path pb = site.tool / "pb";
  const fs::path pb2 = site.tool / "pb2";
  std::vector<Row> rows = {
      {"x/page.html", "x/page.pdf"},
      {"x./in-dot.html", "x./in-dot.pdf"},
      {"x /in-space.html", "x /in-space.pdf"},
      {"aux/page.html", "aux/page.pdf"},
      {"nul/page.htm", "nul/page.pdf"},
      {"con.html", "con.pdf"},
      {"nul.htm", "nul.pdf"},
      {"lit/other.html", "lit/other.pdf"},
  };
  // Targets that stood in pb2 before, one of them where a source folder's
  // name is its folder's short name, one where a page's target name is its
  // short name.
  write_literally(pb2, "abcdefghij/page.pdf", "stood there");
  write_literally(pb2, "lit/longpagename.pdf", "stood there too");
  const std::string folder_alias = short_name_of(pb2 / "abcdefghij");
  const std::string file_alias = short_name_of(pb2 / "lit" / "longpagename.pdf");
  if (folder_alias.empty() || file_alias.empty()) {
    ADD_FAILURE() << "Wine makes 8.3 names; this volume made none";
    return;
  }
  rows.push_back({folder_alias + "/page.html", ""});
  rows.push_back({"lit/" + file_alias.substr(0, file_alias.rfind('.')) + ".html", ""});
  for (const Row& row : rows) write_literally(pb, row.source, "<p>" + row.source + "</p>");
  const auto pb2_before = literal_snapshot(pb2);
  const auto pb_before = literal_snapshot(pb);

  expect_quiet_exit(site.launch());
  const std::vector<RecordedRun> runs = read_records(site.log);
  EXPECT_EQ(literal_snapshot(pb), pb_before);
  const auto pb2_after = literal_snapshot(pb2);

  // Each page handed over once with its own paths, or passed over.
  std::vector<bool> used(runs.size(), false);
  std::set<std::string> folders_needed;
  for (const Row& row : rows) {
    const std::string source = site.source_text(row.source);
    const std::string target = row.target.empty() ? "" : site.target_text(row.target);
    // Where neither path holds a name that Windows rewrites, the page
    // becomes its literal target. The others depend on the converter's
    // arguments: they may be passed over, and land on their own target or
    // nowhere.
    const bool plain_works = !plain_form_rewrites(path_of(source).u16string()) &&
                             !plain_form_rewrites(path_of(target).u16string());
    std::size_t handed = 0;
    for (std::size_t at = 0; at < runs.size(); ++at) {
      const RecordedRun& run = runs[at];
      // The page and its target are the last two arguments.
      const std::size_t count = run.arguments.size();
      if (used[at] || count < 2 || !names_entry(run.arguments[count - 2], source)) continue;
      const std::string& handed_target = run.arguments[count - 1];
      used[at] = true;
      ++handed;
      EXPECT_FALSE(target.empty()) << "passed over, yet handed over: " << row.source;
      if (target.empty()) continue;
      EXPECT_TRUE(names_written(run, target + ".partial")) << row.source << " -> " << handed_target;
      const std::string written = pb2_after.count(row.target) != 0 ? pb2_after.at(row.target) : "(missing)";
      // The stand-in writes the page's path as it got it, maybe in 8.3 form.
      const std::string text = text_in_pdf(written);
      const bool own_page = text.starts_with("converted ") && names_entry(text.substr(10), source);
      if (plain_works || every_page || written != "(missing)") {
        EXPECT_TRUE(own_page) << row.target << ": " << written;
      }
    }
    if (target.empty()) {
      EXPECT_EQ(handed, 0u) << row.source;
    } else if (plain_works) {
      EXPECT_EQ(handed, 1u) << row.source;
    } else {
      EXPECT_LE(handed, 1u) << row.source;
    }
    // A page handed over finds its literal target folder made, the folder
    // the plain form would have reached instead left alone.
    for (std::size_t at = row.target.find('/'); at != std::string::npos; at = row.target.find('/', at + 1)) {
      folders_needed.insert(row.target.substr(0, at + 1));
      if (handed != 0) {
        EXPECT_EQ(pb2_after.count(row.target.substr(0, at + 1)), 1u) << "no target folder for " << row.source;
      }
    }
  }
  for (std::size_t at = 0; at < runs.size(); ++at)
    EXPECT_TRUE(used[at]) << "handed over, but no page of the tree: "
                          << (runs[at].arguments.empty() ? "" : runs[at].arguments.back());

  // Nothing that stood in pb2 changed; no folder was made that mirrors no
  // source folder with a page; with every page, nothing was written but the
  // pages' literal targets.
  for (const auto& [name, content] : pb2_before) {
    const auto found = pb2_after.find(name);
    EXPECT_TRUE(found != pb2_after.end() && found->second == content) << "changed or removed: pb2/" << name;
  }
  for (const auto& [name, content] : pb2_after) {
    if (pb2_before.count(name) != 0) continue;
    if (name.ends_with("/")) {
      EXPECT_EQ(folders_needed.count(name), 1u) << "made without a page that needs it: pb2/" << name;
    } else if (every_page) {
      const bool a_target =
          std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.target == name; });
      EXPECT_TRUE(a_target) << "written but not a literal target: pb2/" << name;
    }
  }
}

TEST(LiteralNames, TheToolTakesEveryNameAsListedAndWritesOverNothing) { check_tree(false); }

// The converter reads its paths in the plain form: each is handed over in a
// form that names the same entry (an 8.3 form), or the page is passed over.
TEST(LiteralNames, EveryPageBecomesItsLiteralTargetOrIsPassedOver) { check_tree(true); }

}  // namespace
}  // namespace mirrorpdf::testing
