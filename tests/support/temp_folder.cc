#include "support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mirrorpdf::testing {

#ifdef _WIN32
namespace {

// Removes everything below folder (a "\\?\" path) with each name taken as
// listed: names the plain form rewrites (trailing dots or spaces, devices
// such as aux) would otherwise stay, or lead the removal elsewhere. Links
// are removed, never what they name.
void remove_literally(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) remove_literally(path);
      RemoveDirectoryW(path.c_str());
    } else {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

}  // namespace
#endif

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    root = std::filesystem::temp_directory_path() /
           ("mirrorpdf-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(root)) break;
  }
}

TempFolder::~TempFolder() {
#ifdef _WIN32
  remove_literally(L"\\\\?\\" + std::filesystem::absolute(root).make_preferred().wstring());
#endif
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable first. A
  // failed step ends the walk: the iterator would not move on from it.
  std::error_code walk;
  for (auto it = std::filesystem::recursive_directory_iterator(root, walk);
       !walk && it != std::filesystem::recursive_directory_iterator(); it.increment(walk)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(root, ignored);
}

std::u16string text_of(const std::filesystem::path& path) { return path.u16string(); }

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace mirrorpdf::testing
