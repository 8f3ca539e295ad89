#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/folder_link.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/handed_paths.h"
#include "support/wine_host.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

#ifdef _WIN32
const std::u16string SEP = u"\\";
#else
const std::u16string SEP = u"/";
#endif

struct Entry {
  std::u16string name;
  int kind;
  bool operator<(const Entry& other) const { return name < other.name; }
  bool operator==(const Entry& other) const { return name == other.name && kind == other.kind; }
};

std::set<Entry> list_all(const std::u16string& folder, const std::u16string& pattern = u"*.*") {
  std::set<Entry> entries;
  const ListingHandle handle = open_listing(folder, pattern);
  EXPECT_NE(handle, nullptr);
  while (next_entry(handle) != 0) entries.insert({entry_name(handle), entry_kind(handle)});
  close_listing(handle);
  return entries;
}

TEST(PathSize, FoldersFilesAndMissingPaths) {
  TempFolder temp;
  write_file(temp.root / "five.txt", "12345");
  write_file(temp.root / "empty.txt", "");
  const std::u16string root = text_of(temp.root);

  EXPECT_EQ(path_size(root), PATH_IS_FOLDER);
  EXPECT_EQ(path_size(root + SEP), PATH_IS_FOLDER);
  EXPECT_EQ(path_size(root + SEP + SEP + SEP), PATH_IS_FOLDER);
  EXPECT_EQ(path_size(root + u"/"), PATH_IS_FOLDER);
  EXPECT_EQ(path_size(root + SEP + u"five.txt"), 5);
  EXPECT_EQ(path_size(root + SEP + u"empty.txt"), 0);
  EXPECT_EQ(path_size(root + SEP + u"absent"), PATH_MISSING);
  EXPECT_EQ(path_size(root + SEP + u"absent" + SEP + u"deeper"), PATH_MISSING);
  EXPECT_EQ(path_size(u""), PATH_MISSING);
}

TEST(PathSize, LargeFileSizeNeedsAllBits) {
  TempFolder temp;
  const fs::path big = temp.root / "big.bin";
  write_file(big, "");
  fs::resize_file(big, (std::uintmax_t{1} << 32) + 7);  // sparse where the file system allows
  EXPECT_EQ(path_size(text_of(big)), (std::int64_t{1} << 32) + 7);
}

TEST(MakeFolder, CreatesOneLevelOnly) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root);

  EXPECT_NE(make_folder(root + SEP + u"a"), 0);
  EXPECT_TRUE(fs::is_directory(temp.root / "a"));
  EXPECT_EQ(make_folder(root + SEP + u"a"), 0);  // exists
  EXPECT_NE(make_folder(root + SEP + u"b" + SEP + SEP), 0);
  EXPECT_TRUE(fs::is_directory(temp.root / "b"));
  EXPECT_EQ(make_folder(root + SEP + u"x" + SEP + u"y"), 0);  // missing parent
  EXPECT_FALSE(fs::exists(temp.root / "x"));
  EXPECT_EQ(make_folder(u""), 0);

  write_file(temp.root / "file", "keep");
  EXPECT_EQ(make_folder(root + SEP + u"file"), 0);
  EXPECT_EQ(testing::read_file(temp.root / "file"), "keep");
}

TEST(MakeFolder, TrailingSpacesArePartOfTheName) {
  TempFolder temp;
  EXPECT_NE(make_folder(text_of(temp.root) + SEP + u"spaced  "), 0);
  EXPECT_EQ(list_all(text_of(temp.root)),
            (std::set<Entry>{{u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}, {u"spaced  ", ENTRY_FOLDER}}));
}

TEST(Listing, ReportsEveryEntryWithItsKind) {
  TempFolder temp;
  write_file(temp.root / "page.html", "x");
  write_file(temp.root / "no extension", "x");
  fs::create_directory(temp.root / "sub.html");
  const std::set<Entry> expected{{u".", ENTRY_FOLDER},
                                 {u"..", ENTRY_FOLDER},
                                 {u"no extension", ENTRY_FILE},
                                 {u"page.html", ENTRY_FILE},
                                 {u"sub.html", ENTRY_FOLDER}};
  EXPECT_EQ(list_all(text_of(temp.root)), expected);
  EXPECT_EQ(list_all(text_of(temp.root) + SEP), expected);
  EXPECT_EQ(list_all(text_of(temp.root), u""), expected);
}

TEST(Listing, PatternThatMatchesNothingGivesAnEmptyListing) {
  TempFolder temp;
  write_file(temp.root / "page.html", "x");
  const ListingHandle handle = open_listing(text_of(temp.root), u"*.nothing");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(next_entry(handle), 0);
  close_listing(handle);
}

TEST(Listing, MissingFolderOrFileGivesNoHandle) {
  TempFolder temp;
  write_file(temp.root / "file", "x");
  EXPECT_EQ(open_listing(text_of(temp.root / "absent"), u"*.*"), nullptr);
  EXPECT_EQ(open_listing(text_of(temp.root / "file"), u"*.*"), nullptr);
}

TEST(Listing, NullHandleDoesNothing) {
  EXPECT_EQ(next_entry(nullptr), 0);
  EXPECT_EQ(entry_kind(nullptr), 0);
  EXPECT_EQ(entry_kind_now(nullptr), 0);
  EXPECT_EQ(entry_name(nullptr), u"");
  close_listing(nullptr);
}

#ifndef _WIN32
// Past the last entry there is no entry to answer for (Windows keeps
// answering for the last one).
TEST(Listing, PastTheLastEntryNothingIsAnswered) {
  TempFolder temp;
  write_file(temp.root / "page.html", "x");
  const ListingHandle handle = open_listing(text_of(temp.root), u"*.*");
  ASSERT_NE(handle, nullptr);
  while (next_entry(handle) != 0) {
  }
  EXPECT_EQ(entry_name(handle), u"");
  EXPECT_EQ(entry_kind(handle), 0);
  EXPECT_EQ(entry_kind_now(handle), 0);
  close_listing(handle);
}

// An empty folder text names the current folder.
TEST(Listing, EmptyFolderIsTheCurrentOne) {
  TempFolder temp;
  write_file(temp.root / "page.html", "x");
  fs::create_directory(temp.root / "sub");
  const fs::path before = fs::current_path();
  fs::current_path(temp.root);
  const std::set<Entry> entries = list_all(u"");
  fs::current_path(before);
  EXPECT_EQ(
      entries,
      (std::set<Entry>{
          {u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}, {u"page.html", ENTRY_FILE}, {u"sub", ENTRY_FOLDER}}));
}
#endif

