#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/win32/extended_path.h"
#include "platform/win32/folder_id.h"
#include "platform/win32/wide.h"

namespace mirrorpdf {

struct ListingRecord {
  ListingRecord* previous;
  ListingRecord* next;
  HANDLE find;  // INVALID_HANDLE_VALUE when the folder matched nothing
  int first_handed_out;
  WIN32_FIND_DATAW current;
};

struct ListingRegistry {
  bool made;
  CRITICAL_SECTION lock;
  ListingRecord* head;
};

namespace {

// A static object rather than one made on first use: nothing is left on the
// heap at exit. Its lock is initialised on the first open_listing.
ListingRegistry the_registry;
ListingRegistry* const registry = &the_registry;

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// Every path reaches a file function through here, in the form in which
// each name is the one the listing gave, at any length.
std::u16string for_system(const std::u16string& path) { return literal_path(path); }

// A root holds no name to rewrite; the drive type is asked in the plain form
// while that is short enough.
std::int64_t folder_if_drive(const std::u16string& root) {
  return GetDriveTypeW(wide(extended_path(root, PLAIN_PATH_LIMIT))) > DRIVE_NO_ROOT_DIR ? PATH_IS_FOLDER
                                                                                        : PATH_MISSING;
}

// The last name of a path as the system resolved it: after its last
// separator, or after a drive's colon.
std::u16string_view last_name(std::u16string_view path) {
  const std::size_t separator = path.find_last_of(u"\\/");
  if (separator != std::u16string_view::npos) return path.substr(separator + 1);
  return path.size() >= 2 && path[1] == u':' ? path.substr(2) : path;
}

// True when the search found the entry under a name of its own other than
// the one asked for: the 8.3 short name matches as well (ABCDEF~1 finds
// abcdefghij). Wildcards, and "." or "..", name no one entry.
bool found_under_other_name(std::u16string_view asked, const WIN32_FIND_DATAW& found) {
  const std::u16string_view name = last_name(asked);
  if (name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"*?<>\"") != std::u16string_view::npos)
    return false;
  const std::u16string wanted(name);
  const std::u16string own = text_from(found.cFileName);
  return CompareStringOrdinal(wide(wanted), static_cast<int>(wanted.size()), wide(own),
                              static_cast<int>(own.size()), TRUE) != CSTR_EQUAL;
}

void enter_record(ListingRecord* record) {
  EnterCriticalSection(&registry->lock);
  record->next = registry->head;
  if (registry->head != nullptr) registry->head->previous = record;
  registry->head = record;
  LeaveCriticalSection(&registry->lock);
}

void remove_record(ListingRecord* record) {
  EnterCriticalSection(&registry->lock);
  if (record->previous != nullptr) {
    record->previous->next = record->next;
  } else {
    registry->head = record->next;
  }
  if (record->next != nullptr) record->next->previous = record->previous;
  LeaveCriticalSection(&registry->lock);
}

// Opens a file to read, whoever else has it open, or INVALID_HANDLE_VALUE.
// Only a file on a disk: a device name must not be read from.
HANDLE open_to_read(const std::u16string& path, DWORD flags) {
  const HANDLE file = CreateFileW(wide(for_system(path)), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// Up to size bytes at offset: the count read (less only at the end), or -1.
std::int64_t read_at(HANDLE file, char* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 20));
    if (ReadFile(file, buffer + done, wanted, &got, &at) == 0)
      return GetLastError() == ERROR_HANDLE_EOF ? static_cast<std::int64_t>(done) : -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

// A virus scanner or the search indexer may hold a file that was just closed
// for a moment; what they cause is worth waiting about a second for.
bool held_for_a_moment(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}
constexpr int MOMENT_TRIES = 20;
constexpr DWORD MOMENT_PAUSE_MS = 50;

}  // namespace

int read_blocks(const std::u16string& path, unsigned char* buffer, std::size_t size, BlockTaker take,
                void* context) {
  const HANDLE file = open_to_read(path, FILE_FLAG_SEQUENTIAL_SCAN);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const DWORD block = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
  int result = 0;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file, buffer, block, &got, nullptr) == 0) break;
    if (got == 0 || !take(context, buffer, got)) {
      result = 1;
      break;
    }
  }
  CloseHandle(file);
  return result;
}

