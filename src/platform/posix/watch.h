// The POSIX launcher's watch over a program it waits for: processor-time
// readings, the timer that paces them, and the ending of a program that
// stands still. Internal to the backend, behind launcher.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace mirrorpdf {

// A started program as the wait watches it: hidden, it leads a session and
// process group of its own, and that whole group is what is measured and
// ended; otherwise it shares ours, and it is watched alone.
struct Watched {
  pid_t pid;
  bool group;
};

// What one /proc/PID/stat record says about a process.
struct ProcessStat {
  pid_t group;
  bool zombie;
  std::uint64_t ticks;  // its processor time and that of the children it has waited for
};
// False where the record is not whole; stat is then left as it was.
bool parse_stat(std::string_view record, ProcessStat* stat);

// Waits for the child to end; reads its processor time at every interval
// and ends it once it has stood still for the limit. Where /proc does not
// show it (empty, or another PID namespace's), there is no reading and it is
// never ended. launch_program's result: 1, or LAUNCH_NOT_ENDED when it was
// ended but not seen to end.
int wait_watching(const Watched& watched, std::chrono::milliseconds limit);

}  // namespace mirrorpdf
