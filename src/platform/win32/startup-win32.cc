#include "platform/win32/startup.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <exception>

namespace mirrorpdf {

namespace {

// The tool's promise holds to the last: nothing shown, nothing printed,
// status 0.
[[noreturn]] void end_quietly() { ExitProcess(0); }
void end_quietly_on_signal(int) { ExitProcess(0); }

using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);

}  // namespace

void harden_start() {
  // msvcrt's abort and _amsg_exit show a message box in a windowed program
  // before anything of ours runs; written to the (absent) error stream
  // instead.
  _set_error_mode(_OUT_TO_STDERR);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

  // Windows 8, and Windows 7 and Vista with KB2533623, have the stricter
  // search. Asked for by name: a direct import would keep the exe from
  // starting on a system without it.
  if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
    const FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (found != nullptr) {
      const auto restrict_search =
          reinterpret_cast<SetDefaultDllDirectoriesCall>(reinterpret_cast<void (*)()>(found));
      restrict_search(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
  }
  // The current folder out of the search: of the tool's own where the
  // stricter one is missing (its own folder stays first there), and always
  // of the converter's, which inherits the DLL directory but not the
  // stricter search. The task starts the tool in its own folder, whose DLLs
  // would otherwise reach the converter.
  SetDllDirectoryW(L"");

  std::set_terminate(end_quietly);
  std::signal(SIGABRT, end_quietly_on_signal);
}

}  // namespace mirrorpdf