TEST(Listing, NestedListingsAdvanceIndependently) {
  TempFolder temp;
  write_file(temp.root / "outer1", "x");
  write_file(temp.root / "outer2", "x");
  write_file(temp.root / "inner" / "file", "x");

  const ListingHandle outer = open_listing(text_of(temp.root), u"*.*");
  ASSERT_NE(outer, nullptr);
  std::set<std::u16string> outer_names;
  ASSERT_NE(next_entry(outer), 0);
  outer_names.insert(entry_name(outer));

  const ListingHandle inner = open_listing(text_of(temp.root / "inner"), u"*.*");
  ASSERT_NE(inner, nullptr);
  std::set<std::u16string> inner_names;
  while (next_entry(inner) != 0) inner_names.insert(entry_name(inner));
  close_listing(inner);

  while (next_entry(outer) != 0) outer_names.insert(entry_name(outer));
  close_listing(outer);
  EXPECT_EQ(inner_names, (std::set<std::u16string>{u".", u"..", u"file"}));
  EXPECT_EQ(outer_names, (std::set<std::u16string>{u".", u"..", u"outer1", u"outer2", u"inner"}));
}

TEST(FolderIdentity, SameFolderThroughTwoPathsOnly) {
  TempFolder temp;
  fs::create_directories(temp.root / "a" / "b");
  FolderIdentity a{}, a_again{}, b{};
  ASSERT_NE(folder_identity(text_of(temp.root / "a"), &a), 0);
  ASSERT_NE(folder_identity(text_of(temp.root / "a" / "b" / ".."), &a_again), 0);
  ASSERT_NE(folder_identity(text_of(temp.root / "a" / "b"), &b), 0);
  EXPECT_EQ(a, a_again);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(folder_identity(text_of(temp.root / "absent"), &b), 0);
  write_file(temp.root / "file", "x");
  EXPECT_EQ(folder_identity(text_of(temp.root / "file"), &b), 0);  // not a folder
}

TEST(FolderIdentity, ALinkIsTheFolderItNamesAndIsMarkedAsALink) {
  TempFolder temp;
  fs::create_directories(temp.root / "a" / "b");
  const testing::FolderLink link(temp.root / "a", temp.root / "a" / "b" / "up");
  ASSERT_TRUE(link.made);
  FolderIdentity a{}, up{}, b{};
  ASSERT_NE(folder_identity(text_of(temp.root / "a"), &a), 0);
  ASSERT_NE(folder_identity(text_of(temp.root / "a" / "b" / "up"), &up), 0);
  ASSERT_NE(folder_identity(text_of(temp.root / "a" / "b"), &b), 0);
  EXPECT_EQ(a, up);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(identity_known(a));
  EXPECT_FALSE(a.link);
  EXPECT_FALSE(b.link);
#ifdef _WIN32
  // Wine shows a host link as a plain folder; Windows shows the link.
  if (!testing::wine_host_available()) {
    EXPECT_TRUE(up.link);
  }
#else
  EXPECT_TRUE(up.link);
  // A link that leads nowhere has no identity, and is still known as a link.
  fs::create_directory_symlink(temp.root / "absent", temp.root / "nowhere");
  FolderIdentity nowhere{};
  EXPECT_EQ(folder_identity(text_of(temp.root / "nowhere"), &nowhere), 0);
  EXPECT_TRUE(nowhere.link);
#endif
}

#ifdef _WIN32
// A drive letter with nothing behind it, as "Q:".
std::u16string unused_drive() {
  const DWORD drives = GetLogicalDrives();
  for (int letter = 25; letter >= 0; --letter)
    if ((drives & (DWORD{1} << letter)) == 0)
      return std::u16string(1, static_cast<char16_t>(u'A' + letter)) + u":";
  return u"";
}

TEST(PathSize, WindowsDriveRootsAreAnsweredByTheDriveType) {
  const std::u16string unused = unused_drive();
  ASSERT_FALSE(unused.empty());
  struct Case {
    std::u16string path;
    std::int64_t expected;
  };
  // The search finds no drive root at all: without the drive type they would
  // all be missing.
  const Case cases[] = {
      {u"C:", PATH_IS_FOLDER},
      {u"C:\\", PATH_IS_FOLDER},
      {u"C:/", PATH_IS_FOLDER},
      {u"Z:\\", PATH_IS_FOLDER},
      {unused, PATH_MISSING},
      {unused + u"\\", PATH_MISSING},
      {u"\\\\?\\C:\\", PATH_IS_FOLDER},  // long form: through its attributes
      {u"\\\\?\\C:", PATH_IS_FOLDER},
      {u"\\\\?\\" + unused + u"\\", PATH_MISSING},
      {u"\\\\nohost\\noshare", PATH_MISSING},
      {u"\\\\nohost\\noshare\\", PATH_MISSING},
  };
  for (const Case& c : cases) EXPECT_EQ(path_size(c.path), c.expected) << fs::path(c.path).string();
}

// Restores the current folder when the test ends.
struct InFolder {
  fs::path before = fs::current_path();
  explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before); }
};

TEST(PathSize, WindowsDriveRelativeNameIsNotARoot) {
  TempFolder temp;
  const std::u16string drive = text_of(temp.root).substr(0, 2);
  ASSERT_EQ(drive[1], u':');
  write_file(temp.root / "ab", "12");
  fs::create_directory(temp.root / "cd");
  const InFolder here(temp.root);
  // Longer than a root: "C:ab" is the entry ab in drive C's current folder.
  EXPECT_EQ(path_size(drive + u"ab"), 2);
  EXPECT_EQ(path_size(drive + u"cd"), PATH_IS_FOLDER);
  EXPECT_EQ(path_size(drive + u"ef"), PATH_MISSING);
}

TEST(PathSize, WindowsLongFormAndWildcardsGoToTheSearch) {
  TempFolder temp;
  write_file(temp.root / "five.txt", "12345");
  write_file(temp.root / "three.dat", "123");
  fs::create_directory(temp.root / "sub");
  const std::u16string root = text_of(temp.root);
  struct Case {
    std::u16string path;
    std::int64_t expected;
  };
  const Case cases[] = {
      {root + u"\\fi*.txt", 5},
      {root + u"\\*.dat", 3},
      {root + u"\\thre?.dat", 3},
      {root + u"\\s?b", PATH_IS_FOLDER},
      {root + u"\\*.none", PATH_MISSING},
      {u"\\\\?\\" + root + u"\\five.txt", 5},
      {u"\\\\?\\" + root + u"\\sub\\", PATH_IS_FOLDER},
      {u"\\\\?\\" + root + u"\\absent", PATH_MISSING},
  };
  for (const Case& c : cases) EXPECT_EQ(path_size(c.path), c.expected) << fs::path(c.path).string();
}

