#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "platform/files.h"
#include "platform/posix/read_at.h"
#include "platform/posix/utf8.h"

namespace mirrorpdf {

struct ListingRecord {
  ListingRecord* previous;
  ListingRecord* next;
  DIR* directory;
  std::string folder;   // with a trailing '/', for the kinds readdir leaves open
  std::string pattern;  // empty: every entry
  dirent* current;
};

struct ListingRegistry {
  std::recursive_mutex lock;
  ListingRecord* head = nullptr;
};

namespace {

// A static object rather than one made on first use: nothing is left on the
// heap at exit.
ListingRegistry the_registry;
ListingRegistry* const registry = &the_registry;

// Trailing separators removed, except from "/" itself.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void remove_record(ListingRecord* record) {
  const std::lock_guard<std::recursive_mutex> guard(registry->lock);
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else {
    registry->head = record->next;
  }
  if (record->next != nullptr) record->next->previous = record->previous;
}

int kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return ENTRY_FOLDER;
  if (S_ISREG(mode)) return ENTRY_FILE;
  return ENTRY_OTHER;
}

// Opens a regular file to read, or -1; its size goes to size where given.
// Never blocks: a FIFO put in a page's place would wait for a writer.
int open_regular(const std::u16string& path, off_t* size = nullptr) {
  const int file = open(to_system_bytes(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return -1;
  struct stat status;
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(file);
    return -1;
  }
  if (size != nullptr) *size = status.st_size;
  return file;
}

}  // namespace

int read_blocks(const std::u16string& path, unsigned char* buffer, std::size_t size, BlockTaker take,
                void* context) {
  const int file = open_regular(path);
  if (file < 0) return 0;
  int result = 0;
  for (;;) {
    const ssize_t got = read(file, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0 || !take(context, buffer, static_cast<std::size_t>(got))) {
      result = 1;
      break;
    }
  }
  close(file);
  return result;
}

int read_file_ends(const std::u16string& path, std::size_t head_size, std::size_t tail_size, FileEnds* ends) {
  // Made before the open, so memory that cannot be had leaves nothing open.
  std::string head(head_size, '\0');
  std::string tail(tail_size, '\0');
  off_t size = 0;
  const int file = open_regular(path, &size);
  if (file < 0) return 0;
  const off_t from = size > static_cast<off_t>(tail_size) ? size - static_cast<off_t>(tail_size) : 0;
  const ssize_t head_read = read_at(file, head.data(), head_size, 0);
  const ssize_t tail_read = read_at(file, tail.data(), static_cast<std::size_t>(size - from), from);
  close(file);
  if (head_read < 0 || tail_read < 0) return 0;
  head.resize(static_cast<std::size_t>(head_read));
  tail.resize(static_cast<std::size_t>(tail_read));
  ends->size = size;
  ends->head.swap(head);
  ends->tail.swap(tail);
  return 1;
}

int read_file_range(const std::u16string& path, std::uint64_t offset, std::size_t count, std::string* out) {
  std::string bytes(count, '\0');
  const int file = open_regular(path);
  if (file < 0) return 0;
  const ssize_t got = read_at(file, bytes.data(), count, static_cast<off_t>(offset));
  close(file);
  if (got < 0) return 0;
  bytes.resize(static_cast<std::size_t>(got));
  out->swap(bytes);
  return 1;
}

int append_to_file(const std::u16string& path, std::uint64_t size, std::string_view bytes) {
  const int file = open(to_system_bytes(path).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return 0;
  struct stat status;
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) != size) {
    close(file);
    return 0;
  }
  const off_t end = static_cast<off_t>(size);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        pwrite(file, bytes.data() + done, bytes.size() - done, end + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  // A disk that fills, or a quota, stops the write part way: what was
  // written is taken back, so the file is whole as it was.
  const bool whole = done == bytes.size();
  if (!whole && done > 0) ftruncate(file, end);
  close(file);
  return whole ? 1 : 0;
}

