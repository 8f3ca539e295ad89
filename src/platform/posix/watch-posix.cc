#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// What became of reading one process's record.
enum class Record {
  read,
  // None: the process has gone since it was listed, or /proc keeps it from
  // us (hidepid), which it does only to processes that are not ours.
  none,
  // Failed, or not a record: that process may be one of the watched
  // program's, and a total without it is no total.
  failed,
};

Record read_stat(pid_t pid, ProcessStat* stat) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return errno == ENOENT || errno == EPERM ? Record::none : Record::failed;
  char text[1024];
  const ssize_t size = read_at(file, text, sizeof text, 0);
  const int error = errno;
  close(file);
  // One that ended and was waited for since the open has no record left.
  if (size < 0) return error == ESRCH ? Record::none : Record::failed;
  return parse_stat(std::string_view(text, static_cast<std::size_t>(size)), stat) ? Record::read
                                                                                  : Record::failed;
}

// Whether /proc shows this process's own PID namespace: an empty one (a
// chroot, a sandbox without its own) has no /proc/self, and one of another
// namespace numbers this process otherwise. The processes it shows under
// the watched program's numbers would be others.
bool own_proc() {
  char link[24];
  const ssize_t length = readlink("/proc/self", link, sizeof link);
  char own[24];
  const int own_length = std::snprintf(own, sizeof own, "%d", static_cast<int>(getpid()));
  return length == own_length && std::memcmp(link, own, static_cast<std::size_t>(length)) == 0;
}

// What /proc shows of the watched program at one moment.
struct Survey {
  bool whole = false;      // /proc is ours, and every process in it was listed and read
  int found = 0;           // the program's processes among them: for a group, its members
  std::uint64_t used = 0;  // their processor time
  int alive = 0;           // for a group: how many of its members have not ended
};

// Reads the watched program's processes from /proc: the program alone, or
// every member of its group. The program's own clock (clock_getcpuclockid)
// would leave out what it started: a converter that is a script around the
// real one stands still while the real one works.
Survey survey(const Watched& watched) {
  Survey survey;
  if (!own_proc()) return survey;
  if (!watched.group) {
    ProcessStat stat{};
    if (read_stat(watched.pid, &stat) != Record::read) return survey;
    return {true, 1, stat.ticks};
  }
  DIR* listing = opendir("/proc");
  if (listing == nullptr) return survey;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      // A listing cut short by an error is not whole either.
      survey.whole = errno == 0;
      break;
    }
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    ProcessStat stat{};  // without a record, in no group
    if (read_stat(pid, &stat) == Record::failed) break;
    if (stat.group != watched.pid) continue;
    ++survey.found;
    survey.used += stat.ticks;
    if (!stat.zombie) ++survey.alive;
  }
  closedir(listing);
  return survey;
}

// A reading of the processor time the program has used. Until it is waited
// for, the program is in /proc, a zombie at least: a survey that finds none
// of its processes did not see it, and a total of none would stand still
// however hard the program works.
CpuReading read_processor_time(const Watched& watched, std::chrono::milliseconds at) {
  const Survey seen = survey(watched);
  return {seen.whole && seen.found > 0, seen.used, at};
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
      const Survey seen = survey(watched);
      if (seen.whole && seen.alive == 0) return true;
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
    if (stalled(watch, read_processor_time(watched, now()), limit))
      return end_watched(watched, ending_wait(limit)) ? 1 : LAUNCH_NOT_ENDED;
  }
  return 1;
}

}  // namespace mirrorpdf
