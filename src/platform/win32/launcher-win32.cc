#include <windows.h>
// After windows.h, whose types they use.
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <new>

#include "platform/launcher.h"
#include "platform/stall.h"
#include "platform/win32/extended_path.h"
#include "platform/win32/handed_path.h"
#include "platform/win32/shell_fallback.h"
#include "platform/win32/short_form.h"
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

// The processor time of the job (every process that was ever in it), or of
// the process alone without one; in 100 ns units.
CpuReading read_processor_time(HANDLE process, HANDLE job) {
  const std::chrono::milliseconds at(GetTickCount64());
  if (job != nullptr) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                  nullptr) == 0)
      return {false, 0, at};
    return {
        true,
        static_cast<std::uint64_t>(accounting.TotalUserTime.QuadPart + accounting.TotalKernelTime.QuadPart),
        at};
  }
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) return {false, 0, at};
  const auto count = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return {true, count(kernel) + count(user), at};
}

// Ends the process, with everything in its job, and waits until they are
// gone, so the next program never runs beside them.
void end_watched(HANDLE process, HANDLE job) {
  if (job == nullptr || TerminateJobObject(job, 1) == 0) TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  for (int round = 0; job != nullptr && round < 200; ++round) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                  nullptr) == 0 ||
        accounting.ActiveProcesses == 0)
      break;
    Sleep(10);
  }
}

// Waits for the process to end; reads its processor time at every interval
// and ends it once it has stood still for the limit. The wait returns the
// moment the process ends.
void wait_watching(HANDLE process, HANDLE job, std::chrono::milliseconds limit) {
  const DWORD interval = static_cast<DWORD>(reading_interval(limit).count());
  StallWatch watch;
  while (WaitForSingleObject(process, interval) == WAIT_TIMEOUT) {
    if (stalled(watch, read_processor_time(process, job), limit)) {
      end_watched(process, job);
      break;
    }
  }
}

void wait_and_close(HANDLE process, LaunchFlags flags, std::chrono::milliseconds limit) {
  if ((flags & LAUNCH_WAIT) != 0) wait_watching(process, nullptr, limit);
  CloseHandle(process);
}

// A job for a program to be waited for: its processor time is the job's, and
// ending the job ends everything the program started. Closing the last
// handle ends whatever is still in it, so no program outlives the tool, even
// a tool that is itself ended. 0 when none can be made.
HANDLE make_job() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Puts the suspended process into a job of its own, lets it run and waits
// for it. Where the tool itself runs in a job that allows no other (Windows
// 7 and older), the process is watched alone: what it starts then escapes
// the watch.
void start_in_job(const PROCESS_INFORMATION& process, std::chrono::milliseconds stall_limit) {
  HANDLE job = make_job();
  if (job != nullptr && AssignProcessToJobObject(job, process.hProcess) == 0) {
    CloseHandle(job);
    job = nullptr;
  }
  // A process that cannot be let run would only stand still until the limit.
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    end_watched(process.hProcess, job);
  } else {
    wait_watching(process.hProcess, job, stall_limit);
  }
  if (job != nullptr) CloseHandle(job);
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

int launch(const std::u16string& program, const std::u16string& parameters,
           const std::u16string& working_folder, LaunchFlags flags, std::chrono::milliseconds stall_limit) {
  const bool hide = (flags & LAUNCH_HIDE) != 0;
  const bool wait = (flags & LAUNCH_WAIT) != 0;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(hide ? SW_HIDE : SW_SHOWNORMAL);
  // Started suspended when waited for, so it is in its job before it can
  // start anything that would escape it.
  const DWORD creation =
      NORMAL_PRIORITY_CLASS | (hide ? CREATE_NEW_CONSOLE : 0) | (wait ? CREATE_SUSPENDED : 0);

  const wchar_t* folder = working_folder.empty() ? nullptr : wide(working_folder);
  PROCESS_INFORMATION process{};
  // The system starts no program by a plain path past MAX_PATH (a tool
  // folder past about 240 characters): such a program is started by its
  // 8.3 form, which is also named as the program, so the system need not
  // take it from the command line.
  const std::u16string to_start = program_to_start(
      program, program.size() > PLAIN_PATH_LIMIT ? short_form_of(program) : std::u16string());
  const bool by_short_form = to_start != program;
  std::u16string command_line = command_line_for(to_start, parameters);
  const BOOL created = CreateProcessW(by_short_form ? wide(to_start) : nullptr, wide(command_line), nullptr,
                                      nullptr, FALSE, creation, nullptr, folder, &startup, &process);
  const DWORD error = created != 0 ? 0 : GetLastError();
  if (created != 0) {
    if (wait) start_in_job(process, stall_limit);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
  }

  // Not a program the system starts by itself: the shell may know how to
  // open it.
  if (!shell_may_start(error)) return 0;
  const std::u16string shell_folder = working_folder.empty() ? folder_of_program(program) : working_folder;
  SHELLEXECUTEINFOW shell{};
  shell.cbSize = sizeof shell;
  // No security warning for a converter that was downloaded.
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
  if (shell.hProcess != nullptr) wait_and_close(shell.hProcess, flags, stall_limit);
  return 1;
}

}  // namespace

int launch_program(const std::u16string& program, const std::u16string& parameters,
                   const std::u16string& working_folder, LaunchFlags flags,
                   std::chrono::milliseconds stall_limit) {
  // Nothing to start; an empty name is not handed to the shell either,
  // which would open something of its own choosing, or nothing.
  if (program.empty()) return 0;
  // A command line that cannot be built starts nothing.
  try {
    return launch(program, parameters, working_folder, flags, stall_limit);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace mirrorpdf
