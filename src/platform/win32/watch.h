// The Windows launcher's watch over a program it waits for: its job,
// processor-time readings and the ending of a program that stands still.
// Internal to the backend, behind launcher.h.
#pragma once

#include <windows.h>

#include <chrono>

#include "platform/stall.h"

namespace mirrorpdf {

// Puts the process, started suspended, into a job of its own, lets it run
// and waits for it as launch_program promises; its result: 1, or
// LAUNCH_NOT_ENDED. The caller keeps and closes the handles.
int run_in_job(const PROCESS_INFORMATION& process, std::chrono::milliseconds stall_limit);

// The same for a process that runs already (one the shell started): it is
// watched and ended alone.
int wait_watching_alone(HANDLE process, std::chrono::milliseconds stall_limit);

// The rest is the watch's own, declared here for its tests.

using UnbiasedTimeCall = BOOL(WINAPI*)(PULONGLONG);

// The time of a reading, by the unbiased interrupt time where it answers
// (QueryUnbiasedInterruptTime, or none on Vista), else GetTickCount64.
std::chrono::milliseconds reading_time(UnbiasedTimeCall unbiased);

// The processor time of the job (every process that was ever in it), or of
// the process alone without one; in 100 ns units.
CpuReading read_processor_time(HANDLE process, HANDLE job, std::chrono::milliseconds at);

// Ends the process, with everything in its job, and waits a bounded time
// until they are gone, so the next program does not run beside them. Ending
// is asynchronous: a process in I/O that cannot be cancelled (a dead network
// share, a filter driver) may never end, and the run goes on without it.
// False when not all were seen to end.
bool end_watched(HANDLE process, HANDLE job, std::chrono::milliseconds bound);

}  // namespace mirrorpdf