TEST(PathSizeAndMakeFolder, WindowsPathsLongerThan260CharactersAreNotCut) {
  TempFolder temp;
  const std::u16string part(60, u'p');
  std::u16string deep = text_of(temp.root);
  while (deep.size() <= 300) {
    deep += u"\\" + part;
    ASSERT_NE(make_folder(deep), 0) << deep.size();
  }
  EXPECT_EQ(path_size(deep), PATH_IS_FOLDER);
  // Cut at 260, this would be a shorter path that exists or a different one.
  EXPECT_EQ(path_size(deep + u"\\absent"), PATH_MISSING);
  write_file(fs::path(deep) / "five.txt", "12345");
  EXPECT_EQ(path_size(deep + u"\\five.txt"), 5);
  EXPECT_EQ(make_folder(deep), 0);  // exists
  const std::set<Entry> entries = list_all(deep);
  EXPECT_EQ(entries,
            (std::set<Entry>{{u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}, {u"five.txt", ENTRY_FILE}}));
}

TEST(FolderIdentity, WindowsFolderPastMaxPathIsTheSameInEitherForm) {
  TempFolder temp;
  std::u16string deep = text_of(temp.root);
  while (deep.size() <= 300) deep += u"\\" + std::u16string(60, u'q');
  fs::create_directories(fs::path(deep) / "below");
  FolderIdentity plain{}, extended{}, below{};
  ASSERT_NE(folder_identity(deep, &plain), 0);
  ASSERT_NE(folder_identity(u"\\\\?\\" + deep, &extended), 0);
  ASSERT_NE(folder_identity(deep + u"\\below", &below), 0);
  EXPECT_TRUE(identity_known(plain));
  EXPECT_EQ(plain, extended);
  EXPECT_FALSE(plain == below);
  EXPECT_FALSE(plain.link);
}

// A file made with its name taken literally.
void write_literally(const std::u16string& path) {
  const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>((u"\\\\?\\" + path).c_str()),
                                  GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << fs::path(path).string();
  DWORD written = 0;
  WriteFile(file, "abc", 3, &written, nullptr);
  CloseHandle(file);
}

TEST(LiteralNames, WindowsNamesThePlainFormRewritesAreTakenAsListed) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + u"\\";
  // Made in an order where the plain form would reach the one made first;
  // the search alone would take "dot." for "dot" too.
  EXPECT_NE(make_folder(root + u"dot"), 0);
  EXPECT_NE(make_folder(root + u"space"), 0);
  EXPECT_EQ(path_size(root + u"dot."), PATH_MISSING);
  EXPECT_EQ(path_size(root + u"space "), PATH_MISSING);
  for (const std::u16string name : {u"dot.", u"space ", u"aux", u"nul", u"com1.x"})
    EXPECT_NE(make_folder(root + name), 0) << fs::path(name).string();
  for (const std::u16string name : {u"dot.", u"space ", u"aux", u"nul"}) {
    EXPECT_EQ(path_size(root + name), PATH_IS_FOLDER);
    EXPECT_NE(make_folder(root + name + u"\\in " + name), 0);
  }
  write_literally(root + u"con.html");
  write_literally(root + u"nul\\nul.htm");
  EXPECT_EQ(path_size(root + u"con.html"), 3);
  EXPECT_EQ(path_size(root + u"nul\\nul.htm"), 3);
  EXPECT_EQ(path_size(root + u"prn.html"), PATH_MISSING);

  EXPECT_EQ(list_all(root), (std::set<Entry>{{u".", ENTRY_FOLDER},
                                             {u"..", ENTRY_FOLDER},
                                             {u"dot", ENTRY_FOLDER},
                                             {u"dot.", ENTRY_FOLDER},
                                             {u"space", ENTRY_FOLDER},
                                             {u"space ", ENTRY_FOLDER},
                                             {u"aux", ENTRY_FOLDER},
                                             {u"nul", ENTRY_FOLDER},
                                             {u"com1.x", ENTRY_FOLDER},
                                             {u"con.html", ENTRY_FILE}}));
  // Each folder lists its own entries, not those of the name it resembles.
  EXPECT_EQ(list_all(root + u"dot."),
            (std::set<Entry>{{u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}, {u"in dot.", ENTRY_FOLDER}}));
  EXPECT_EQ(list_all(root + u"dot"), (std::set<Entry>{{u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}}));
  EXPECT_EQ(list_all(root + u"space "),
            (std::set<Entry>{{u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}, {u"in space ", ENTRY_FOLDER}}));
  EXPECT_EQ(
      list_all(root + u"nul"),
      (std::set<Entry>{
          {u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}, {u"in nul", ENTRY_FOLDER}, {u"nul.htm", ENTRY_FILE}}));
  FolderIdentity dot{}, dot_dot{};
  ASSERT_NE(folder_identity(root + u"dot", &dot), 0);
  ASSERT_NE(folder_identity(root + u"dot.", &dot_dot), 0);
  EXPECT_FALSE(dot == dot_dot);
  EXPECT_NE(folder_identity(root + u"aux", &dot), 0);
}

// The 8.3 name the system made for an entry; empty when it made none.
std::u16string short_name_of(const fs::path& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD size = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return {};
  const std::u16string short_path = testing::text_of(fs::path(std::wstring(buffer, size)));
  const std::u16string name = short_path.substr(short_path.find_last_of(u'\\') + 1);
  return name == text_of(path.filename()) ? std::u16string() : name;
}

TEST(PathSize, WindowsAnEntryFoundByItsShortNameAnswersToAnotherName) {
  TempFolder temp;
  fs::create_directory(temp.root / "abcdefghij");
  write_file(temp.root / "longpagename.pdf", "old");
  const std::u16string folder_short = short_name_of(temp.root / "abcdefghij");
  const std::u16string file_short = short_name_of(temp.root / "longpagename.pdf");
  if (folder_short.empty() || file_short.empty()) GTEST_SKIP() << "this volume makes no short names";
  const std::u16string root = text_of(temp.root) + u"\\";
  struct Case {
    std::u16string path;
    std::int64_t expected;
  };
  const Case cases[] = {
      {root + folder_short, PATH_OTHER_NAME},
      {root + folder_short + u"\\", PATH_OTHER_NAME},
      {root + file_short, PATH_OTHER_NAME},
      // Its own name in another case is its own name.
      {root + u"ABCDEFGHIJ", PATH_IS_FOLDER},
      {root + u"LongPageName.PDF", 3},
      // A wildcard names no one entry: the first match answers, as ever.
      {root + u"abcdef*", PATH_IS_FOLDER},
      {u"\\\\?\\" + root + folder_short, PATH_OTHER_NAME},
  };
  for (const Case& c : cases) EXPECT_EQ(path_size(c.path), c.expected) << fs::path(c.path).string();
  // Nothing is made in its place.
  EXPECT_EQ(make_folder(root + folder_short), 0);
  EXPECT_EQ(list_all(root), (std::set<Entry>{{u".", ENTRY_FOLDER},
                                             {u"..", ENTRY_FOLDER},
                                             {u"abcdefghij", ENTRY_FOLDER},
                                             {u"longpagename.pdf", ENTRY_FILE}}));
}

