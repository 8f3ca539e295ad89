// Text crosses into the Windows functions here and nowhere else: char16_t
// and wchar_t are both UTF-16 code units on Windows, so the same storage is
// read under the other name.
#pragma once

#include <string>

namespace mirrorpdf {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

// The text as the Windows functions take it: terminated, for reading; its
// own storage, for a function to write into.
const wchar_t* wide(const std::u16string& text);
wchar_t* wide(std::u16string& text);
// A terminated text a Windows function gave.
std::u16string text_from(const wchar_t* text);

}  // namespace mirrorpdf
