#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/records.h"
#include "support/temp_folder.h"
#include "support/tiny_pdf.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/run_program.h"
#endif

#ifndef _WIN32
// The spawn settings, signal handlers, listings and records of processes
// this program makes, linked in before the C library's, so a test can make
// one fail; each passes on to the C library's otherwise.
namespace {
const char* failing_call = "";
// For open and pread: the error, and whether every process's record fails
// or only this process's own (one that need not be the watched program's).
int failing_error = 0;
bool every_record = false;

template <typename Call>
Call c_library(const char* name) {
  Call call = nullptr;
  void* const found = dlsym(RTLD_NEXT, name);
  std::memcpy(&call, &found, sizeof call);
  return call;
}

// The process whose record path is, or 0 where it is none.
int record_of(const char* path) {
  int pid = 0;
  int end = 0;
  if (std::sscanf(path, "/proc/%d/stat%n", &pid, &end) != 1 || path[end] != '\0') return 0;
  return pid;
}

bool fails_record(const char* call, int pid) {
  return std::strcmp(failing_call, call) == 0 && pid > 0 && (every_record || pid == getpid());
}
}  // namespace

extern "C" {
int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from) {
  if (std::strcmp(failing_call, "closefrom") == 0) return ENOMEM;
  return c_library<int (*)(posix_spawn_file_actions_t*, int)>("posix_spawn_file_actions_addclosefrom_np")(
      actions, from);
}
int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int descriptor, const char* path,
                                     int flags, mode_t mode) {
  if (std::strcmp(failing_call, "open") == 0) return ENOMEM;
  return c_library<int (*)(posix_spawn_file_actions_t*, int, const char*, int, mode_t)>(
      "posix_spawn_file_actions_addopen")(actions, descriptor, path, flags, mode);
}
int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t* actions, const char* path) {
  if (std::strcmp(failing_call, "chdir") == 0) return ENOMEM;
  return c_library<int (*)(posix_spawn_file_actions_t*, const char*)>("posix_spawn_file_actions_addchdir_np")(
      actions, path);
}
int posix_spawnattr_setflags(posix_spawnattr_t* attributes, short flags) {
  if (std::strcmp(failing_call, "flags") == 0) return EINVAL;
  return c_library<int (*)(posix_spawnattr_t*, short)>("posix_spawnattr_setflags")(attributes, flags);
}
int sigaction(int signal, const struct sigaction* action, struct sigaction* before) {
  // Only the next call fails: what the launcher takes, it gives back.
  if (std::strcmp(failing_call, "sigaction") == 0) {
    failing_call = "";
    return errno = EINVAL, -1;
  }
  return c_library<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction")(signal, action,
                                                                                          before);
}
DIR* opendir(const char* path) {
  if (std::strcmp(failing_call, "opendir") == 0) return errno = EMFILE, nullptr;
  return c_library<DIR* (*)(const char*)>("opendir")(path);
}
// Once a program is ended, every listing fails where a test asks.
int kill(pid_t pid, int signal) {
  if (std::strcmp(failing_call, "opendir_once_ending") == 0 && signal == SIGKILL) failing_call = "opendir";
  return c_library<int (*)(pid_t, int)>("kill")(pid, signal);
}
// A listing that shows nothing, as an empty /proc does.
dirent* readdir(DIR* listing) {
  if (std::strcmp(failing_call, "readdir") == 0) return nullptr;
  return c_library<dirent* (*)(DIR*)>("readdir")(listing);
}
// /proc/self as a /proc of another PID namespace shows it: another number
// of as many digits.
ssize_t readlink(const char* path, char* buffer, size_t size) {
  if (std::strcmp(failing_call, "readlink") == 0 && std::strcmp(path, "/proc/self") == 0) {
    std::string other = std::to_string(getpid());
    other.back() = other.back() == '9' ? '0' : static_cast<char>(other.back() + 1);
    const std::size_t length = std::min(size, other.size());
    std::memcpy(buffer, other.data(), length);
    return static_cast<ssize_t>(length);
  }
  return c_library<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buffer, size);
}
int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (fails_record("record_open", record_of(path))) return errno = failing_error, -1;
  return c_library<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