TEST(Listing, WindowsCloseAllClosesEveryOpenListingLastOpenedFirst) {
  TempFolder temp;
  fs::create_directories(temp.root / "a" / "b");
  const ListingHandle outer = open_listing(text_of(temp.root), u"*.*");
  const ListingHandle middle = open_listing(text_of(temp.root / "a"), u"*.*");
  const ListingHandle inner = open_listing(text_of(temp.root / "a" / "b"), u"*.*");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(middle, nullptr);
  ASSERT_NE(inner, nullptr);
  close_listing(middle);  // out of the middle of the list
  close_all_listings();
  close_all_listings();  // nothing left: a no-op
  // Every record was unlinked: a new listing works as the only one.
  const std::set<Entry> entries = list_all(text_of(temp.root / "a"));
  EXPECT_EQ(entries, (std::set<Entry>{{u".", ENTRY_FOLDER}, {u"..", ENTRY_FOLDER}, {u"b", ENTRY_FOLDER}}));
  close_all_listings();
}

TEST(Listing, WindowsEveryEntryIsAFileOrAFolder) {
  TempFolder temp;
  fs::create_directory(temp.root / "real");
  write_file(temp.root / "file.html", "x");
  const testing::FolderLink link(temp.root / "real", temp.root / "link_to_folder");
  ASSERT_TRUE(link.made);
  std::set<Entry> entries = list_all(text_of(temp.root));
  EXPECT_EQ(entries, (std::set<Entry>{{u".", ENTRY_FOLDER},
                                      {u"..", ENTRY_FOLDER},
                                      {u"real", ENTRY_FOLDER},
                                      {u"file.html", ENTRY_FILE},
                                      {u"link_to_folder", ENTRY_FOLDER}}));
}
#endif

#ifndef _WIN32
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Listing, CloseAllClosesEveryOpenListing) {
  TempFolder temp;
  fs::create_directories(temp.root / "a" / "b");
  const int before = open_descriptors();
  ASSERT_NE(open_listing(text_of(temp.root), u"*.*"), nullptr);
  ASSERT_NE(open_listing(text_of(temp.root / "a"), u"*.*"), nullptr);
  ASSERT_NE(open_listing(text_of(temp.root / "a" / "b"), u"*.*"), nullptr);
  EXPECT_EQ(open_descriptors(), before + 3);
  close_all_listings();
  EXPECT_EQ(open_descriptors(), before);
  close_all_listings();  // nothing left: a no-op
}

TEST(Listing, PosixKindsFollowLinksAndSetSpecialFilesApart) {
  TempFolder temp;
  fs::create_directory(temp.root / "real");
  write_file(temp.root / "file.html", "x");
  fs::create_directory_symlink(temp.root / "real", temp.root / "link_to_folder");
  fs::create_symlink(temp.root / "file.html", temp.root / "link_to_file.html");
  fs::create_symlink(temp.root / "absent", temp.root / "dangling.html");
  ASSERT_EQ(mkfifo((temp.root / "fifo.html").c_str(), 0600), 0);

  std::set<Entry> entries = list_all(text_of(temp.root));
  entries.erase({u".", ENTRY_FOLDER});
  entries.erase({u"..", ENTRY_FOLDER});
  EXPECT_EQ(entries, (std::set<Entry>{{u"real", ENTRY_FOLDER},
                                      {u"file.html", ENTRY_FILE},
                                      {u"link_to_folder", ENTRY_FOLDER},
                                      {u"link_to_file.html", ENTRY_FILE},
                                      {u"dangling.html", ENTRY_OTHER},
                                      {u"fifo.html", ENTRY_OTHER}}));
  EXPECT_EQ(path_size(text_of(temp.root / "link_to_folder")), PATH_IS_FOLDER);
  EXPECT_EQ(path_size(text_of(temp.root / "fifo.html")), PATH_MISSING);
}

TEST(Listing, NamesThatAreNotUtf8SurviveTheRoundTrip) {
  TempFolder temp;
  const std::string bad = "bad\xff\xc3(.html";
  const int fd = ::open((temp.root.native() + "/" + bad).c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);

  std::u16string name;
  for (const Entry& entry : list_all(text_of(temp.root)))
    if (entry.name.size() > 2) name = entry.name;
  EXPECT_EQ(name, std::u16string(u"bad\xDCFF\xDCC3(.html"));
  EXPECT_EQ(path_size(text_of(temp.root) + u"/" + name), 3);
  EXPECT_NE(make_folder(text_of(temp.root) + u"/" + name + u"d"), 0);
  EXPECT_TRUE(fs::is_directory(temp.root / (bad + "d")));
}

TEST(Listing, PosixKindNowIsTheEntrysAsItIsAskedNotAsItWasListed) {
  // The walk runs a converter between listing an entry and asking its kind;
  // by then the entry may be gone or of another kind.
  struct Change {
    const char* label;
    void (*apply)(const fs::path&);
    int kind;
  };
  for (const Change change : {
           Change{"removed", [](const fs::path& entry) { fs::remove(entry); }, ENTRY_OTHER},
           Change{"now a FIFO",
                  [](const fs::path& entry) {
                    fs::remove(entry);
                    mkfifo(entry.c_str(), 0600);
                  },
                  ENTRY_OTHER},
           Change{"now a folder",
                  [](const fs::path& entry) {
                    fs::remove(entry);
                    fs::create_directory(entry);
                  },
                  ENTRY_FOLDER},
       }) {
    SCOPED_TRACE(change.label);
    TempFolder temp;
    for (int i = 0; i < 5; ++i) write_file(temp.root / ("page" + std::to_string(i) + ".html"), "x");
    const ListingHandle handle = open_listing(text_of(temp.root), u"*.*");
    ASSERT_NE(handle, nullptr);
    // Past the first read of the folder, so the rest comes from what it read.
    ASSERT_NE(next_entry(handle), 0);
    for (int i = 0; i < 5; ++i) change.apply(temp.root / ("page" + std::to_string(i) + ".html"));
    int pages = 0;
    while (next_entry(handle) != 0) {
      const std::u16string name = entry_name(handle);
      if (name == u"." || name == u"..") continue;
      ++pages;
      EXPECT_EQ(entry_kind(handle), ENTRY_FILE);  // as listed
      EXPECT_EQ(entry_kind_now(handle), change.kind);
    }
    close_listing(handle);
    EXPECT_GE(pages, 1);
  }
}
#endif

// Collects what read_blocks hands over; stops after stop_after blocks.
struct Blocks {
  std::vector<std::string> taken;
  std::size_t stop_after = 0;  // 0: never
};

