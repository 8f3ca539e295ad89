/*
 * Lets Windows calls read or write a u16string's own UTF-16 storage as wchar_t, and copies a
 * terminated wide text back into a u16string.
 */
#include "platform/win32/wide.h"

namespace mirrorpdf {

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Writes through this pointer change the string itself, so its length must be set before the call.
wchar_t* wide(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }

std::u16string text_from(const wchar_t* text) {
  // Copies up to the first null character; a null pointer is not handled here.
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

}  // namespace mirrorpdf