// A failed read leaves in the buffer a whole record of a process that leads
// a group of its own and has used no processor time: parsed, it would show
// the watched program standing still.
ssize_t pread(int file, void* buffer, size_t size, off_t offset) {
  if (std::strcmp(failing_call, "record_read") == 0) {
    char path[64];
    const ssize_t length = c_library<ssize_t (*)(const char*, char*, size_t)>("readlink")(
        ("/proc/self/fd/" + std::to_string(file)).c_str(), path, sizeof path - 1);
    path[std::max<ssize_t>(length, 0)] = '\0';
    const int pid = record_of(path);
    if (fails_record("record_read", pid)) {
      std::snprintf(static_cast<char*>(buffer), size, "%d (x) S 1 %d %d 0 0 0 0 0 0 0 0 0 0 0\n", pid, pid,
                    pid);
      return errno = failing_error, -1;
    }
  }
  return c_library<ssize_t (*)(int, void*, size_t, off_t)>("pread")(file, buffer, size, offset);
}
}
#endif

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
// Far longer than any program here runs.
constexpr std::chrono::minutes LONG_LIMIT(5);
using testing::read_records;
using testing::recorder_path;
using testing::TempFolder;
using testing::text_of;

// Points the recorder's log into the test's folder for the test's lifetime.
struct RecorderLog {
  fs::path log;
  explicit RecorderLog(const TempFolder& temp, const char* mode = "") : log(temp.root / "record.log") {
    set("MIRRORPDF_RECORD", log.string());
    set("MIRRORPDF_RECORD_ROOT", temp.root.string());
    set("MIRRORPDF_RECORD_MODE", mode);
  }
  ~RecorderLog() { set("MIRRORPDF_RECORD_MODE", ""); }
  static void set(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
  }
};

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A page in the test's folder, the PDF the recorder is to write of it, and
// the parameters that ask for it.
struct PageToConvert {
  fs::path source;
  fs::path target;
  std::u16string parameters;
  explicit PageToConvert(const fs::path& root) : source(root / "in.html"), target(root / "out.pdf") {
    testing::write_file(source, "<p>page</p>");
    parameters = quote_argument(text_of(source)) + u" " + quote_argument(text_of(target));
  }
  std::string converted() const { return testing::pdf_holding("converted " + utf8_of(source)); }
};

TEST(Launcher, PassesQuotedArgumentsExactlyAndWaits) {
  TempFolder temp;
  RecorderLog recording(temp, "slow");
  const fs::path source = temp.root / "in put.html";
  const fs::path target = temp.root / "out put.pdf";
  testing::write_file(source, "<p>page</p>");

  const auto started = std::chrono::steady_clock::now();
  const std::u16string parameters = quote_argument(text_of(source)) + u" " + quote_argument(text_of(target));
  EXPECT_EQ(launch_program(recorder_path(), parameters, u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT), 1);
  // The slow recorder writes its target only after a pause: waiting means it
  // is there now.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_EQ(testing::read_file(target), testing::pdf_holding("converted " + utf8_of(source)));

  const auto runs = read_records(recording.log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{utf8_of(source), utf8_of(target)}));
#ifdef _WIN32
  EXPECT_EQ(runs[0].fields.at("show"), "0");  // SW_HIDE
#else
  EXPECT_EQ(runs[0].fields.at("own_session"), "1");
  EXPECT_EQ(runs[0].fields.at("stdout_null"), "1");
#endif
}

TEST(Launcher, EmptyParametersGiveNoArguments) {
  TempFolder temp;
  RecorderLog recording(temp);
  EXPECT_EQ(launch_program(recorder_path(), u"", u"", LAUNCH_WAIT, LONG_LIMIT), 1);
  const auto runs = read_records(recording.log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].arguments.empty());
}