int read_file_ends(const std::u16string& path, std::size_t head_size, std::size_t tail_size, FileEnds* ends) {
  // Made before the open, so memory that cannot be had leaves nothing open.
  std::string head(head_size, '\0');
  std::string tail(tail_size, '\0');
  const HANDLE file = open_to_read(path, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  int result = 0;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) != 0) {
    const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
    const std::uint64_t from = total > tail_size ? total - tail_size : 0;
    const std::int64_t head_read = read_at(file, head.data(), head_size, 0);
    const std::int64_t tail_read = read_at(file, tail.data(), static_cast<std::size_t>(total - from), from);
    if (head_read >= 0 && tail_read >= 0) {
      head.resize(static_cast<std::size_t>(head_read));
      tail.resize(static_cast<std::size_t>(tail_read));
      ends->size = static_cast<std::int64_t>(total);
      ends->head.swap(head);
      ends->tail.swap(tail);
      result = 1;
    }
  }
  CloseHandle(file);
  return result;
}

int read_file_range(const std::u16string& path, std::uint64_t offset, std::size_t count, std::string* out) {
  std::string bytes(count, '\0');
  const HANDLE file = open_to_read(path, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const std::int64_t got = read_at(file, bytes.data(), count, offset);
  CloseHandle(file);
  if (got < 0) return 0;
  bytes.resize(static_cast<std::size_t>(got));
  out->swap(bytes);
  return 1;
}

int append_to_file(const std::u16string& path, std::uint64_t size, std::string_view bytes) {
  const std::u16string system_path = for_system(path);
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0;; ++attempt) {
    file = CreateFileW(wide(system_path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    if (!held_for_a_moment(GetLastError()) || attempt + 1 == MOMENT_TRIES) return 0;
    Sleep(MOMENT_PAUSE_MS);
  }
  LARGE_INTEGER now{};
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileSizeEx(file, &now) == 0 ||
      static_cast<std::uint64_t>(now.QuadPart) != size) {
    CloseHandle(file);
    return 0;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(size + done);
    at.OffsetHigh = static_cast<DWORD>((size + done) >> 32);
    DWORD put = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (WriteFile(file, bytes.data() + done, wanted, &put, &at) == 0 || put == 0) break;
    done += put;
  }
  // A disk that fills, or a quota, stops the write part way: what was
  // written is taken back, so the file is whole as it was.
  const bool whole = done == bytes.size();
  if (!whole && done > 0) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0) SetEndOfFile(file);
  }
  CloseHandle(file);
  return whole ? 1 : 0;
}

