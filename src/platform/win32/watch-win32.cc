#include "platform/win32/watch.h"

#include <cstdint>

#include "platform/launcher.h"
#include "platform/stall.h"

namespace mirrorpdf {

namespace {

// The clock the readings are timed by. GetTickCount64 counts the time the
// machine sleeps, after which a converter that did nothing only because
// everything slept would be ended at the first reading; the unbiased
// interrupt time stops during sleep. Windows 7 and later, so asked for by
// name: a direct import would keep the tool from starting on Vista.
UnbiasedTimeCall unbiased_clock() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  const FARPROC found = GetProcAddress(kernel, "QueryUnbiasedInterruptTime");
  return found == nullptr ? nullptr : reinterpret_cast<UnbiasedTimeCall>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

std::chrono::milliseconds reading_time(UnbiasedTimeCall unbiased) {
  ULONGLONG time = 0;  // in 100 ns units
  if (unbiased != nullptr && unbiased(&time) != 0) return std::chrono::milliseconds(time / 10000);
  return std::chrono::milliseconds(GetTickCount64());
}

CpuReading read_processor_time(HANDLE process, HANDLE job, std::chrono::milliseconds at) {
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

bool end_watched(HANDLE process, HANDLE job, std::chrono::milliseconds bound) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  if (job == nullptr || TerminateJobObject(job, 1) == 0) TerminateProcess(process, 1);
  if (WaitForSingleObject(process, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) return false;
  while (job != nullptr) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    // A job that cannot be asked is taken at its word that it was ended.
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                  nullptr) == 0 ||
        accounting.ActiveProcesses == 0)
      return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

namespace {

// Waits for the process to end; reads its processor time at every interval
// and ends it once it has stood still for the limit. The wait returns the
// moment the process ends.
int wait_watching(HANDLE process, HANDLE job, std::chrono::milliseconds limit) {
  const DWORD interval = static_cast<DWORD>(reading_interval(limit).count());
  const UnbiasedTimeCall unbiased = unbiased_clock();
  StallWatch watch;
  while (WaitForSingleObject(process, interval) == WAIT_TIMEOUT) {
    if (stalled(watch, read_processor_time(process, job, reading_time(unbiased)), limit))
      return end_watched(process, job, ending_wait(limit)) ? 1 : LAUNCH_NOT_ENDED;
  }
  return 1;
}

// A job for a program to be waited for: its processor time is the job's, and
// ending the job ends everything the program started. Closing the last
// handle ends whatever is still in it, so no program outlives the tool, even
// a tool that is itself ended. A crash in it ends it at once, even where the
// converter set an error mode of its own: Windows Error Reporting's window
// would hold it until the stall limit. 0 when none can be made.
HANDLE make_job() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

// Where the tool itself runs in a job that allows no other (Windows 7 and
// older), the process is watched alone: what it starts then escapes the
// watch.
int run_in_job(const PROCESS_INFORMATION& process, std::chrono::milliseconds stall_limit) {
  HANDLE job = make_job();
  if (job != nullptr && AssignProcessToJobObject(job, process.hProcess) == 0) {
    CloseHandle(job);
    job = nullptr;
  }
  int result;
  // A process that cannot be let run would only stand still until the limit.
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    result = end_watched(process.hProcess, job, ending_wait(stall_limit)) ? 1 : LAUNCH_NOT_ENDED;
  } else {
    result = wait_watching(process.hProcess, job, stall_limit);
  }
  // Ends what is still in it, once it can end.
  if (job != nullptr) CloseHandle(job);
  return result;
}

int wait_watching_alone(HANDLE process, std::chrono::milliseconds stall_limit) {
  return wait_watching(process, nullptr, stall_limit);
}

}  // namespace mirrorpdf