TEST(Launcher, WorkingFolderIsTheChildsCurrentFolder) {
  TempFolder temp;
  RecorderLog recording(temp);
  fs::create_directory(temp.root / "work here");
  EXPECT_EQ(launch_program(recorder_path(), u"", text_of(temp.root / "work here"), LAUNCH_WAIT, LONG_LIMIT),
            1);
  const auto runs = read_records(recording.log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(fs::path(runs[0].fields.at("cwd")), temp.root / "work here");
}

TEST(Launcher, ExitStatusAndCrashStillCountAsStarted) {
  for (const char* mode : {"exit7", "crash"}) {
    TempFolder temp;
    RecorderLog recording(temp, mode);
    EXPECT_EQ(launch_program(recorder_path(), u"", u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT), 1) << mode;
    EXPECT_EQ(read_records(recording.log).size(), 1u) << mode;
  }
}

TEST(Launcher, MissingProgramGivesZero) {
  TempFolder temp;
  EXPECT_EQ(launch_program(text_of(temp.root / "absent"), u"", u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT),
            0);
  EXPECT_EQ(launch_program(u"", u"", u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT), 0);
}

TEST(Launcher, WithoutWaitReturnsWhileTheProgramRuns) {
  TempFolder temp;
  RecorderLog recording(temp, "slow");
  const PageToConvert page(temp.root);
  EXPECT_EQ(launch_program(recorder_path(), page.parameters, u"", LAUNCH_HIDE, LONG_LIMIT), 1);
  // The slow recorder writes its target only after a pause.
  EXPECT_FALSE(fs::exists(page.target));
  for (int i = 0; i < 200 && testing::read_file(page.target).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::read_file(page.target), page.converted());
  for (int i = 0; i < 200 && fs::exists(recording.log.string() + ".busy"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

#ifdef _WIN32
// What the started recorder saw as its command line and which file it was.
struct Started {
  std::string command_line;
  std::string program;
};

Started only_run(const fs::path& log) {
  const auto runs = read_records(log);
  EXPECT_EQ(runs.size(), 1u);
  if (runs.size() != 1) return {};
  return {runs[0].fields.at("cmdline"), runs[0].fields.at("program")};
}

// A copy of the recorder at path, so the path can hold whatever a case needs.
void place_recorder(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(fs::path(recorder_path()), path);
}

TEST(Launcher, WindowsProgramIsQuotedOnceWhateverItsPathHolds) {
  TempFolder temp;
  RecorderLog recording(temp);
  // The decoy catches a command line split at the first space: unquoted,
  // "...\Program Files\real.exe" starts "...\Program.exe" first.
  place_recorder(temp.root / "Program.exe");
  const fs::path real = temp.root / "Program Files" / "real.exe";
  place_recorder(real);
  const std::string real_text = utf8_of(real);
  const std::u16string parameters = u"\"one\" \"t w o\"";

  struct Case {
    const char* label;
    std::u16string program;
    std::string expected_command_line;
  };
  const Case cases[] = {
      {"with spaces", text_of(real), "\"" + real_text + "\" \"one\" \"t w o\""},
      {"already quoted", u"\"" + text_of(real) + u"\"", "\"" + real_text + "\" \"one\" \"t w o\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(recording.log);
    EXPECT_EQ(launch_program(c.program, parameters, u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT), 1);
    const Started started = only_run(recording.log);
    EXPECT_EQ(fs::path(std::u8string(started.program.begin(), started.program.end())), real);
    EXPECT_EQ(started.command_line, c.expected_command_line);
  }

  fs::remove(recording.log);
  EXPECT_EQ(launch_program(text_of(real), u"", u"", LAUNCH_WAIT, LONG_LIMIT), 1);
  EXPECT_EQ(only_run(recording.log).command_line, "\"" + real_text + "\"");  // no trailing space
}

TEST(Launcher, WindowsShowStateAndWaitFollowTheFlags) {
  struct Case {
    LaunchFlags flags;
    const char* show;  // SW_HIDE 0, SW_SHOWNORMAL 1
  };
  for (const Case c : {Case{LAUNCH_WAIT | LAUNCH_HIDE, "0"}, Case{LAUNCH_WAIT, "1"}}) {
    SCOPED_TRACE(c.flags);
    TempFolder temp;
    RecorderLog recording(temp);
    EXPECT_EQ(launch_program(recorder_path(), u"", u"", c.flags, LONG_LIMIT), 1);
    const auto runs = read_records(recording.log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].fields.at("show"), c.show);
    // No busy pointer on the desktop after each start.
    EXPECT_EQ(runs[0].fields.at("startflags"),
              std::to_string(STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK));
  }
}

TEST(Launcher, WindowsMissingProgramFailsQuietlyThroughTheShell) {
  TempFolder temp;
  for (const std::u16string& program :
       {text_of(temp.root / "absent.exe"), text_of(temp.root / "no such folder" / "absent.exe"),
        u"\"" + text_of(temp.root / "absent.exe") + u"\"", std::u16string(u"absent-everywhere")}) {
    SCOPED_TRACE(fs::path(program).string());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(launch_program(program, u"\"a\"", u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT), 0);
    // A dialog would wait for a click that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// A file type the system does not start but the shell opens with the
// recorder, registered while the test runs.
struct RecorderFileType {
  static constexpr const wchar_t* EXTENSION_KEY = L".mirrorpdftest";
  static constexpr const wchar_t* TYPE_KEY = L"mirrorpdftest.file";
  bool ready = false;
  RecorderFileType() {
    const std::wstring command = L"\"" + fs::path(recorder_path()).wstring() + L"\" \"%1\" %*";
    ready = set(EXTENSION_KEY, L"mirrorpdftest.file") &&
            set(std::wstring(TYPE_KEY) + L"\\shell\\open\\command", command);
  }
  ~RecorderFileType() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, EXTENSION_KEY);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, TYPE_KEY);
  }
  static bool set(const std::wstring& key_name, const std::wstring& value) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return false;
    const LONG result = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }
};

TEST(Launcher, WindowsShellOpensWhatTheSystemCannotStartInTheProgramsFolder) {
  TempFolder temp;
  RecorderLog recording(temp, "slow");
  const RecorderFileType file_type;
  ASSERT_TRUE(file_type.ready);
  const fs::path document = temp.root / "doc folder" / "page.mirrorpdftest";
  testing::write_file(document, "not a program");
  const fs::path target = temp.root / "out.pdf";

  const std::u16string parameters = quote_argument(text_of(target));
  EXPECT_EQ(launch_program(text_of(document), parameters, u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT), 1);
  // Waited for: the slow recorder has written the target.
  EXPECT_EQ(testing::read_file(target), testing::pdf_holding("converted " + utf8_of(document)));
  const auto runs = read_records(recording.log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{utf8_of(document), utf8_of(target)}));
  EXPECT_EQ(fs::path(runs[0].fields.at("cwd")), temp.root / "doc folder");  // the program's own folder
  EXPECT_EQ(runs[0].fields.at("show"), "0");

  // A working folder given is the one used.
  fs::remove(recording.log);
  fs::create_directory(temp.root / "given");
  EXPECT_EQ(
      launch_program(text_of(document), parameters, text_of(temp.root / "given"), LAUNCH_WAIT, LONG_LIMIT),
      1);
  const auto given = read_records(recording.log);
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(fs::path(given[0].fields.at("cwd")), temp.root / "given");
}

// What the shell starts is not in a job of ours: it is watched and ended
// alone, as every converter is where the tool's own job allows no other
// (Windows 7), which Wine, allowing nested jobs, cannot show.
TEST(Launcher, WindowsProgramTheShellStartedIsEndedAloneWhenItStandsStill) {
  TempFolder temp;
  RecorderLog recording(temp, "hang");
  const RecorderFileType file_type;
  ASSERT_TRUE(file_type.ready);
  const fs::path document = temp.root / "page.mirrorpdftest";
  testing::write_file(document, "not a program");
  const std::chrono::milliseconds limit(1000);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(launch_program(text_of(document), u"", u"", LAUNCH_WAIT | LAUNCH_HIDE, limit), 1);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, limit);
  EXPECT_LT(took, std::chrono::seconds(11));  // it hangs for 30 s
  const auto runs = read_records(recording.log);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].fields.count("acting"), 1u);
  const HANDLE process =
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(runs[0].fields.at("acting"))));
  if (process != nullptr) {
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "still running";
    CloseHandle(process);
  }
}
#endif