bool take(void* context, const unsigned char* block, std::size_t count) {
  auto& blocks = *static_cast<Blocks*>(context);
  blocks.taken.emplace_back(reinterpret_cast<const char*>(block), count);
  return blocks.taken.size() != blocks.stop_after;
}

std::string pattern_of(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  return text;
}

TEST(ReadFile, BlocksInOrderWholeOrUpToAStop) {
  TempFolder temp;
  const std::string content = pattern_of(10000);
  write_file(temp.root / "page.html", content);
  write_file(temp.root / "empty.html", "");
  fs::create_directories(temp.root / "folder.html");
  unsigned char buffer[4096];
  const std::u16string root = text_of(temp.root) + SEP;

  Blocks whole;
  EXPECT_EQ(read_blocks(root + u"page.html", buffer, sizeof buffer, take, &whole), 1);
  std::string joined;
  for (const std::string& block : whole.taken) {
    EXPECT_LE(block.size(), sizeof buffer);
    joined += block;
  }
  EXPECT_EQ(joined, content);

  Blocks first{{}, 1};
  EXPECT_EQ(read_blocks(root + u"page.html", buffer, sizeof buffer, take, &first), 1);
  ASSERT_EQ(first.taken.size(), 1u);
  EXPECT_EQ(first.taken[0], content.substr(0, first.taken[0].size()));

  Blocks none;
  EXPECT_EQ(read_blocks(root + u"empty.html", buffer, sizeof buffer, take, &none), 1);
  EXPECT_TRUE(none.taken.empty());
  EXPECT_EQ(read_blocks(root + u"missing.html", buffer, sizeof buffer, take, &none), 0);
  EXPECT_EQ(read_blocks(root + u"folder.html", buffer, sizeof buffer, take, &none), 0);
  EXPECT_TRUE(none.taken.empty());
#ifndef _WIN32
  // A FIFO in a page's place would wait for a writer forever.
  ASSERT_EQ(mkfifo((temp.root / "fifo.html").c_str(), 0600), 0);
  EXPECT_EQ(read_blocks(root + u"fifo.html", buffer, sizeof buffer, take, &none), 0);
#endif
}

TEST(ReadFile, EndsAndSize) {
  TempFolder temp;
  const std::string content = pattern_of(3000);
  write_file(temp.root / "long.pdf", content);
  write_file(temp.root / "short.pdf", "abc");
  write_file(temp.root / "empty.pdf", "");
  const std::u16string root = text_of(temp.root) + SEP;

  FileEnds ends{};
  ASSERT_EQ(read_file_ends(root + u"long.pdf", 5, 1024, &ends), 1);
  EXPECT_EQ(ends.size, 3000);
  EXPECT_EQ(ends.head, content.substr(0, 5));
  EXPECT_EQ(ends.tail, content.substr(3000 - 1024));
  ASSERT_EQ(read_file_ends(root + u"short.pdf", 5, 1024, &ends), 1);
  EXPECT_EQ(ends.size, 3);
  EXPECT_EQ(ends.head, "abc");
  EXPECT_EQ(ends.tail, "abc");
  ASSERT_EQ(read_file_ends(root + u"empty.pdf", 5, 1024, &ends), 1);
  EXPECT_EQ(ends.size, 0);
  EXPECT_EQ(ends.head + ends.tail, "");
  EXPECT_EQ(read_file_ends(root + u"missing.pdf", 5, 1024, &ends), 0);
  EXPECT_EQ(read_file_ends(root, 5, 1024, &ends), 0);
}

TEST(ReadFile, ARangeFromAnyOffsetFewerOnlyAtTheEnd) {
  TempFolder temp;
  const std::string content = pattern_of(3000);
  write_file(temp.root / "a.pdf", content);
  fs::create_directories(temp.root / "folder.pdf");
  const std::u16string root = text_of(temp.root) + SEP;

  std::string out = "left over";
  ASSERT_EQ(read_file_range(root + u"a.pdf", 1000, 700, &out), 1);
  EXPECT_EQ(out, content.substr(1000, 700));
  ASSERT_EQ(read_file_range(root + u"a.pdf", 2900, 700, &out), 1);
  EXPECT_EQ(out, content.substr(2900));
  ASSERT_EQ(read_file_range(root + u"a.pdf", 5000, 10, &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file_range(root + u"missing.pdf", 0, 10, &out), 0);
  EXPECT_EQ(read_file_range(root + u"folder.pdf", 0, 10, &out), 0);
}

TEST(AppendToFile, OnlyToAFileOfTheSizeReadAndWhole) {
  TempFolder temp;
  write_file(temp.root / "a.pdf", "converter's");
  fs::create_directories(temp.root / "folder.pdf");
  const std::u16string root = text_of(temp.root) + SEP;

  EXPECT_EQ(append_to_file(root + u"a.pdf", 11, " update"), 1);
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf"), "converter's update");
  // Another size than the one read: the file changed meanwhile, and an update
  // made for the old one would not fit it.
  EXPECT_EQ(append_to_file(root + u"a.pdf", 11, " again"), 0);
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf"), "converter's update");
  EXPECT_EQ(append_to_file(root + u"missing.pdf", 0, "x"), 0);
  EXPECT_FALSE(fs::exists(temp.root / "missing.pdf"));
  EXPECT_EQ(append_to_file(root + u"folder.pdf", 0, "x"), 0);
}

#ifndef _WIN32
// A disk that fills stops the write part way; the file size limit does the
// same to a child, which then answers whether the file is as it was.
TEST(AppendToFile, PosixAWriteStoppedPartWayIsTakenBack) {
  TempFolder temp;
  write_file(temp.root / "a.pdf", std::string(100, 'p'));
  const std::u16string path = text_of(temp.root) + SEP + u"a.pdf";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{150, 150};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    _exit(append_to_file(path, 100, std::string(200, 'u')) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the append was not reported as failed";
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf"), std::string(100, 'p'));
}
#endif

TEST(MoveIntoPlace, ReplacesTheTargetOrLeavesBothAsTheyWere) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  write_file(temp.root / "a.pdf.partial", "new");
  write_file(temp.root / "a.pdf", "old");
  EXPECT_EQ(move_into_place(root + u"a.pdf.partial", root + u"a.pdf"), 1);
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf"), "new");
  EXPECT_FALSE(fs::exists(temp.root / "a.pdf.partial"));

  write_file(temp.root / "b.pdf.partial", "first");
  EXPECT_EQ(move_into_place(root + u"b.pdf.partial", root + u"b.pdf"), 1);
  EXPECT_EQ(testing::read_file(temp.root / "b.pdf"), "first");

  EXPECT_EQ(move_into_place(root + u"missing.partial", root + u"b.pdf"), 0);
  EXPECT_EQ(testing::read_file(temp.root / "b.pdf"), "first");

  // A folder in the target's place is never replaced.
  fs::create_directories(temp.root / "c.pdf" / "inside");
  write_file(temp.root / "c.pdf.partial", "new");
  EXPECT_EQ(move_into_place(root + u"c.pdf.partial", root + u"c.pdf"), 0);
  EXPECT_TRUE(fs::is_directory(temp.root / "c.pdf" / "inside"));
  EXPECT_EQ(testing::read_file(temp.root / "c.pdf.partial"), "new");
}

TEST(RemoveFile, FilesOnly) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  write_file(temp.root / "a.partial", "x");
  fs::create_directories(temp.root / "folder.partial");
  EXPECT_EQ(remove_file(root + u"a.partial"), 1);
  EXPECT_FALSE(fs::exists(temp.root / "a.partial"));
  EXPECT_EQ(remove_file(root + u"a.partial"), 0);
  EXPECT_EQ(remove_file(root + u"folder.partial"), 0);
  EXPECT_TRUE(fs::is_directory(temp.root / "folder.partial"));
}

