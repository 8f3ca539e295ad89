// The program launcher: starts a program with a parameter text, optionally
// hidden and optionally waiting for it to end.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirrorpdf {

using LaunchFlags = unsigned;
// Return only after the started process has ended, or has been ended for
// standing still (see launch_program).
constexpr LaunchFlags LAUNCH_WAIT = 1;
// Hidden, with a console of its own (POSIX: standard streams on /dev/null and
// a session of its own).
constexpr LaunchFlags LAUNCH_HIDE = 2;

// launch_program's result for a program that was ended for standing still
// but was not seen to end within a bounded wait (a process stuck in I/O that
// cannot be cancelled): it may still hold the files it had open.
constexpr int LAUNCH_NOT_ENDED = 2;

// 1 when the program was started (and, with LAUNCH_WAIT, has ended), 0 when
// it could not be started, LAUNCH_NOT_ENDED as above. The parameter text
// holds the arguments quoted with quote_argument, separated by spaces. An
// empty working folder means the caller's current folder.
//
// With LAUNCH_WAIT a program that, together with whatever it started, uses
// no processor time for stall_limit in a row is ended with all of it and
// waited for, about a minute at most (ending_wait); one that keeps working
// is waited for however long it takes. So the next program never runs
// beside an ended one that could be ended; one that cannot end in that time
// is left behind, still ending, with LAUNCH_NOT_ENDED. What it started
// counts where the platform groups it with the program: on POSIX a hidden
// program's process group, on Windows its job, which also ends whatever the
// program leaves running when it ends. Without either (not hidden on POSIX;
// started by the shell, or the tool in a job that allows no other on
// Windows) the program is watched and ended alone.
int launch_program(const std::u16string& program, const std::u16string& parameters,
                   const std::u16string& working_folder, LaunchFlags flags,
                   std::chrono::milliseconds stall_limit);

// One argument as the launcher's command line must hold it, so that the
// started program receives exactly this text.
std::u16string quote_argument(std::u16string_view argument);

// The backend's part of launch_program, for a program named: the same
// answers, but memory may run out.
int start_program(const std::u16string& program, const std::u16string& parameters,
                  const std::u16string& working_folder, LaunchFlags flags,
                  std::chrono::milliseconds stall_limit);

}  // namespace mirrorpdf
