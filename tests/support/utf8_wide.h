// UTF-8 and Windows wide text, both ways: how the Windows stand-in
// converters read their environment and write their logs.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace mirrorpdf::testing {

inline std::string utf8_of_wide(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  if (!out.empty()) out.pop_back();
  return out;
}

inline std::wstring wide_of_utf8(const char* text) {
  if (text == nullptr) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace mirrorpdf::testing
#endif