#ifndef _WIN32
// Every fsync this program makes, linked in before the C library's: the path
// of each file or folder flushed, in order.
std::vector<std::string> flushed;

}  // namespace
}  // namespace mirrorpdf

extern "C" int fsync(int file) {
  char path[4096];
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(file)).c_str(), path, sizeof path);
  mirrorpdf::flushed.push_back(length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "?");
  return static_cast<int>(syscall(SYS_fsync, file));
}

namespace mirrorpdf {
namespace {

TEST(ReadFile, PosixWhatIsNotARegularFileLeavesNothingOpen) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  fs::create_directories(temp.root / "folder.html");
  ASSERT_EQ(mkfifo((temp.root / "fifo.html").c_str(), 0600), 0);
  unsigned char buffer[16];
  Blocks blocks;
  FileEnds ends{};
  const int before = open_descriptors();
  for (const std::u16string name : {u"folder.html", u"fifo.html"}) {
    EXPECT_EQ(read_blocks(root + name, buffer, sizeof buffer, take, &blocks), 0);
    EXPECT_EQ(read_file_ends(root + name, 5, 1024, &ends), 0);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// A disk that fails its reads (this process's own memory at address 0, which
// the kernel answers with EIO), and an error left from an interrupted call
// before a read that reaches the end. A read must answer, not retry forever:
// each runs in a child that an alarm ends.
TEST(ReadFile, PosixAFailedReadIsReportedAndNothingIsRetriedForever) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  write_file(temp.root / "short.pdf", "abc");
  const auto answer = [](auto reading) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(10);
      _exit(reading());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::u16string failing = u"/proc/self/mem";
  EXPECT_EQ(answer([&] {
              unsigned char buffer[16];
              Blocks blocks;
              return read_blocks(failing, buffer, sizeof buffer, take, &blocks);
            }),
            0);
  EXPECT_EQ(answer([&] {
              FileEnds ends{};
              return read_file_ends(failing, 5, 1024, &ends);
            }),
            0);
  EXPECT_EQ(answer([&] {
              FileEnds ends{};
              errno = EINTR;
              return read_file_ends(root + u"short.pdf", 5, 1024, &ends) == 1 && ends.head == "abc" ? 1 : 2;
            }),
            1);
}

// The new name lasts only once its folder is flushed after the move, the
// content before it; with standard input closed too.
TEST(MoveIntoPlace, PosixTheContentThenTheFolderHoldingTheNewNameAreFlushed) {
  TempFolder temp;
  fs::create_directories(temp.root / "sub");
  const std::u16string root = text_of(temp.root) + SEP;
  const std::string folder = fs::canonical(temp.root / "sub").string();
  for (const bool input_closed : {false, true}) {
    SCOPED_TRACE(input_closed ? "standard input closed" : "standard input open");
    write_file(temp.root / "sub" / "a.pdf.partial", "%PDF-new");
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    if (input_closed) close(0);
    flushed.clear();
    const int moved = move_into_place(root + u"sub/a.pdf.partial", root + u"sub/a.pdf");
    const std::vector<std::string> seen = flushed;
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{folder + "/a.pdf.partial", folder}));
  }
}

// Trailing separators are dropped from every path but the root itself.
TEST(PathSize, PosixTheRootIsAFolder) {
  EXPECT_EQ(path_size(u"/"), PATH_IS_FOLDER);
  EXPECT_EQ(path_size(u"//"), PATH_IS_FOLDER);
}

// Started with its standard input closed (from a scheduler, say), the tool's
// first open gets descriptor 0: that is a file like any other.
TEST(ReadFile, PosixDescriptorZeroIsAFileLikeAnyOther) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  write_file(temp.root / "page.html", "page");
  write_file(temp.root / "a.pdf.partial", "%PDF-new");
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  unsigned char buffer[16];
  Blocks blocks;
  FileEnds ends{};
  close(0);
  const int read = read_blocks(root + u"page.html", buffer, sizeof buffer, take, &blocks);
  close(0);  // what a failed read left open, if anything
  const int ends_read = read_file_ends(root + u"a.pdf.partial", 5, 1024, &ends);
  close(0);
  const int moved = move_into_place(root + u"a.pdf.partial", root + u"a.pdf");
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(blocks.taken, std::vector<std::string>{"page"});
  EXPECT_EQ(ends_read, 1);
  EXPECT_EQ(ends.head, "%PDF-");
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf"), "%PDF-new");
}
#endif

