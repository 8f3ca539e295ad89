#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "platform/posix/utf8.h"
#include "platform/posix/words.h"
#include "platform/stall.h"

extern char** environ;

namespace mirrorpdf {

std::vector<std::u16string> split_words(std::u16string_view parameters) {
  std::vector<std::u16string> words;
  std::u16string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t at = 0; at < parameters.size(); ++at) {
    const char16_t c = parameters[at];
    if (c == u'\\' && at + 1 < parameters.size()) {
      word += parameters[++at];
      in_word = true;
    } else if (c == u'"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == u' ' || c == u'\t' || c == u'\n')) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool made = false;   // both initialised, so both are destroyed
  bool ready = false;  // and every setting took

  explicit SpawnSetup(bool hide) {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    made = ready = true;
    // Only the standard streams are passed on, as Windows passes no handle:
    // a descriptor the tool was started with (a pipe whose reader waits for
    // its end) must not stay open in whatever the program leaves running.
    if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) ready = false;
    if (!hide) return;
    // The counterpart of a hidden console of its own: no terminal to write
    // to or read from, and a session apart from ours.
    for (int stream = 0; stream <= 2; ++stream) {
      if (posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY,
                                           0) != 0)
        ready = false;
    }
    if (posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) != 0) ready = false;
  }
  ~SpawnSetup() {
    if (!made) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int spawn(const std::string& path, std::vector<std::string>& arguments, const SpawnSetup& setup,
          pid_t* child) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return posix_spawn(child, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
}

}  // namespace

namespace {

// A started program as the wait watches it: hidden, it leads a session and
// process group of its own, and that whole group is what is measured and
// ended; otherwise it shares ours, and it is watched alone.
struct Watched {
  pid_t pid;
  bool group;
};

std::chrono::milliseconds now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return std::chrono::milliseconds(std::int64_t{time.tv_sec} * 1000 + time.tv_nsec / 1000000);
}

// What one /proc/PID/stat says about a process.
struct ProcessStat {
  pid_t group;
  bool zombie;
  std::uint64_t ticks;  // its processor time and that of the children it has waited for
};

bool read_stat(pid_t pid, ProcessStat* stat) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char text[1024];
  ssize_t size;
  while ((size = read(file, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  close(file);
  if (size <= 0) return false;
  text[size] = '\0';
  // The name in parentheses may hold anything, ')' and spaces included; the
  // fields after its last ')' are numbers but for the state.
  const char* at = nullptr;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == ')') at = c;
  if (at == nullptr) return false;
  std::uint64_t fields[15] = {};  // from the state (field 3) to cstime (field 17)
  char state = '\0';
  for (int field = 0; field < 15; ++field) {
    while (*at != '\0' && *at != ' ') ++at;
    while (*at == ' ') ++at;
    if (*at == '\0') return false;
    if (field == 0) {
      state = *at;
      continue;
    }
    if (*at == '-') ++at;  // tty and tpgid may be negative; neither is used
    for (; *at >= '0' && *at <= '9'; ++at)
      fields[field] = fields[field] * 10 + static_cast<unsigned>(*at - '0');
  }
  stat->group = static_cast<pid_t>(fields[2]);
  stat->zombie = state == 'Z';
  stat->ticks = fields[11] + fields[12] + fields[13] + fields[14];
  return true;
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

void reap(pid_t child) {
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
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

// Ends the watched program and everything in its group, and waits until they
// are gone, so the next program never runs beside them. Those the program
// started are not our children: they are reaped by whoever takes orphans,
// which is given a moment.
void end_watched(const Watched& watched) {
  // kill(-1) or kill(0) would reach far more than the program.
  if (watched.pid <= 1) return;
  kill(watched.group ? -watched.pid : watched.pid, SIGKILL);
  reap(watched.pid);
  if (!watched.group) return;
  for (int round = 0; round < 200; ++round) {
    int alive = 0;
    if (read_processor_time(watched, now(), &alive).ok && alive == 0) return;
    kill(-watched.pid, SIGKILL);
    const timespec sleep{0, 10 * 1000000};
    nanosleep(&sleep, nullptr);
  }
}

// Waits for the child to end; reads its processor time at every interval
// and ends it once it has stood still for the limit. A wait that fails for
// any reason but an interruption is not tried again, as before.
void wait_watching(const Watched& watched, std::chrono::milliseconds limit) {
  const std::chrono::milliseconds interval = reading_interval(limit);
  const ReadingTimer timer(interval);
  StallWatch watch;
  std::chrono::milliseconds last = now();
  int status;
  while (waitpid(watched.pid, &status, 0) < 0 && errno == EINTR) {
    // Another signal may cut the wait short too: the readings keep about
    // their pace, each one at least half an interval after the one before.
    if (now() - last < interval / 2) continue;
    last = now();
    int alive = 0;
    if (stalled(watch, read_processor_time(watched, now(), &alive), limit)) {
      end_watched(watched);
      return;
    }
  }
}

int launch(const std::u16string& program, const std::u16string& parameters,
           const std::u16string& working_folder, LaunchFlags flags, std::chrono::milliseconds stall_limit) {
  SpawnSetup setup((flags & LAUNCH_HIDE) != 0);
  if (!setup.ready) return 0;
  if (!working_folder.empty() &&
      posix_spawn_file_actions_addchdir_np(&setup.actions, to_system_bytes(working_folder).c_str()) != 0)
    return 0;

  const std::string path = to_system_bytes(program);
  std::vector<std::string> arguments{path};
  for (const std::u16string& word : split_words(parameters)) arguments.push_back(to_system_bytes(word));

  pid_t child;
  int error = spawn(path, arguments, setup, &child);
  if (error == ENOEXEC) {
    // A script without a #! line runs through the shell, as execvp does.
    arguments.insert(arguments.begin(), "/bin/sh");
    error = spawn("/bin/sh", arguments, setup, &child);
  }
  if (error != 0) return 0;

  if ((flags & LAUNCH_WAIT) != 0) wait_watching({child, (flags & LAUNCH_HIDE) != 0}, stall_limit);
  return 1;
}

}  // namespace

int launch_program(const std::u16string& program, const std::u16string& parameters,
                   const std::u16string& working_folder, LaunchFlags flags,
                   std::chrono::milliseconds stall_limit) {
  if (program.empty()) return 0;
  // A command line that cannot be built starts nothing.
  try {
    return launch(program, parameters, working_folder, flags, stall_limit);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace mirrorpdf