int move_into_place(const std::u16string& from, const std::u16string& to) {
  const std::u16string from_path = for_system(from);
  const std::u16string to_path = for_system(to);
  bool flushed = false;
  for (int attempt = 0;; ++attempt) {
    if (!flushed) {
      // NTFS journals names, not contents: without the flush a power cut
      // could leave the new name on an empty file.
      const HANDLE file =
          CreateFileW(wide(from_path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        flushed = FlushFileBuffers(file) != 0;
        CloseHandle(file);
        if (!flushed) return 0;
      }
    }
    if (flushed && MoveFileExW(wide(from_path), wide(to_path), MOVEFILE_REPLACE_EXISTING) != 0) return 1;
    // A reader holding the old file open without sharing keeps it for as long
    // as it likes; that too ends here, after the moment.
    if (!held_for_a_moment(GetLastError()) || attempt + 1 == MOMENT_TRIES) return 0;
    Sleep(MOMENT_PAUSE_MS);
  }
}

int remove_file(const std::u16string& path) {
  const std::u16string system_path = for_system(path);
  // DeleteFileW already opens the file for deletion with every sharing and
  // marks it deleted; what stops it is a holder that shares no deletion,
  // which a scanner is only for a moment.
  for (int attempt = 0;; ++attempt) {
    if (DeleteFileW(wide(system_path)) != 0) return 1;
    if (!held_for_a_moment(GetLastError()) || attempt + 1 == MOMENT_TRIES) return 0;
    Sleep(MOMENT_PAUSE_MS);
  }
}

std::int64_t path_size(const std::u16string& path) {
  if (path.empty()) return PATH_MISSING;
  std::u16string buffer = path;

  // A drive root, which the search cannot find: every text of two or three
  // characters with ':' second is answered by the drive type alone.
  if (buffer.size() >= 2 && buffer.size() <= 3 && buffer[1] == u':') {
    if (buffer.size() == 2) buffer += u'\\';
    return folder_if_drive(buffer);
  }

  while (!buffer.empty() && is_separator(buffer.back())) buffer.pop_back();

  // Wildcards stay: the answer is then the first entry that matches.
  WIN32_FIND_DATAW found;
  const std::u16string asked = for_system(buffer);
  const HANDLE search = FindFirstFileW(wide(asked), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    // The search also takes "x." for "x": only a name that opens counts.
    if (found_under_other_name(asked, found))
      return GetFileAttributesW(wide(asked)) != INVALID_FILE_ATTRIBUTES ? PATH_OTHER_NAME : PATH_MISSING;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PATH_IS_FOLDER;
    return static_cast<std::int64_t>((std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
  }

  // Share roots and long-form drive roots, which the search does not find
  // either. A root is only a root with its separator, which the trimming
  // took away, so it is asked about again with one.
  const std::u16string_view start = std::u16string_view(buffer).substr(0, 2);
  if (start == u"\\\\" || start == u"//" || start == u"..") {
    const std::u16string root = buffer + u'\\';
    DWORD attributes = GetFileAttributesW(wide(for_system(buffer)));
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = GetFileAttributesW(wide(for_system(root)));
    if (attributes != INVALID_FILE_ATTRIBUTES)
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PATH_IS_FOLDER : PATH_MISSING;
    return folder_if_drive(root);
  }
  return PATH_MISSING;
}

int make_folder(const std::u16string& path) {
  // Trailing spaces are part of the name, as the listing gave it.
  const std::size_t last = path.find_last_not_of(u"\\/");
  if (last == std::u16string::npos) return 0;
  return CreateDirectoryW(wide(for_system(path.substr(0, last + 1))), nullptr) != 0 ? 1 : 0;
}

ListingHandle open_listing(const std::u16string& folder, const std::u16string& pattern) {
  if (!registry->made) {
    InitializeCriticalSection(&registry->lock);
    registry->made = true;
  }
  auto* record = new (std::nothrow) ListingRecord{};
  if (record == nullptr) return nullptr;

  // Memory that cannot be had fails the listing, as a folder that cannot be
  // read does.
  std::u16string search;
  try {
    search = folder;
    if (!search.empty() && !is_separator(search.back())) search += u'\\';
    search += pattern.empty() ? u"*.*" : pattern;
    search = for_system(search);
  } catch (const std::bad_alloc&) {
    delete record;
    return nullptr;
  }

  // Nothing between the search and GetLastError may touch the error code.
  record->find = FindFirstFileW(wide(search), &record->current);
  bool opened = true;
  if (record->find != INVALID_HANDLE_VALUE) {
    record->first_handed_out = 0;
  } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
    record->first_handed_out = 1;  // a folder whose pattern matches nothing
  } else {
    opened = false;  // no such folder, or not a folder
  }
  if (!opened) {
    delete record;
    return nullptr;
  }
  // Registered only once whole, so a close_all_listings on another thread
  // never meets a record still being opened.
  enter_record(record);
  return record;
}

int next_entry(ListingHandle handle) {
  if (handle == nullptr || handle->find == INVALID_HANDLE_VALUE) return 0;
  if (handle->first_handed_out == 0) {
    handle->first_handed_out = 1;
    return 1;
  }
  return FindNextFileW(handle->find, &handle->current) != 0 ? 1 : 0;
}

std::u16string entry_name(ListingHandle handle) {
  if (handle == nullptr) return {};
  return text_from(handle->current.cFileName);
}

int entry_kind(ListingHandle handle) {
  if (handle == nullptr) return 0;
  return (handle->current.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENTRY_FOLDER : ENTRY_FILE;
}

int entry_kind_now(ListingHandle handle) { return entry_kind(handle); }

void close_listing(ListingHandle handle) {
  if (handle == nullptr) return;
  if (handle->find != INVALID_HANDLE_VALUE) FindClose(handle->find);
  remove_record(handle);
  delete handle;
}

void close_all_listings() {
  if (!registry->made) return;
  // The lock is taken again inside close_listing by this same thread.
  EnterCriticalSection(&registry->lock);
  while (registry->head != nullptr) close_listing(registry->head);
  LeaveCriticalSection(&registry->lock);
}

int folder_identity(const std::u16string& folder, FolderIdentity* identity) {
  const std::u16string path = for_system(folder.empty() ? u"." : folder);
  // The entry's own attributes: the handle below sees what a link or
  // junction names, not the link. Attributes that cannot be read do not
  // show a plain folder.
  const DWORD own = GetFileAttributesW(wide(path));
  const bool link = own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0;

  // Backup semantics open a folder; a link or junction is followed to what it
  // names. No access rights are needed to read the identity.
  const HANDLE file = CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FolderIdAnswers answers{};
  FILE_ID_INFO id{};
  // Refused before Windows 8: the 64-bit index is all there is then.
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
    answers.id_128_answered = true;
    answers.volume_64 = id.VolumeSerialNumber;
    static_assert(sizeof answers.id_128 == sizeof id.FileId.Identifier);
    std::memcpy(answers.id_128, id.FileId.Identifier, sizeof answers.id_128);
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool read = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!read || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return 0;
  answers.volume_32 = information.dwVolumeSerialNumber;
  answers.index_64 = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  *identity = identity_from(answers);
  identity->link = link;
  return 1;
}

}  // namespace mirrorpdf