#ifdef _WIN32
// A handle on path opened with the given sharing, or INVALID_HANDLE_VALUE.
HANDLE hold(const fs::path& path, DWORD sharing) {
  return CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Closes the handle 300 ms from now, as a scanner lets go of a file.
std::thread let_go_in_a_moment(HANDLE handle) {
  return std::thread([handle] {
    Sleep(300);
    CloseHandle(handle);
  });
}

TEST(MoveIntoPlace, WindowsAHolderThatLetsGoInAMomentIsWaitedForOneThatDoesNotIsNot) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  // A scanner holding the new file a moment.
  write_file(temp.root / "a.pdf.partial", "new");
  write_file(temp.root / "a.pdf", "old");
  const HANDLE scanner = hold(temp.root / "a.pdf.partial", FILE_SHARE_READ);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  std::thread let_go = let_go_in_a_moment(scanner);
  EXPECT_EQ(move_into_place(root + u"a.pdf.partial", root + u"a.pdf"), 1);
  let_go.join();
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf"), "new");

  // A reader holding the old PDF open without sharing: given up after about a
  // second, both as they were.
  write_file(temp.root / "a.pdf.partial", "newer");
  const HANDLE reader = hold(temp.root / "a.pdf", FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(move_into_place(root + u"a.pdf.partial", root + u"a.pdf"), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  CloseHandle(reader);
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf"), "new");
  EXPECT_EQ(testing::read_file(temp.root / "a.pdf.partial"), "newer");
}

TEST(RemoveFile, WindowsAHolderThatLetsGoInAMomentIsWaitedFor) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  write_file(temp.root / "a.partial", "x");
  const HANDLE scanner = hold(temp.root / "a.partial", FILE_SHARE_READ);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  std::thread let_go = let_go_in_a_moment(scanner);
  EXPECT_EQ(remove_file(root + u"a.partial"), 1);
  let_go.join();
  EXPECT_FALSE(fs::exists(temp.root / "a.partial"));
}

TEST(RemoveFile, WindowsAFileHeldWithDeleteSharingGoesWhenItsHolderLetsGo) {
  TempFolder temp;
  const std::u16string root = text_of(temp.root) + SEP;
  write_file(temp.root / "a.partial", "x");
  const HANDLE holder = hold(temp.root / "a.partial", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(remove_file(root + u"a.partial"), 1);
  CloseHandle(holder);
  EXPECT_FALSE(fs::exists(temp.root / "a.partial"));
}

TEST(ReadFile, WindowsPastMaxPathAndNamesThePlainFormRewrites) {
  TempFolder temp;
  std::u16string deep = text_of(temp.root);
  while (deep.size() <= 300) {
    deep += u"\\" + std::u16string(60, u'q');
    ASSERT_NE(make_folder(deep), 0);
  }
  write_file(fs::path(deep) / "page.html", "deep");
  unsigned char buffer[64];
  Blocks blocks;
  EXPECT_EQ(read_blocks(deep + u"\\page.html", buffer, sizeof buffer, take, &blocks), 1);
  ASSERT_EQ(blocks.taken.size(), 1u);
  EXPECT_EQ(blocks.taken[0], "deep");
  // "dot." is its own file, not "dot"; "con.pdf" not the console.
  const std::u16string root = text_of(temp.root) + u"\\";
  write_literally(root + u"dot.");
  write_literally(root + u"con.pdf");
  FileEnds ends{};
  EXPECT_EQ(read_file_ends(root + u"dot.", 5, 1024, &ends), 1);
  EXPECT_EQ(ends.size, 3);
  EXPECT_EQ(read_file_ends(root + u"con.pdf", 5, 1024, &ends), 1);
  EXPECT_EQ(ends.size, 3);
  EXPECT_EQ(move_into_place(root + u"dot.", root + u"con.pdf"), 1);
  EXPECT_EQ(path_size(root + u"con.pdf"), 3);
  EXPECT_EQ(path_size(root + u"dot."), PATH_MISSING);
  EXPECT_EQ(remove_file(root + u"con.pdf"), 1);
  EXPECT_EQ(path_size(root + u"con.pdf"), PATH_MISSING);
}
#endif

#ifdef _WIN32
// A page whose name the code page cannot carry goes by its short form only
// where that opens the very file the exact path opens. A file that opens
// under neither name (on Windows one pending deletion; under Wine a socket,
// which it lists as a file) is shown to be no file by that: two opens that
// failed prove nothing, and the page is not handed over.
TEST(HandedPaths, WindowsAPageThatOpensUnderNeitherNameIsNotHandedOver) {
  if (!testing::wine_host_available())
    GTEST_SKIP() << "the file that opens under no name is made on Wine's host";
  TempFolder temp;
  const fs::path page = temp.root / u8"Влад.html";
  write_file(page, "<p>page</p>");
  // Made and removed on the host: Wine opens it under no name.
  struct HostSocket {
    fs::path path;
    std::string host = testing::host_path_of(path);
    ~HostSocket() { testing::run_on_host({"/bin/rm", "-f", host}); }
  } const socket_file{temp.root / u8"Ελλάδα.html"};
  const fs::path& socket = socket_file.path;
  ASSERT_EQ(testing::run_on_host({"/usr/bin/python3", "-c",
                                  "import os, socket, sys; os.chdir(os.path.dirname(sys.argv[1])); "
                                  "socket.socket(socket.AF_UNIX).bind(os.path.basename(sys.argv[1]))",
                                  socket_file.host}),
            0);
  ASSERT_EQ(path_size(text_of(socket)), 0);  // listed as a file
  const std::u16string output = text_of(temp.root / "page.pdf.partial");
  const std::u16string replaced = text_of(temp.root / "page.pdf");

  const HandedPaths regular = prepare_handed_paths(text_of(temp.root), text_of(page), output, replaced);
  EXPECT_EQ(regular.usable, 1);
  EXPECT_NE(regular.input, text_of(page));  // its short form
  const HandedPaths unopened = prepare_handed_paths(text_of(temp.root), text_of(socket), output, replaced);
  EXPECT_EQ(unopened.usable, 0) << "handed over as " << fs::path(unopened.input).string();
}

// The handles this process holds. Wine (8.0) answers 0 to
// GetProcessHandleCount, but lists them among the system's; there only those
// of the kind a listing holds (a folder's) are counted, since Wine also makes
// a handle for each lock the first time two threads meet at it.
int held_open() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) != 0 && count > 0) return static_cast<int>(count);
  struct ListedHandle {
    ULONG owner;
    UCHAR type;
    UCHAR flags;
    USHORT value;
    void* object;
    ACCESS_MASK access;
  };
  using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  const HANDLE folder = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (query == nullptr || folder == INVALID_HANDLE_VALUE) return -1;
  std::vector<ULONG_PTR> list(1 << 14);
  // SystemHandleInformation, grown while too small.
  while (query(16, list.data(), static_cast<ULONG>(list.size() * sizeof(ULONG_PTR)), nullptr) ==
         static_cast<LONG>(0xC0000004))
    list.resize(list.size() * 2);
  CloseHandle(folder);
  const auto* const begin = reinterpret_cast<const ListedHandle*>(list.data() + 1);
  const auto* const end = begin + *reinterpret_cast<const ULONG*>(list.data());
  const auto own = [](const ListedHandle& handle) { return handle.owner == GetCurrentProcessId(); };
  const auto* const kind = std::find_if(begin, end, [&](const ListedHandle& handle) {
    return own(handle) && handle.value == static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(folder));
  });
  if (kind == end) return -1;
  // Less the folder's own handle.
  return static_cast<int>(std::count_if(
             begin, end,
             [&](const ListedHandle& handle) { return own(handle) && handle.type == kind->type; })) -
         1;
}
// Puts replacement in the place of the function name among this program's
// imports, which the backend calls through; what was there, or 0 where the
// program imports no such function.
ULONG_PTR replace_import(const char* name, ULONG_PTR replacement) {
  auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    const auto* entry = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; entry->u1.AddressOfData != 0; ++entry, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal)) continue;
      const auto* imported = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + entry->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(imported->Name), name) != 0) continue;
      DWORD protection = 0;
      if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection) == 0) return 0;
      const ULONG_PTR original = slot->u1.Function;
      slot->u1.Function = replacement;
      VirtualProtect(slot, sizeof *slot, protection, &protection);
      return original;
    }
  }
  return 0;
}