int move_into_place(const std::u16string& from, const std::u16string& to) {
  const std::string from_bytes = to_system_bytes(from);
  const std::string to_bytes = to_system_bytes(to);
  const std::size_t slash = to_bytes.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to_bytes.substr(0, slash);
  // A file whose content cannot be made to last is not put in place of one
  // that does.
  const int file = open(from_bytes.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return 0;
  const bool flushed = fsync(file) == 0;
  close(file);
  if (!flushed || rename(from_bytes.c_str(), to_bytes.c_str()) != 0) return 0;
  // The new name lasts once its folder is on the disk too; the content is
  // in place whether or not that can be made sure of.
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return 1;
}

int remove_file(const std::u16string& path) { return unlink(to_system_bytes(path).c_str()) == 0 ? 1 : 0; }

std::int64_t path_size(const std::u16string& path) {
  if (path.empty()) return PATH_MISSING;
  struct stat status;
  if (stat(without_trailing_slashes(to_system_bytes(path)).c_str(), &status) != 0) return PATH_MISSING;
  if (S_ISDIR(status.st_mode)) return PATH_IS_FOLDER;
  if (S_ISREG(status.st_mode)) return status.st_size;
  return PATH_MISSING;
}

int make_folder(const std::u16string& path) {
  const std::string bytes = without_trailing_slashes(to_system_bytes(path));
  if (bytes.empty()) return 0;
  return mkdir(bytes.c_str(), 0777) == 0 ? 1 : 0;
}

ListingHandle open_listing(const std::u16string& folder, const std::u16string& pattern) {
  auto* record = new (std::nothrow) ListingRecord{};
  if (record == nullptr) return nullptr;
  // Memory that cannot be had fails the listing, as a folder that cannot be
  // read does.
  bool ready = false;
  try {
    record->folder = to_system_bytes(folder);
    if (!pattern.empty() && pattern != u"*.*" && pattern != u"*") record->pattern = to_system_bytes(pattern);
    if (!record->folder.empty() && record->folder.back() != '/') record->folder += '/';
    record->directory = opendir(record->folder.empty() ? "." : record->folder.c_str());
    ready = record->directory != nullptr;
  } catch (const std::bad_alloc&) {
  }
  if (!ready) {
    delete record;
    return nullptr;
  }

  const std::lock_guard<std::recursive_mutex> guard(registry->lock);
  record->next = registry->head;
  if (registry->head != nullptr) registry->head->previous = record;
  registry->head = record;
  return record;
}

int next_entry(ListingHandle handle) {
  if (handle == nullptr) return 0;
  while ((handle->current = readdir(handle->directory)) != nullptr) {
    if (handle->pattern.empty() || fnmatch(handle->pattern.c_str(), handle->current->d_name, 0) == 0)
      return 1;
  }
  return 0;
}

std::u16string entry_name(ListingHandle handle) {
  if (handle == nullptr || handle->current == nullptr) return {};
  return from_system_bytes(handle->current->d_name);
}

int entry_kind(ListingHandle handle) {
  if (handle == nullptr || handle->current == nullptr) return 0;
  switch (handle->current->d_type) {
    case DT_DIR:
      return ENTRY_FOLDER;
    case DT_REG:
      return ENTRY_FILE;
    case DT_UNKNOWN:
    case DT_LNK:
      // Follow links, so a link to a folder is a folder.
      return entry_kind_now(handle);
    default:
      return ENTRY_OTHER;
  }
}

int entry_kind_now(ListingHandle handle) {
  if (handle == nullptr || handle->current == nullptr) return 0;
  struct stat status;
  const std::string full = handle->folder + handle->current->d_name;
  return stat(full.c_str(), &status) == 0 ? kind_of_mode(status.st_mode) : ENTRY_OTHER;
}

void close_listing(ListingHandle handle) {
  if (handle == nullptr) return;
  remove_record(handle);
  closedir(handle->directory);
  delete handle;
}

void close_all_listings() {
  const std::lock_guard<std::recursive_mutex> guard(registry->lock);
  while (registry->head != nullptr) close_listing(registry->head);
}

int folder_identity(const std::u16string& folder, FolderIdentity* identity) {
  const std::string path = to_system_bytes(folder);
  const char* name = path.empty() ? "." : path.c_str();
  struct stat status;
  if (lstat(name, &status) == 0) identity->link = S_ISLNK(status.st_mode);
  if (stat(name, &status) != 0 || !S_ISDIR(status.st_mode)) return 0;
  identity->volume = static_cast<std::uint64_t>(status.st_dev);
  identity->file_low = static_cast<std::uint64_t>(status.st_ino);
  identity->file_high = 0;
  return 1;
}

}  // namespace mirrorpdf
