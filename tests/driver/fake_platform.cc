/*
 * Provides the platform services on top of the in-memory FakeSystem, so the driver runs against
 * tables instead of a disk. Paths are looked up in its folders and files maps, and links are
 * resolved by rewriting path prefixes. Most calls also record what they were asked (sizes, folders
 * made, launches, moves, removals) for tests to check afterwards. Listings are heap records:
 * open_listing counts one up and close_listing counts it down, so a test can see whether every
 * listing was closed. Flags in FakeSystem make chosen calls fail or throw bad_alloc to drive error
 * paths.
 */
#include "driver/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/handed_paths.h"
#include "platform/launcher.h"
#include "platform/names.h"
#include "platform/process.h"

namespace mirrorpdf {

namespace testing {

// A function-local static, built on first call and shared by every service here; tests reset it by
// assigning a fresh FakeSystem.
FakeSystem& fake_system() {
  static FakeSystem system;
  return system;
}

namespace {

// Far deeper than any test's tree: a walk that follows a link back into
// itself finds nothing there instead of recursing until the stack runs out.
constexpr std::size_t DEPTH_LIMIT = 64;

// Depth is the separator count: "/t/pb/sub" has depth 3.
std::size_t depth_of(const std::u16string& path) { return std::count(path.begin(), path.end(), u'/'); }

// The path with every link on its way replaced by where it leads, the last
// component included; empty when no folder lies there.
std::u16string resolved(std::u16string path) {
  const auto& folders = fake_system().folders;
  if (depth_of(path) > DEPTH_LIMIT) return {};
  // Each hop rewrites the shortest linked prefix and then rescans, because the replacement may
  // itself pass through a link; a cycle of links uses up the 100 hops and yields empty.
  for (int hops = 0; hops < 100; ++hops) {
    bool replaced = false;
    // Only whole components match: a prefix is tried only where a separator follows it or where
    // the path ends.
    for (std::size_t end = 1; end <= path.size() && !replaced; ++end) {
      if (end < path.size() && path[end] != u'/') continue;
      const auto found = folders.find(path.substr(0, end));
      if (found == folders.end() || found->second.link_to.empty()) continue;
      // With "/t/a" linking to "/t/b", the path "/t/a/c" becomes "/t/b/c".
      path = found->second.link_to + path.substr(end);
      replaced = true;
    }
    // With no link left, the path counts only if a folder is listed under it; a file path resolves
    // to empty.
    if (!replaced) return folders.count(path) != 0 ? path : std::u16string();
  }
  return {};
}

}  // namespace
}  // namespace testing

using testing::fake_system;
using testing::FakeFolder;
using testing::Identity;

// Holds its own copy of the folder's entries, so changing the folder table leaves an open listing
// as it was.
struct ListingRecord {
  std::vector<std::pair<std::u16string, int>> entries;
  std::size_t next = 0;  // one past the current entry
};

namespace {

// "x/" names the folder "x", as on a real file system.
std::u16string without_trailing_separator(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

// The checks run in a fixed order: other names first, then folders made, then files by byte
// length, and last, folders reached through links.
std::int64_t size_of(const std::u16string& given) {
  const std::u16string path = without_trailing_separator(given);
  const auto& other_names = fake_system().other_names;
  if (std::find(other_names.begin(), other_names.end(), path) != other_names.end()) return PATH_OTHER_NAME;
  const auto& made = fake_system().made;
  if (std::find(made.begin(), made.end(), path) != made.end()) return PATH_IS_FOLDER;
  const auto file = fake_system().files.find(path);
  if (file != fake_system().files.end()) return static_cast<std::int64_t>(file->second.size());
  return testing::resolved(path).empty() ? PATH_MISSING : PATH_IS_FOLDER;
}

}  // namespace

// Only this entry point records the query; make_folder calls size_of directly and is not recorded.
std::int64_t path_size(const std::u16string& path) {
  fake_system().asked.push_back(without_trailing_separator(path));
  return size_of(path);
}

int make_folder(const std::u16string& path) {
  // Any answer other than PATH_IS_FOLDER, a file's size included, lets the path be recorded as
  // made.
  if (path.empty() || size_of(path) == PATH_IS_FOLDER) return 0;
  fake_system().made.push_back(without_trailing_separator(path));
  return 1;
}

ListingHandle open_listing(const std::u16string& folder, const std::u16string&) {
  const std::u16string place = testing::resolved(folder);
  if (place.empty()) return nullptr;
  auto& failing = fake_system().listings_out_of_memory;
  // Matched against the path as given, not the resolved one, and erased so that only the next
  // listing throws; the throw comes before the counters rise.
  if (const auto found = std::find(failing.begin(), failing.end(), folder); found != failing.end()) {
    failing.erase(found);
    throw std::bad_alloc();
  }
  ++fake_system().open_listings;
  ++fake_system().listings_opened;
  // The entries come from the resolved folder, so listing a link gives its target's entries.
  return new ListingRecord{fake_system().folders.at(place).entries, 0};
}

int next_entry(ListingHandle handle) {
  if (handle == nullptr || handle->next >= handle->entries.size()) return 0;
  // After this, next - 1 indexes the current entry for entry_name and entry_kind.
  ++handle->next;
  return 1;
}

// Valid only after next_entry has returned 1; before that, at() throws.
std::u16string entry_name(ListingHandle handle) { return handle->entries.at(handle->next - 1).first; }
int entry_kind(ListingHandle handle) {
  return handle == nullptr ? 0 : handle->entries.at(handle->next - 1).second;
}
int entry_kind_now(ListingHandle handle) { return entry_kind(handle); }

void close_listing(ListingHandle handle) {
  if (handle == nullptr) return;
  --fake_system().open_listings;
  delete handle;
}

// Closes nothing: open listings stay counted until close_listing.
void close_all_listings() {}

int folder_identity(const std::u16string& folder, FolderIdentity* identity) {
  const auto& folders = fake_system().folders;
  const auto own = folders.find(folder);
  // Whether the folder is a link is reported even when it leads nowhere.
  const bool link = own != folders.end() && !own->second.link_to.empty();
  const std::u16string place = testing::resolved(folder);
  *identity = FolderIdentity{0, 0, 0, link};
  if (place.empty()) return 0;
  // A link answers for itself how far its identity can be had; the folder
  // it leads to gives the identity.
  const FakeFolder& answering = link ? own->second : folders.at(place);
  // UNKNOWN still returns 1, with volume and file_low left at 0.
  if (answering.identity == Identity::FAILS) return 0;
  if (answering.identity == Identity::KNOWN) {
    const FakeFolder& target = folders.at(place);
    identity->volume = 1;
    identity->file_low =
        target.file_id != 0
            ? target.file_id
            : static_cast<std::uint64_t>(std::distance(folders.begin(), folders.find(place))) + 1000;
  }
  return 1;
}

const PathSyntax NATIVE_SYNTAX = POSIX_SYNTAX;
const std::u16string_view CONVERTER_NAME = u"bin/wkhtmltopdf";
const std::u16string_view SOURCE_ROOT_NAME = u"pb/";
const std::u16string_view TARGET_ROOT_NAME = u"pb2/";

// Names are measured in UTF-16 code units.
const std::size_t NAME_LIMIT = 255;
std::size_t name_size(std::u16string_view name) { return name.size(); }

std::u16string own_program_path() { return u"/t/mirrorpdf"; }

void lower_in_place(std::u16string& text) {
  // Only ASCII letters change; 'É' stays as it is.
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
}

// Test names hold no quote: each argument is only put in quotes.
std::u16string quote_argument(std::u16string_view argument) {
  return u"\"" + std::u16string(argument) + u"\"";
}

void keep_system_awake() {
  ++fake_system().kept_awake;
  // Keeps a snapshot of listings_opened at the latest request only.
  fake_system().listings_before_awake = fake_system().listings_opened;
}

void end_process(int status) { std::exit(status); }

int launch_program(const std::u16string&, const std::u16string& parameters, const std::u16string&,
                   LaunchFlags, std::chrono::milliseconds) {
  if (fake_system().launch_runs_out_of_memory) throw std::bad_alloc();
  std::vector<std::u16string> arguments;
  // Each argument is the text between a pair of quotes: `--allow "/t/pb" "/a" "/b"` gives /t/pb,
  // /a and /b.
  for (std::size_t open = parameters.find(u'"'); open != std::u16string::npos;) {
    const std::size_t close = parameters.find(u'"', open + 1);
    arguments.push_back(parameters.substr(open + 1, close - open - 1));
    open = parameters.find(u'"', close + 1);
  }
  fake_system().launched.push_back(arguments);
  fake_system().parameters.push_back(parameters);
  // The converter's output goes to the last argument, the output path, replacing any file already
  // there.
  if (!fake_system().converter_writes.empty() && !arguments.empty())
    fake_system().files[arguments.back()] = fake_system().converter_writes;
  return fake_system().launch_result;
}

HandedPaths prepare_handed_paths(const std::u16string& folder, const std::u16string& input,
                                 const std::u16string& output, const std::u16string&) {
  // The paths are handed back unchanged.
  return {folder, input, output, 1};
}

int read_blocks(const std::u16string& path, unsigned char* buffer, std::size_t size, BlockTaker take,
                void* context) {
  const auto found = fake_system().files.find(path);
  if (found == fake_system().files.end()) return 0;
  const std::string& content = found->second;
  // A 10-byte file read with size 4 gives blocks of 4, 4 and 2, adding 3 to blocks_read; an empty
  // file calls take never and still returns 1.
  for (std::size_t at = 0; at < content.size(); at += size) {
    const std::size_t count = std::min(size, content.size() - at);
    std::copy_n(content.data() + at, count, buffer);
    ++fake_system().blocks_read;
    // Stopping early through take still reports success.
    if (!take(context, buffer, count)) break;
  }
  return 1;
}

int read_file_ends(const std::u16string& path, std::size_t head_size, std::size_t tail_size, FileEnds* ends) {
  const auto found = fake_system().files.find(path);
  if (found == fake_system().files.end()) return 0;
  const std::string& content = found->second;
  ends->size = static_cast<std::int64_t>(content.size());
  ends->head = content.substr(0, head_size);
  // A file shorter than tail_size gives its whole content as the tail.
  ends->tail = content.substr(content.size() - std::min(content.size(), tail_size));
  return 1;
}

int read_file_range(const std::u16string& path, std::uint64_t offset, std::size_t count, std::string* out) {
  if (fake_system().range_reads_run_out_of_memory) throw std::bad_alloc();
  const auto found = fake_system().files.find(path);
  if (found == fake_system().files.end()) return 0;
  const std::string& content = found->second;
  *out = offset < content.size() ? content.substr(static_cast<std::size_t>(offset), count) : std::string();
  return 1;
}

int append_to_file(const std::u16string& path, std::uint64_t size, std::string_view bytes) {
  const auto found = fake_system().files.find(path);
  // The caller's size must equal the file's current length, so bytes are only added at the end it
  // knows; a mismatch changes nothing.
  if (found == fake_system().files.end() || found->second.size() != size) return 0;
  if (fake_system().append_fails) {
    // Part way, and not taken back where the append breaks the file.
    if (fake_system().append_breaks_file) found->second += bytes.substr(0, bytes.size() / 2);
    return 0;
  }
  found->second += bytes;
  return 1;
}

int move_into_place(const std::u16string& from, const std::u16string& to) {
  auto& files = fake_system().files;
  const auto found = files.find(from);
  if (found == files.end()) return 0;
  // Replaces any file already at the target.
  files[to] = found->second;
  files.erase(from);
  fake_system().moved.push_back(to);
  return 1;
}

int remove_file(const std::u16string& path) {
  // The removal is recorded even when no such file exists; the return value tells whether one did.
  fake_system().removed.push_back(path);
  return fake_system().files.erase(path) != 0 ? 1 : 0;
}

}  // namespace mirrorpdf
