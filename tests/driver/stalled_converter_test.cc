// Converters that stop working, met by a whole walk with a short limit: the
// driver's own run in this process, so that the limit can be shortened (the
// tool has it built in). CMake starts this program in the sandbox every run
// of the tool gets, and the stand-in acts only inside the test's folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/conversion.h"
#include "platform/launcher.h"
#include "platform/names.h"
#include "platform/stall.h"
#include "support/records.h"
#include "support/temp_folder.h"
#include "support/tiny_pdf.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::process_gone;
using testing::read_records;
using testing::RecordedRun;
using testing::TempFolder;
using testing::text_of;

constexpr milliseconds LIMIT(1000);
// The stand-in hangs for 30 s: a run that ends well before shows it was
// ended, and the margin covers a slow start under an emulator.
constexpr milliseconds ENDED_WITHIN = LIMIT + milliseconds(10000);

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

const std::string OLDER = testing::pdf_holding("older");

// A tree of three pages in the test's folder, each with an older PDF in pb2,
// walked with the recorder as the converter in the given mode.
struct Walk {
  TempFolder temp;
  fs::path log = temp.root / "record.log";
  ConversionRun run;

  explicit Walk(const std::string& mode) {
    for (const char* page : {"a.html", "sub/b.htm", "sub/deeper/c.html"}) {
      testing::write_file(temp.root / "pb" / page, "<p>page</p>");
      testing::write_file(fs::path(temp.root / "pb2" / page).replace_extension("pdf"), OLDER);
    }
    set_environment("MIRRORPDF_RECORD", log.string());
    set_environment("MIRRORPDF_RECORD_ROOT", temp.root.string());
    set_environment("MIRRORPDF_RECORD_MODE", mode);
    const std::u16string separator(1, NATIVE_SYNTAX.separator);
    run.converter_path = testing::recorder_path();
    run.source_root = text_of(temp.root / "pb") + separator;
    run.target_root = text_of(temp.root / "pb2") + separator;
    run.allowed_folder = text_of(temp.root / "pb");
    run.stall_limit = LIMIT;
    fs::create_directories(temp.root / "pb2");
  }
  ~Walk() { set_environment("MIRRORPDF_RECORD_MODE", ""); }

  // How long the walk took.
  milliseconds walk() {
    const auto started = std::chrono::steady_clock::now();
    convert_folder(run, run.source_root);
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  }
};

// The target of a run: the file it was to write, ".partial" taken off.
fs::path target_of_run(const RecordedRun& run) {
  if (run.arguments.empty()) return {};
  std::string text = run.arguments.back();
  if (text.ends_with(".partial")) text.resize(text.size() - 8);
  return fs::path(std::u8string(text.begin(), text.end()));
}

struct Stall {
  const char* mode;
  bool ended;  // standing still, rather than working
};

TEST(StalledConverter, IsEndedWithWhatItStartedAndTheWalkGoesOn) {
  // hang_half has written half its PDF when it is ended.
  std::vector<Stall> stalls = {{"hang", true}, {"hang_half", true}, {"hang_child", true}};
#ifndef _WIN32
  // Wine reports no processor time for a job or another process: there a
  // busy converter stands still too.
  stalls.push_back({"busy", false});
  // A script around the real converter stands still while the converter
  // works: what it started counts.
  stalls.push_back({"busy_child", false});
#endif
  for (const Stall& stall : stalls) {
    SCOPED_TRACE(stall.mode);
    Walk walk(stall.mode);
    const milliseconds took = walk.walk();

    const std::vector<RecordedRun> runs = read_records(walk.log);
    ASSERT_EQ(runs.size(), 3u);
    int acting = 0;
    for (const RecordedRun& run : runs) {
      // The next converter started only once the one before was gone.
      EXPECT_FALSE(run.overlap);
      const bool acted = run.fields.count("acting") != 0;
      acting += acted;
      // An ended converter leaves the older PDF as it was; every other one's
      // PDF replaces it.
      const std::string page = run.arguments.size() < 2 ? "" : run.arguments[run.arguments.size() - 2];
      EXPECT_EQ(testing::read_file(target_of_run(run)),
                acted && stall.ended ? OLDER : testing::pdf_holding("converted " + page))
          << target_of_run(run);
      if (!acted || !stall.ended) continue;
      EXPECT_TRUE(process_gone(run.fields.at("acting")));
      if (std::string(stall.mode) == "hang_child") {
        ASSERT_EQ(run.fields.count("child"), 1u);
        EXPECT_TRUE(process_gone(run.fields.at("child"))) << "what it started is still running";
      }
    }
    EXPECT_EQ(acting, 1);
    for (const auto& entry : fs::recursive_directory_iterator(walk.temp.root / "pb2"))
      EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    // Not before it had stood still for the limit; a busy one not at all.
    EXPECT_GE(took, stall.ended ? LIMIT : milliseconds(3000));
    if (stall.ended) {
      EXPECT_LT(took, ENDED_WITHIN);
    }
  }
}

