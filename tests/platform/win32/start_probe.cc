// A program that starts as the tool does and then ends the way the given
// mode says: how it ends shows what the start-up did.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/win32/startup.h"

namespace {

using SetDllDirectoryCall = BOOL(WINAPI*)(LPCWSTR);
SetDllDirectoryCall system_set_dll_directory = nullptr;
std::string dll_directory_set = "none";

BOOL WINAPI record_dll_directory(LPCWSTR folder) {
  dll_directory_set = folder == nullptr ? "null" : folder[0] == L'\0' ? "empty" : "a folder";
  return system_set_dll_directory(folder);
}

// Puts record_dll_directory in the place of SetDllDirectoryW among this
// program's imports, which the start-up calls through.
bool record_dll_directory_calls() {
  auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const auto* imported = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(imported->Name), "SetDllDirectoryW") != 0) continue;
      DWORD protection = 0;
      if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection) == 0) return false;
      system_set_dll_directory = reinterpret_cast<SetDllDirectoryCall>(slot->u1.Function);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(&record_dll_directory);
      VirtualProtect(slot, sizeof *slot, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  // What the start-up sets the DLL directory to, which every program it
  // starts inherits.
  if (mode == L"dll-directory") {
    if (!record_dll_directory_calls()) return 3;
    mirrorpdf::harden_start();
    std::printf("%s", dll_directory_set.c_str());
    return 0;
  }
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
