#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/launcher.h"
#include "platform/posix/read_at.h"
#include "platform/posix/watch.h"
#include "platform/stall.h"

namespace mirrorpdf {

namespace {

std::chrono::milliseconds now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return std::chrono::milliseconds(std::int64_t{time.tv_sec} * 1000 + time.tv_nsec / 1000000);
}

bool read_stat(pid_t pid, ProcessStat* stat) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  // A process gone since it was listed has no record, or an empty one.
  char text[1024];
  ssize_t size = 0;
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file >= 0) {
    size = read_at(file, text, sizeof text, 0);
    close(file);
  }
  return parse_stat(std::string_view(text, static_cast<std::size_t>(std::max<ssize_t>(size, 0))), stat);
}

// The processor time of the watched program: for a group, the total of its
// members. The program's own clock (clock_getcpuclockid) would leave out what
// it started: a converter that is a script around the real one stands still
// while the real one works. Also counts the members still alive.
CpuReading read_processor_time(const Watched& watched, std::chrono::milliseconds at, int* alive) {
  *alive = 0;
  CpuReading reading{false, 0, at};
  if (!watched.group) {
    ProcessStat stat{};
    if (!read_stat(watched.pid, &stat)) return reading;
    *alive = stat.zombie ? 0 : 1;
    return {true, stat.ticks, at};
  }
  DIR* listing = opendir("/proc");
  if (listing == nullptr) return reading;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      // A listing cut short by an error gives a smaller total, which is no
      // reading at all.
      reading.ok = errno == 0;
      break;
    }
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    ProcessStat stat{};
    // One that ended since the listing was read has nothing left to count.
    if (!read_stat(pid, &stat) || stat.group != watched.pid) continue;
    reading.used += stat.ticks;
    if (!stat.zombie) ++*alive;
  }
  closedir(listing);
  return reading;
}

void pause_briefly() {
  const timespec pause{0, 10 * 1000000};
  nanosleep(&pause, nullptr);
}

// True once the child has ended and its status is taken. A SIGKILL takes
// effect only when the process leaves the kernel, which a process in
// uninterruptible I/O may never do: this never waits.
bool reaped(pid_t child) {
  int status;
  pid_t answer;
  while ((answer = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // ECHILD: nothing of it is left to wait for.
  return answer == child || answer < 0;
}

void wake_for_reading(int) {}

// While a program is waited for, a timer interrupts the wait at every
// reading interval; the wait itself returns the moment the program ends.
// Whatever SIGALRM meant to the process before comes back afterwards.
struct ReadingTimer {
  struct sigaction action_before {};
  sigset_t mask_before;
  bool set = false;

  explicit ReadingTimer(std::chrono::milliseconds interval) {
    struct sigaction action {};
    action.sa_handler = wake_for_reading;  // without SA_RESTART, so the wait is cut short
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, &action_before) != 0) return;
    set = true;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, &mask_before);
    const timeval period{static_cast<time_t>(interval.count() / 1000),
                         static_cast<suseconds_t>(interval.count() % 1000 * 1000)};
    const itimerval timer{period, period};
    setitimer(ITIMER_REAL, &timer, nullptr);
  }
  ~ReadingTimer() {
    if (!set) return;
    // Stopped first: no alarm comes once the handler is gone. A timer that
    // cannot be stopped keeps the handler, or an alarm would end the tool.
    const itimerval stopped{};
    if (setitimer(ITIMER_REAL, &stopped, nullptr) != 0) return;
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGALRM, &action_before, nullptr);
  }
  ReadingTimer(const ReadingTimer&) = delete;
  ReadingTimer& operator=(const ReadingTimer&) = delete;
};

// Ends the watched program and everything in its group, and waits a bounded
// time until they are gone, so the next program does not run beside them.
// Those the program started are not our children: they are reaped by
// whoever takes orphans, and count as gone once they have ended. False when
// not all were seen to end.
bool end_watched(const Watched& watched, std::chrono::milliseconds bound) {
  // kill(-1) or kill(0) would reach far more than the program.
  if (watched.pid <= 1) return false;
  const std::chrono::milliseconds deadline = now() + bound;
  kill(watched.group ? -watched.pid : watched.pid, SIGKILL);
  bool leader_gone = false;
  for (;;) {
    leader_gone = leader_gone || reaped(watched.pid);
    if (leader_gone) {
      if (!watched.group) return true;
      int alive = 0;
      if (read_processor_time(watched, now(), &alive).ok && alive == 0) return true;
      kill(-watched.pid, SIGKILL);
    }
    if (now() >= deadline) return false;
    pause_briefly();
  }
}

}  // namespace

bool parse_stat(std::string_view record, ProcessStat* stat) {
  // The name in parentheses may hold anything, ')' and spaces included; the
  // fields after its last ')' are numbers but for the state.
  std::size_t at = record.rfind(')');
  if (at == std::string_view::npos) return false;
  std::uint64_t fields[15] = {};  // from the state (field 3) to cstime (field 17)
  char state = '\0';
  for (int field = 0; field < 15; ++field) {
    while (at < record.size() && record[at] != ' ') ++at;
    while (at < record.size() && record[at] == ' ') ++at;
    if (at == record.size()) return false;
    if (field == 0) {
      state = record[at];
      continue;
    }
    if (record[at] == '-') ++at;  // tty and tpgid may be negative; neither is used
    for (; at < record.size() && record[at] >= '0' && record[at] <= '9'; ++at)
      fields[field] = fields[field] * 10 + static_cast<unsigned>(record[at] - '0');
  }
  stat->group = static_cast<pid_t>(fields[2]);
  stat->zombie = state == 'Z';
  stat->ticks = fields[11] + fields[12] + fields[13] + fields[14];
  return true;
}

int wait_watching(const Watched& watched, std::chrono::milliseconds limit) {
  const std::chrono::milliseconds interval = reading_interval(limit);
  const ReadingTimer timer(interval);
  StallWatch watch;
  std::chrono::milliseconds last = now();
  int status;
  // A wait that fails for any reason but an interruption is not tried again.
  while (waitpid(watched.pid, &status, 0) < 0 && errno == EINTR) {
    // Another signal may cut the wait short too: the readings keep about
    // their pace, each one at least half an interval after the one before.
    if (now() - last < interval / 2) continue;
    last = now();
    int alive = 0;
    if (stalled(watch, read_processor_time(watched, now(), &alive), limit))
      return end_watched(watched, ending_wait(limit)) ? 1 : LAUNCH_NOT_ENDED;
  }
  return 1;
}

}  // namespace mirrorpdf
