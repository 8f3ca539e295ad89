#include <windows.h>
// After windows.h, whose types they use.
#include <objbase.h>
#include <shellapi.h>

#include <new>

#include "platform/launcher.h"
#include "platform/win32/extended_path.h"
#include "platform/win32/handed_paths_rules.h"
#include "platform/win32/shell_fallback.h"
#include "platform/win32/short_form.h"
#include "platform/win32/watch.h"
#include "platform/win32/wide.h"

namespace mirrorpdf {

namespace {

// The program's own folder, for the shell to start it in: the text up to and
// including its last '\' (an opening quote is not part of it). Empty without
// one.
std::u16string folder_of_program(const std::u16string& program) {
  const std::size_t start = !program.empty() && program[0] == u'"' ? 1 : 0;
  for (std::size_t at = program.size(); at-- > 1;) {
    if (program[at] == u'\\') return program.substr(start, at + 1 - start);
  }
  return {};
}

// Quoted, so a path with spaces is not split into a shorter program and
// arguments.
std::u16string command_line_for(const std::u16string& program, const std::u16string& parameters) {
  std::u16string command_line;
  command_line.reserve(program.size() + parameters.size() + 4);
  if (program[0] == u'"') {
    command_line = program;
  } else {
    command_line += u'"';
    command_line += program;
    command_line += u'"';
  }
  if (!parameters.empty()) {
    command_line += u' ';
    command_line += parameters;
  }
  return command_line;
}

}  // namespace

int start_program(const std::u16string& program, const std::u16string& parameters,
                  const std::u16string& working_folder, LaunchFlags flags,
                  std::chrono::milliseconds stall_limit) {
  const bool hide = (flags & LAUNCH_HIDE) != 0;
  const bool wait = (flags & LAUNCH_WAIT) != 0;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // No busy pointer on the user's desktop after each of the run's starts.
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
  startup.wShowWindow = static_cast<WORD>(hide ? SW_HIDE : SW_SHOWNORMAL);
  // Started suspended when waited for, so it is in its job before it can
  // start anything that would escape it.
  const DWORD creation =
      NORMAL_PRIORITY_CLASS | (hide ? CREATE_NEW_CONSOLE : 0) | (wait ? CREATE_SUSPENDED : 0);

  const wchar_t* folder = working_folder.empty() ? nullptr : wide(working_folder);
  PROCESS_INFORMATION process{};
  // The system starts no program by a plain path past MAX_PATH (a tool
  // folder past about 240 characters), and the program reads its own name
  // through the code page: such a program is started by its 8.3 form, which
  // is also named as the program, so the system need not take it from the
  // command line.
  const bool carried = carried_by_code_page(program);
  const std::u16string to_start = program_to_start(
      program, carried, starts_by_short_form(program, carried) ? short_form_of(program) : std::u16string());
  const bool by_short_form = to_start != program;
  std::u16string command_line = command_line_for(to_start, parameters);
  const BOOL created = CreateProcessW(by_short_form ? wide(to_start) : nullptr, wide(command_line), nullptr,
                                      nullptr, FALSE, creation, nullptr, folder, &startup, &process);
  const DWORD error = created != 0 ? 0 : GetLastError();
  if (created != 0) {
    const int result = wait ? run_in_job(process, stall_limit) : 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
  }

  // Not a program the system starts by itself: the shell may know how to
  // open it.
  if (!shell_may_start(error)) return 0;
  const std::u16string shell_folder = working_folder.empty() ? folder_of_program(program) : working_folder;
  SHELLEXECUTEINFOW shell{};
  shell.cbSize = sizeof shell;
  // No security warning for a converter that was downloaded. The shell has
  // no counterpart of STARTF_FORCEOFFFEEDBACK (SEE_MASK_FLAG_NO_UI only
  // keeps error boxes away): the busy pointer may show after its starts.
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;
  shell.lpFile = wide(program);
  shell.lpParameters = wide(parameters);
  shell.lpDirectory = shell_folder.empty() ? nullptr : wide(shell_folder);
  shell.nShow = startup.wShowWindow;
  // The shell may hand the file to an extension that needs COM on this
  // thread, and asks for it to be set up first.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const BOOL started = ShellExecuteExW(&shell);
  if (SUCCEEDED(com)) CoUninitialize();
  if (started == 0) return 0;
  // The shell may have handed the file to a program already running.
  if (shell.hProcess == nullptr) return 1;
  const int result = wait ? wait_watching_alone(shell.hProcess, stall_limit) : 1;
  CloseHandle(shell.hProcess);
  return result;
}

std::u16string quote_argument(std::u16string_view argument) {
  // No Windows name holds a double quote, so nothing inside needs escaping.
  std::u16string quoted;
  quoted.reserve(argument.size() + 2);
  quoted += u'"';
  quoted += argument;
  quoted += u'"';
  return quoted;
}

}  // namespace mirrorpdf