#ifndef _WIN32
// The descriptors this process has open.
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// What the caller starts next would start the moment the launcher returns:
// by then every member of an ended group must be gone, one that takes a
// moment to go once killed (much memory to give back) too, and the watch
// must have left nothing open. A program slow to go has the wait for it
// interrupted by the timer's alarms, every 10 ms with this limit: it must
// still be reaped, not left a zombie for every converter ended.
TEST(Launcher, PosixEndedGroupIsGoneWhenTheLauncherReturns) {
  struct Case {
    const char* mode;
    LaunchFlags flags;  // without LAUNCH_HIDE the program alone is watched and ended
    bool input_closed;  // so that what the watch opens may be descriptor 0
  };
  for (const Case c :
       {Case{"hang_heavy_child", LAUNCH_WAIT | LAUNCH_HIDE, false},
        Case{"hang_heavy", LAUNCH_WAIT | LAUNCH_HIDE, true}, Case{"hang_heavy", LAUNCH_WAIT, true}}) {
    SCOPED_TRACE(std::string(c.mode) + (c.flags & LAUNCH_HIDE ? ", hidden" : "") +
                 (c.input_closed ? ", standard input closed" : ""));
    TempFolder temp;
    RecorderLog recording(temp, c.mode);
    const int input = dup(0);
    if (c.input_closed) close(0);
    const int descriptors = open_descriptors();
    const std::chrono::milliseconds limit(100);
    const auto started = std::chrono::steady_clock::now();
    const int launched = launch_program(recorder_path(), u"", u"", c.flags, limit);
    const auto took = std::chrono::steady_clock::now() - started;
    // Each reading opens every member's record: none stays open.
    EXPECT_EQ(open_descriptors(), descriptors);
    dup2(input, 0);
    close(input);
    EXPECT_EQ(launched, 1);
    const auto runs = read_records(recording.log);
    ASSERT_EQ(runs.size(), 1u);
    if (runs[0].fields.count("child") != 0) {
      EXPECT_TRUE(testing::process_gone(runs[0].fields.at("child"))) << "a member outlived the wait";
    }
    EXPECT_EQ(waitpid(std::stoi(runs[0].fields.at("acting")), nullptr, WNOHANG), -1) << "not reaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_GE(took, limit);
    EXPECT_LT(took, std::chrono::seconds(10));  // it hangs for 30 s
  }
}

