// A program that starts as the tool does and then ends the way the given
// mode says: how it ends shows what the start-up did.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/win32/startup.h"

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode != L"load-planted-unhardened") mirrorpdf::harden_start();
  // A library by a name System32 lacks, planted beside the program: loaded
  // only by a search that still takes the program's folder.
  if (mode.starts_with(L"load-planted")) {
    std::printf("%d", LoadLibraryW(L"planted_library.dll") != nullptr ? 1 : 0);
    return 0;
  }
  if (mode == L"error-mode") std::printf("%x", static_cast<unsigned>(GetErrorMode()));
  if (mode == L"runtime-error-mode") std::printf("%d", _set_error_mode(_REPORT_ERRMODE));
  if (mode == L"terminate") std::terminate();
  if (mode == L"abort") std::abort();
  if (mode == L"throw") throw std::runtime_error("escaped");
  return mode == L"error-mode" || mode == L"runtime-error-mode" ? 0 : 7;
}