// The registry's lock, watched on its way through this program's imports. A
// thread that leaves a lock it does not hold lets another in while the one
// that holds it is still inside; Windows does not stop it, and Wine only
// logs it, so the watch counts such leaves. The registry's lock is the first
// one met while learning; each thread's hold on it is kept in a slot of its
// own.
using LockCall = void(WINAPI*)(LPCRITICAL_SECTION);
LockCall system_enter = nullptr;
LockCall system_leave = nullptr;
std::atomic<LPCRITICAL_SECTION> watched_lock{nullptr};
std::atomic<bool> learning{false};
std::atomic<int> left_unheld{0};
DWORD hold_slot = TLS_OUT_OF_INDEXES;

void learn(LPCRITICAL_SECTION lock) {
  LPCRITICAL_SECTION none = nullptr;
  if (learning) watched_lock.compare_exchange_strong(none, lock);
}

ULONG_PTR held_here() { return reinterpret_cast<ULONG_PTR>(TlsGetValue(hold_slot)); }

void WINAPI enter_watched(LPCRITICAL_SECTION lock) {
  system_enter(lock);
  learn(lock);
  if (lock == watched_lock) TlsSetValue(hold_slot, reinterpret_cast<void*>(held_here() + 1));
}

void WINAPI leave_watched(LPCRITICAL_SECTION lock) {
  learn(lock);
  if (lock == watched_lock) {
    if (held_here() == 0) {
      ++left_unheld;
    } else {
      TlsSetValue(hold_slot, reinterpret_cast<void*>(held_here() - 1));
    }
  }
  system_leave(lock);
}

// Watches the registry's lock while it lives, learning it from the listing
// opened first.
struct LockWatch {
  bool installed = false;
  LockWatch() {
    hold_slot = TlsAlloc();
    system_enter = reinterpret_cast<LockCall>(
        replace_import("EnterCriticalSection", reinterpret_cast<ULONG_PTR>(&enter_watched)));
    system_leave = reinterpret_cast<LockCall>(
        replace_import("LeaveCriticalSection", reinterpret_cast<ULONG_PTR>(&leave_watched)));
    installed = hold_slot != TLS_OUT_OF_INDEXES && system_enter != nullptr && system_leave != nullptr;
    left_unheld = 0;
    learning = true;
  }
  ~LockWatch() {
    if (system_enter != nullptr)
      replace_import("EnterCriticalSection", reinterpret_cast<ULONG_PTR>(system_enter));
    if (system_leave != nullptr)
      replace_import("LeaveCriticalSection", reinterpret_cast<ULONG_PTR>(system_leave));
    learning = false;
    watched_lock = nullptr;
    TlsFree(hold_slot);
  }
};
#else
// Each open listing holds a descriptor.
int held_open() { return open_descriptors(); }
#endif

// Ends the program with a message where a test has not finished within the
// limit: a lock left held stops every other thread that wants it for good,
// which the suite would otherwise wait out to its own limit.
struct Watchdog {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread thread;
  explicit Watchdog(std::chrono::seconds limit) {
    thread = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, limit, [this] { return done; })) return;
      std::fputs("still waiting after the limit: a lock was left held\n", stderr);
      std::fflush(stderr);
      std::_Exit(1);
    });
  }
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    finished.notify_one();
    thread.join();
  }
};

// Opens, reads and closes listings of folder on several threads at once,
// three open at a time and closed in another order, so that records leave
// the middle of the list while other threads add theirs; every left_every-th
// round leaves its third listing open (0: none). Between them, listings of a
// name no Windows folder may have, which Windows refuses at once: they only
// join the list and leave it again, so the threads meet there far more
// often. The number of listings misread.
int list_on_threads(const std::u16string& folder, int rounds, int left_every) {
  constexpr int THREADS = 4;
  const std::u16string unnamable = folder + SEP + u"no|folder";
  std::atomic<int> misread{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) {
        const ListingHandle first = open_listing(folder, u"*.*");
        const ListingHandle second = open_listing(folder, u"*.*");
        for (int refused = 0; refused < 20; ++refused)
          if (open_listing(unnamable, u"*.*") != nullptr) ++misread;
        const ListingHandle third = open_listing(folder, u"*.*");
        int entries = 0;
        while (next_entry(second) != 0) ++entries;
        if (first == nullptr || second == nullptr || third == nullptr || entries != 5) ++misread;
        close_listing(second);
        close_listing(first);
        if (left_every == 0 || round % left_every != 0) close_listing(third);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return misread;
}

// Every thread's listings are in one registry under one lock. Opened, read
// and closed on several threads at once, some left open and then all closed
// at once by yet another thread, each listing is closed once and none is
// left; and the lock is free again for this thread.
TEST(Listing, ListingsOfManyThreadsAreEachClosedOnceAndNoneIsLeft) {
  TempFolder temp;
  for (const char* name : {"a.html", "b.html", "c.html"}) write_file(temp.root / name, "x");
  const std::u16string folder = text_of(temp.root);
  Watchdog watchdog(std::chrono::seconds(30));
#ifdef _WIN32
  const LockWatch watch;
  ASSERT_TRUE(watch.installed);
#endif
  // Windows makes the registry's lock with the first listing, without a lock
  // of its own, so this thread makes it before the others start; and what
  // threads that meet at a lock set up once (Wine: a handle to wait on) is
  // there before the count begins.
  close_listing(open_listing(folder, u"*.*"));
  EXPECT_EQ(list_on_threads(folder, 20, 0), 0);
  const int before = held_open();

  constexpr int ROUNDS = 300;
  constexpr int LEFT_EVERY = 10;
  EXPECT_EQ(list_on_threads(folder, ROUNDS, LEFT_EVERY), 0);
  constexpr int LEFT = 4 * ((ROUNDS + LEFT_EVERY - 1) / LEFT_EVERY);
  EXPECT_EQ(held_open(), before + LEFT) << "listings lost from the registry or closed twice";
  std::thread(close_all_listings).join();
  EXPECT_EQ(held_open(), before) << "listings the registry lost are still open";
  ASSERT_NE(open_listing(folder, u"*.*"), nullptr);
  close_all_listings();
  EXPECT_EQ(held_open(), before);
#ifdef _WIN32
  EXPECT_NE(watched_lock.load(), nullptr);
  EXPECT_EQ(left_unheld, 0) << "the registry's lock was left by threads that did not hold it";
#endif
}

}  // namespace
}  // namespace mirrorpdf
