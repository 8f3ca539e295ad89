#include "platform/win32/short_form.h"

#include <windows.h>

#include "platform/win32/extended_path.h"
#include "platform/win32/handed_paths_rules.h"
#include "platform/win32/wide.h"

namespace mirrorpdf {

std::u16string short_form_of(const std::u16string& path) {
  const std::u16string asked = literal_path(path);
  DWORD room = MAX_PATH;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::u16string answer(room, u'\0');
    const DWORD length = GetShortPathNameW(wide(asked), wide(answer), room);
    if (length == 0) return {};
    if (length < room) {
      answer.resize(length);
      return plain_form(answer);
    }
    room = length;  // what it needs, its terminator included
  }
  return {};
}

bool carried_by_code_page(const std::u16string& path) {
  if (path.empty()) return true;
  // A letter the code page lacks comes back as '?' or as a best-fit
  // look-alike. A conversion that fails gives nothing, or leaves zeros,
  // and no path is either.
  const UINT code_page = GetACP();
  const int units = static_cast<int>(path.size());
  std::string narrow(static_cast<std::size_t>(
                         WideCharToMultiByte(code_page, 0, wide(path), units, nullptr, 0, nullptr, nullptr)),
                     '\0');
  const int bytes = static_cast<int>(narrow.size());
  WideCharToMultiByte(code_page, 0, wide(path), units, narrow.data(), bytes, nullptr, nullptr);
  std::u16string back(
      static_cast<std::size_t>(MultiByteToWideChar(code_page, 0, narrow.data(), bytes, nullptr, 0)), u'\0');
  MultiByteToWideChar(code_page, 0, narrow.data(), bytes, wide(back), static_cast<int>(back.size()));
  return back == path;
}

}  // namespace mirrorpdf