// The wait's timer and its handler are the launcher's own: the caller's
// handling of SIGALRM and its signal mask are as they were once it returns,
// and no alarm is left to come.
TEST(Launcher, PosixCallersAlarmHandlingIsGivenBack) {
  // Also where the launcher cannot take SIGALRM and waits without a timer.
  for (const bool timer_refused : {false, true}) {
    SCOPED_TRACE(timer_refused ? "timer refused" : "timer set");
    TempFolder temp;
    RecorderLog recording(temp, "slow");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, &ignore, &before), 0);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t mask_before;
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &alarm, &mask_before), 0);

    failing_call = timer_refused ? "sigaction" : "";
    EXPECT_EQ(launch_program(recorder_path(), u"", u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT), 1);
    failing_call = "";
    struct sigaction after {};
    sigaction(SIGALRM, nullptr, &after);
    sigset_t mask_after;
    sigprocmask(SIG_SETMASK, &mask_before, &mask_after);
    sigaction(SIGALRM, &before, nullptr);
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);

    EXPECT_EQ(after.sa_handler, SIG_IGN);
    EXPECT_EQ(sigismember(&mask_after, SIGALRM), 1);
    EXPECT_EQ(
        timer.it_value.tv_sec + timer.it_value.tv_usec + timer.it_interval.tv_sec + timer.it_interval.tv_usec,
        0);
  }
}

// A scheduler may start the tool with alarms blocked, or with child signals
// ignored (both outlive exec; the system then reaps children itself): a
// program that stands still is still ended, and the launcher returns. Each
// runs in a child of this test, ended where it does not return in 20 s.
TEST(Launcher, PosixAProgramStandingStillIsEndedWhateverSignalsTheCallerLeft) {
  for (const int signal_left : {SIGALRM, SIGCHLD}) {
    SCOPED_TRACE(signal_left == SIGALRM ? "alarms blocked" : "child signals ignored");
    TempFolder temp;
    RecorderLog recording(temp, "hang");
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      if (signal_left == SIGALRM) {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, nullptr);
      } else {
        signal(SIGCHLD, SIG_IGN);
      }
      _exit(launch_program(recorder_path(), u"", u"", LAUNCH_WAIT | LAUNCH_HIDE,
                           std::chrono::milliseconds(100)));
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(child, SIGKILL) == 0) waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the launcher did not return";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // it hangs for 30 s
    // The recorder ended from outside holds no lock; its log is whole.
    EXPECT_EQ(read_records(recording.log).size(), 1u);
  }
}