TEST(StalledConverter, IsEndedWhetherHiddenOrNot) {
  // Not hidden, a POSIX program shares the tool's process group and is
  // watched and ended alone.
  for (const LaunchFlags flags : {LAUNCH_WAIT | LAUNCH_HIDE, LAUNCH_WAIT}) {
    SCOPED_TRACE(flags);
    Walk walk("hang");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(launch_program(testing::recorder_path(), u"", u"", flags, LIMIT), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, LIMIT);
    EXPECT_LT(took, ENDED_WITHIN);
    const std::vector<RecordedRun> runs = read_records(walk.log);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].fields.count("acting"), 1u);
    EXPECT_TRUE(process_gone(runs[0].fields.at("acting")));
  }
}

#ifndef _WIN32
// A converter that cannot be ended, as one in uninterruptible I/O: CTest
// runs this case (unending_converter_test) with every kill failing, from the
// preloaded fail_calls library. The tool waits for it a bounded time, says
// so, and goes on with the next page.
TEST(UnendingConverter, IsLeftBehindAfterABoundedWaitAndTheWalkGoesOn) {
  const char* plan = std::getenv("MIRRORPDF_FAIL");
  if (plan == nullptr || std::string(plan) != "kill:1+")
    GTEST_SKIP() << "needs every kill to fail, as CTest's unending_converter_test has it";
  std::vector<std::string> left_behind;
  {
    Walk walk("hang");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(launch_program(testing::recorder_path(), u"", u"", LAUNCH_WAIT | LAUNCH_HIDE, LIMIT),
              LAUNCH_NOT_ENDED);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, LIMIT + ending_wait(LIMIT));
    EXPECT_LT(took, ENDED_WITHIN + ending_wait(LIMIT));
    const std::vector<RecordedRun> runs = read_records(walk.log);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].fields.count("acting"), 1u);
    EXPECT_FALSE(process_gone(runs[0].fields.at("acting")));
    left_behind.push_back(runs[0].fields.at("acting"));
  }
  {
    // It has written half its PDF, and may still hold the file: that is
    // left as it is, and the older PDF stays.
    Walk walk("hang_half");
    const milliseconds took = walk.walk();
    const std::vector<RecordedRun> runs = read_records(walk.log);
    ASSERT_EQ(runs.size(), 3u);
    for (const RecordedRun& run : runs) {
      const bool acted = run.fields.count("acting") != 0;
      const std::string page = run.arguments.size() < 2 ? "" : run.arguments[run.arguments.size() - 2];
      EXPECT_EQ(testing::read_file(target_of_run(run)),
                acted ? OLDER : testing::pdf_holding("converted " + page))
          << target_of_run(run);
      EXPECT_EQ(fs::exists(fs::path(target_of_run(run)) += ".partial"), acted) << target_of_run(run);
      if (acted) left_behind.push_back(run.fields.at("acting"));
    }
    EXPECT_LT(took, ENDED_WITHIN + ending_wait(LIMIT));
  }
  // Ended here past the library, and reaped: the tool left them.
  for (const std::string& pid : left_behind) {
    syscall(SYS_kill, -std::stoi(pid), SIGKILL);
    waitpid(std::stoi(pid), nullptr, 0);
  }
}
#endif

}  // namespace
}  // namespace mirrorpdf
