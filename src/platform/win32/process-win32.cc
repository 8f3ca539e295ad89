#include <windows.h>

#include "platform/process.h"
#include "platform/win32/handed_paths_rules.h"
#include "platform/win32/wide.h"

namespace mirrorpdf {

std::u16string own_program_path() {
  const HMODULE self = GetModuleHandleW(nullptr);
  // Read whole, however long: a cut path would name another folder. A full
  // buffer means the path may have been cut, so it is asked again with more
  // room; no path is longer than 32767 characters.
  for (DWORD room = MAX_PATH; room <= 65536; room *= 2) {
    std::u16string path(room, u'\0');
    const DWORD length = GetModuleFileNameW(self, wide(path), room);
    if (length == 0) return {};
    if (length < room) {
      path.resize(length);
      // Started by its extended form, the tool is answered in it.
      return own_path_to_hand(path);
    }
  }
  return {};
}

void keep_system_awake() {
  // Processor and disk activity do not count as use: without this an
  // unattended run stops at the power plan's idle timeout.
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

void end_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace mirrorpdf
