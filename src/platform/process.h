// The running process: its own path, its hold on the machine's power, its
// end.
#pragma once

#include <string>

namespace mirrorpdf {

// The full path of the running executable; empty when the platform reports
// none.
std::u16string own_program_path();

// Keeps the machine from sleeping for idleness while the calling thread
// runs (Windows: until it ends); the display may still go off, and a user
// may still put the machine to sleep. Nothing on POSIX, where the tool
// leaves power to the system.
void keep_system_awake();

// Ends the process with the given status.
[[noreturn]] void end_process(int status);

}  // namespace mirrorpdf
