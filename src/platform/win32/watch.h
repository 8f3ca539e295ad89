// The Windows launcher's watch over a program it waits for: its job,
// processor-time readings and the ending of a program that stands still.
// Internal to the backend, behind launcher.h.
#pragma once

#include <windows.h>

#include <chrono>

namespace mirrorpdf {

// Puts the process, started suspended, into a job of its own, lets it run
// and waits for it as launch_program promises; its result: 1, or
// LAUNCH_NOT_ENDED. The caller keeps and closes the handles.
int run_in_job(const PROCESS_INFORMATION& process, std::chrono::milliseconds stall_limit);

// The same for a process that runs already (one the shell started): it is
// watched and ended alone.
int wait_watching_alone(HANDLE process, std::chrono::milliseconds stall_limit);

}  // namespace mirrorpdf