// A program started without a setting asked for (its standard streams, its
// session, its folder) is not the program asked for: it is not started.
TEST(Launcher, PosixASettingThatCannotBeMadeStartsNothing) {
  for (const char* setting : {"closefrom", "open", "flags", "chdir"}) {
    SCOPED_TRACE(setting);
    TempFolder temp;
    RecorderLog recording(temp);
    failing_call = setting;
    const int launched =
        launch_program(recorder_path(), u"", text_of(temp.root), LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT);
    failing_call = "";
    EXPECT_EQ(launched, 0);
    EXPECT_FALSE(fs::exists(recording.log));
  }
  // The same start with every setting made.
  TempFolder temp;
  RecorderLog recording(temp);
  EXPECT_EQ(launch_program(recorder_path(), u"", text_of(temp.root), LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT),
            1);
  EXPECT_EQ(read_records(recording.log).size(), 1u);
}

// A program that sleeps stands still for the watch: the slow recorder would
// be ended 30 ms into its pause, before it writes. Where /proc cannot be
// listed or read, shows no process of the program, or numbers this process
// otherwise (the /proc of another PID namespace), there is no reading, and
// no reading is no standing still. A process with no record (gone since it
// was listed, or one /proc hides from us) is only not counted: the readings
// go on, and one that hangs is ended.
TEST(Launcher, PosixReadingsThatFailAreNoReadings) {
  constexpr LaunchFlags HIDDEN = LAUNCH_WAIT | LAUNCH_HIDE;
  struct Case {
    const char* what;
    const char* call;
    int error;
    bool every_record;  // rather than only this process's own, which is no member
    LaunchFlags flags;  // without LAUNCH_HIDE the program alone is read
    bool ended;
  };
  const Case cases[] = {
      {"the processes cannot be listed", "opendir", EMFILE, false, HIDDEN, false},
      {"the listing shows no process, as an empty /proc", "readdir", 0, false, HIDDEN, false},
      {"/proc numbers this process otherwise", "readlink", 0, false, HIDDEN, false},
      {"no record can be read", "record_read", EIO, true, HIDDEN, false},
      {"the program's record cannot be read, watched alone", "record_read", EIO, true, LAUNCH_WAIT, false},
      {"a record that might be a member's cannot be read", "record_read", EIO, false, HIDDEN, false},
      {"a record that might be a member's cannot be opened", "record_open", EMFILE, false, HIDDEN, false},
      {"a process gone since the listing", "record_open", ENOENT, false, HIDDEN, true},
      {"a process /proc hides", "record_open", EPERM, false, HIDDEN, true},
      {"a process gone since its record was opened", "record_read", ESRCH, false, HIDDEN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    // The hanging recorder waits 30 s and writes nothing before.
    RecorderLog recording(temp, c.ended ? "hang" : "slow");
    const PageToConvert page(temp.root);
    failing_call = c.call;
    failing_error = c.error;
    every_record = c.every_record;
    const auto started = std::chrono::steady_clock::now();
    const int launched = launch_program(recorder_path(), page.parameters, u"", c.flags,
                                        std::chrono::milliseconds(c.ended ? 100 : 30));
    const auto took = std::chrono::steady_clock::now() - started;
    failing_call = "";
    EXPECT_EQ(launched, 1);
    if (c.ended) {
      EXPECT_LT(took, std::chrono::seconds(10));
    } else {
      EXPECT_EQ(testing::read_file(page.target), page.converted());
    }
  }
}

// The same in a sandbox whose /proc is empty (as in a chroot) and in one
// whose /proc is the machine's while the sandbox has a PID namespace of its
// own: a program that works for 3 s (the busy recorder) is not ended at a
// limit of 500 ms, and writes its target. The case runs itself again in each
// sandbox, where only its folder can be written, and launches from there.
TEST(Launcher, PosixAWorkingProgramIsNotEndedWhereProcIsNotItsOwn) {
  if (const char* recorder = std::getenv("MIRRORPDF_SANDBOXED_RECORDER")) {
    // Inside, where recorder_path() has no /proc/self/exe to go by.
    const PageToConvert page(std::getenv("MIRRORPDF_SANDBOXED_ROOT"));
    const int launched = launch_program(text_of(recorder), page.parameters, u"", LAUNCH_WAIT | LAUNCH_HIDE,
                                        std::chrono::milliseconds(500));
    // Ended here: a sanitizer's leak check at exit reads /proc, which an
    // empty one lacks.
    std::_Exit(launched == 1 ? 0 : 1);
  }
  const ::testing::TestInfo* const self = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
  struct Sandbox {
    const char* what;
    std::vector<std::string> proc;  // bubblewrap's options for it; none leaves the machine's, read-only
  };
  for (const Sandbox& sandbox :
       {Sandbox{"an empty /proc", {"--tmpfs", "/proc"}}, Sandbox{"the /proc of another PID namespace", {}}}) {
    SCOPED_TRACE(sandbox.what);
    TempFolder temp;
    RecorderLog recording(temp, "busy");
    const PageToConvert page(temp.root);
    const std::string root = fs::canonical(temp.root).string();
    std::vector<std::string> options = {"--ro-bind", "/", "/", "--dev", "/dev"};
    options.insert(options.end(), sandbox.proc.begin(), sandbox.proc.end());
    options.insert(options.end(), {"--bind", root, root, "--unshare-pid", "--unshare-ipc", "--unshare-net",
                                   "--die-with-parent", "--new-session", "--cap-drop", "ALL"});
    // In a user namespace of its own where one can be made, else as root;
    // where neither can, the case skips with bubblewrap's reasons.
    std::vector<std::string> made;
    std::string not_made;
    for (const std::vector<std::string>& way :
         {std::vector<std::string>{"--unshare-user"}, std::vector<std::string>{}}) {
      std::vector<std::string> bare = way;
      bare.insert(bare.end(), options.begin(), options.end());
      bare.insert(bare.end(), {"--", "/bin/true"});
      const auto set_up = testing::run_program("/usr/bin/bwrap", bare, temp.root);
      ASSERT_TRUE(set_up.started) << set_up.errors;
      if (set_up.exit_code == 0) {
        made = bare;
        break;
      }
      EXPECT_TRUE(set_up.errors.starts_with("bwrap: ")) << set_up.errors;
      not_made += "\n  " + set_up.errors;
    }
    if (made.empty()) GTEST_SKIP() << "no sandbox of this kind can be made here:" << not_made;
    // The same sandbox around this case alone.
    made.back() = fs::read_symlink("/proc/self/exe").string();
    made.push_back(filter);
    const auto run =
        testing::run_program("/usr/bin/bwrap", made, temp.root,
                             {{"MIRRORPDF_SANDBOXED_RECORDER", utf8_of(fs::path(recorder_path()))},
                              {"MIRRORPDF_SANDBOXED_ROOT", root}});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(testing::read_file(page.target), page.converted());
  }
}

// What has been ended and can no longer be listed is not taken for gone:
// the launcher says it did not see it end.
TEST(Launcher, PosixAnEndedGroupThatCannotBeListedIsNotSeenToEnd) {
  TempFolder temp;
  RecorderLog recording(temp, "hang");
  failing_call = "opendir_once_ending";
  const int launched =
      launch_program(recorder_path(), u"", u"", LAUNCH_WAIT | LAUNCH_HIDE, std::chrono::milliseconds(100));
  failing_call = "";
  EXPECT_EQ(launched, LAUNCH_NOT_ENDED);
}

TEST(Launcher, PosixNotExecutableGivesZeroAndScriptWithoutInterpreterRunsInSh) {
  TempFolder temp;
  const fs::path plain = temp.root / "plain";
  testing::write_file(plain, "touch ran\n");
  EXPECT_EQ(launch_program(text_of(plain), u"", text_of(temp.root), LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT),
            0);
  EXPECT_FALSE(fs::exists(temp.root / "ran"));

  fs::permissions(plain, fs::perms::owner_all);
  const fs::path marker = temp.root / "it's \"ran\"";
  testing::write_file(plain, "printf '%s' \"$1\" > \"$2\"\n");
  EXPECT_EQ(
      launch_program(text_of(plain), quote_argument(u"$(no) `run`") + u" " + quote_argument(text_of(marker)),
                     u"", LAUNCH_WAIT | LAUNCH_HIDE, LONG_LIMIT),
      1);
  EXPECT_EQ(testing::read_file(marker), "$(no) `run`");
}
#endif

}  // namespace
}  // namespace mirrorpdf
