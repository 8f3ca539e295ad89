// The built tool with its system calls and allocations failing, injected
// from outside: our own preloaded library (fail_calls) fails each call of
// the POSIX backend in turn, or at random with fixed seeds; libfiu fails
// listings, waits and allocations at random. Every run must still end with
// status 0 and print nothing, and lose no page whose own calls did not fail.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/tool_run.h"
#include "support/hex.h"
#include "support/tiny_pdf.h"

namespace mirrorpdf::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> PAGES = {"a.html", "sub/B.HTM", "sub/c.html", "sub/deeper/d.htm",
                                        "other/e.html"};

struct Failure {
  std::string call;
  std::string path;  // as the call was given it; empty where there is none
};

struct FailureLog {
  std::vector<Failure> failures;
  std::map<std::string, long> calls;  // how often each call was made
};

FailureLog read_failure_log(const fs::path& file) {
  FailureLog log;
  std::ifstream in(file);
  std::string kind, call, value;
  while (in >> kind >> call) {
    std::getline(in, value);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (kind == "fail") log.failures.push_back({call, unhex(value)});
    if (kind == "calls") log.calls[call] = std::stol(value);
  }
  return log;
}

struct FailureSite {
  Site site;
  fs::path failure_log = site.temp.root / "failures.log";

  FailureSite() {
    // The tool's own removal of what a converter wrote may fail here.
    site.partials_may_stay = true;
    for (const std::string& page : PAGES) site.page(page);
    write_file(site.pb("notes.txt"), "not a page");
    fs::create_directories(site.pb("empty"));
  }

  // One run through wrapper (the tool's path and arguments follow it), the
  // recorder in the given mode; returns each page handed over with how
  // often, after the checks that hold for every run (status 0, nothing
  // printed, nothing changed outside pb2, the four arguments each, no
  // overlap).
  std::map<std::string, int> run(const std::vector<std::string>& wrapper, const std::string& mode = "") {
    std::error_code ignored;
    fs::remove_all(site.tool / "pb2", ignored);
    fs::remove(site.log, ignored);
    fs::remove(failure_log, ignored);
    site.wrapper = wrapper;
    std::map<std::string, int> handed;
    for (const RecordedRun& converter : site.run(mode)) {
      EXPECT_FALSE(converter.overlap);
      const std::size_t count = converter.arguments.size();
      if (count < 4) continue;  // checked by site.run
      const std::string& source = converter.arguments[count - 2];
      bool known = false;
      for (const std::string& page : PAGES) {
        if (source != site.source_text(page)) continue;
        known = true;
        ++handed[page];
        EXPECT_EQ(converter.arguments[count - 1],
                  site.written_text(fs::path(page).replace_extension("pdf").string()));
      }
      EXPECT_TRUE(known) << "not a page: " << source;
    }
    for (const auto& [page, times] : handed) EXPECT_EQ(times, 1) << page;
    return handed;
  }

  std::vector<std::string> preloading(const std::string& plan) const {
    return {"/usr/bin/env", "LD_PRELOAD=" MIRRORPDF_FAIL_CALLS, "MIRRORPDF_FAIL=" + plan,
            "MIRRORPDF_FAIL_LOG=" + failure_log.string()};
  }
};

// Where only waits fail, every converter must still be waited for. With the
// slow recorder, which writes its target after a pause, one that is not
// overlaps the next or, the last, is ended with the tool before it writes.
const char* const WAIT_MODE = "slow";
// Every converter leaves half a PDF, which is removed.
const char* const REMOVAL_MODE = "half";

void expect_each_target_written(const FailureSite& s, const std::map<std::string, int>& handed) {
  EXPECT_EQ(handed.size(), PAGES.size());
  for (const auto& [page, times] : handed)
    EXPECT_TRUE(fs::exists(s.site.pb2(fs::path(page).replace_extension("pdf").string()))) << page;
}

bool below(const std::string& path, const std::string& folder) {
  std::string prefix = folder;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return path == prefix || path.starts_with(prefix + "/");
}

// A page handed over has its PDF unless a call about the file written for it
// failed: the making of a folder above it, its open or move (named), or a
// read, size or flush (unnamed, one page each); in REMOVAL_MODE no page has
// one. A file written for it stays only where its removal failed.
void expect_only_failed_targets_missing(const FailureSite& s, const std::map<std::string, int>& handed,
                                        const std::vector<Failure>& failures, const std::string& mode) {
  int unnamed = 0;
  for (const Failure& f : failures) unnamed += f.call == "pread" || f.call == "fstat" || f.call == "fsync";
  for (const auto& [page, times] : handed) {
    const std::string pdf = fs::path(page).replace_extension("pdf").string();
    const std::string written = s.site.written_text(pdf);
    bool covered = false;
    for (const Failure& f : failures) {
      covered = covered || ((f.call == "open" || f.call == "rename") && f.path == written);
      covered = covered || (f.call == "mkdir" && below(written, f.path));
    }
    if (!fs::exists(s.site.pb2(pdf)) && !covered && unnamed > 0) {
      --unnamed;
      covered = true;
    }
    if (mode == REMOVAL_MODE) {
      EXPECT_FALSE(fs::exists(s.site.pb2(pdf))) << "half a PDF in place: " << page;
    } else if (!fs::exists(s.site.pb2(pdf))) {
      EXPECT_TRUE(covered) << "no PDF without a failure of its own: " << page;
    } else {
      EXPECT_EQ(read_file(s.site.pb2(pdf)), pdf_holding("converted " + s.site.source_text(page))) << page;
    }
    bool removal_failed = false;
    for (const Failure& f : failures)
      removal_failed = removal_failed || (f.call == "unlink" && f.path == written);
    if (!removal_failed) {
      EXPECT_FALSE(fs::exists(s.site.pb2(pdf + ".partial"))) << "left behind: " << written;
    }
  }
}

// A page may be lost only to a failed call of its own: the check of its
// kind, its start, a listing of a folder above it, or the tool's own path.
// A failed spawn setting costs one page, which the log cannot name.
void expect_only_failed_pages_lost(const FailureSite& s, const std::map<std::string, int>& handed,
                                   const std::vector<Failure>& failures, const std::string& mode = "") {
  expect_only_failed_targets_missing(s, handed, failures, mode);
  int unnamed = 0;
  for (const Failure& f : failures)
    unnamed += f.call.starts_with("posix_spawn_") || f.call.starts_with("posix_spawnattr_");
  for (const std::string& page : PAGES) {
    if (handed.count(page) != 0) continue;
    const std::string source = s.site.source_text(page);
    bool covered = false;
    for (const Failure& f : failures) {
      if (f.call == "readlink") covered = true;
      if ((f.call == "stat" || f.call == "posix_spawn") && f.path == source) covered = true;
      if ((f.call == "opendir" || f.call == "readdir") && below(source, f.path)) covered = true;
    }
    if (!covered && unnamed > 0) {
      --unnamed;
      covered = true;
    }
    EXPECT_TRUE(covered) << "lost without a failure of its own: " << page;
  }
}

TEST(SystemCallFailures, EachCallOfTheBackendFailingInTurn) {
  FailureSite s;
  ASSERT_EQ(s.run(s.preloading("none:0")).size(), PAGES.size());
  std::map<std::string, long> calls = read_failure_log(s.failure_log).calls;
  // What a converter leaves incomplete is removed: only then is unlink
  // called.
  ASSERT_EQ(s.run(s.preloading("none:0"), REMOVAL_MODE).size(), PAGES.size());
  calls["unlink"] = read_failure_log(s.failure_log).calls["unlink"];
  // Each PDF moved into place was flushed to the disk, and so was its
  // folder after the move.
  EXPECT_EQ(calls["fsync"], 2 * calls["rename"]);
  EXPECT_EQ(calls["rename"], static_cast<long>(PAGES.size()));
  // Every call the backend makes, so none goes untested.
  for (const char* call : {"stat",
                           "lstat",
                           "mkdir",
                           "opendir",
                           "readdir",
                           "closedir",
                           "readlink",
                           "posix_spawn",
                           "posix_spawn_file_actions_init",
                           "posix_spawn_file_actions_addopen",
                           "posix_spawn_file_actions_addclosefrom_np",
                           "posix_spawnattr_init",
                           "posix_spawnattr_setflags",
                           "waitpid",
                           "sigaction",
                           "setitimer",
                           "open",
                           "read",
                           "pread",
                           "fstat",
                           "fsync",
                           "rename",
                           "unlink"})
    EXPECT_GT(calls.count(call), 0u) << call << " is never made: the preloaded library does not reach it";

  for (const auto& [call, count] : calls) {
    for (long k = 1; k <= count; ++k) {
      SCOPED_TRACE(call + " call " + std::to_string(k) + " of " + std::to_string(count));
      const bool wait = call == "waitpid";
      const std::string mode = wait ? WAIT_MODE : call == "unlink" ? REMOVAL_MODE : "";
      const std::map<std::string, int> handed = s.run(s.preloading(call + ":" + std::to_string(k)), mode);
      const FailureLog log = read_failure_log(s.failure_log);
      ASSERT_EQ(log.failures.size(), 1u);
      expect_only_failed_pages_lost(s, handed, log.failures, mode);
      if (wait) expect_each_target_written(s, handed);
    }
  }
}

TEST(SystemCallFailures, RandomFailuresWithFixedSeeds) {
  FailureSite s;
  for (const char* probability : {"0.05", "0.2", "0.5"}) {
    std::size_t failed = 0;
    std::set<std::string> seeds_failing;
    for (int seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(std::string("probability ") + probability + ", seed " + std::to_string(seed));
      const std::map<std::string, int> handed =
          s.run(s.preloading(std::string("random:") + probability + ":" + std::to_string(seed)));
      const std::vector<Failure> failures = read_failure_log(s.failure_log).failures;
      expect_only_failed_pages_lost(s, handed, failures);
      failed += failures.size();
      // The seed chooses which calls fail.
      std::string chosen;
      for (const Failure& f : failures) chosen += f.call + " " + f.path + "\n";
      seeds_failing.insert(chosen);
    }
    // The plan was read and acted on: calls failed, differently per seed.
    EXPECT_GT(failed, 0u) << "probability " << probability;
    EXPECT_GT(seeds_failing.size(), 1u) << "probability " << probability;
  }
}

std::string with_probability(std::string plan, const std::string& probability) {
  return plan.replace(plan.find("{p}"), 3, probability);
}

std::vector<std::string> fiu_run(const std::string& command, int seed) {
  return {"/usr/bin/env", "FIU_PRNG_SEED=" + std::to_string(seed), "/usr/bin/fiu-run", "-x", "-f", "", "-c",
          command};
}

// libfiu's failures come with errors of its choosing; only what holds for
// every run is checked. A wait fails with EINTR, the one failure a caller
// with a live child can meet.
TEST(SystemCallFailures, LibfiuListingsWaitsAndAllocations) {
  FailureSite s;
  const char* const plans[] = {
      "enable_random name=posix/io/dir/*,probability={p}",
      "enable_random name=posix/proc/waitpid,probability={p},failinfo=4",
      "enable_random name=libc/mm/*,probability={p}",
  };
  for (const std::string plan : plans) {
    const bool wait = plan.find("waitpid") != std::string::npos;
    bool lost = false;
    for (const std::string probability : {"0.02", "0.1", "0.4"}) {
      for (int seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(with_probability(plan, probability) + ", seed " + std::to_string(seed));
        const std::map<std::string, int> handed =
            s.run(fiu_run(with_probability(plan, probability), seed), wait ? WAIT_MODE : "");
        lost = lost || handed.size() < PAGES.size();
        if (wait) expect_each_target_written(s, handed);
      }
    }
    // Failed listings and allocations cost pages somewhere: libfiu reached
    // the tool.
    if (!wait) {
      EXPECT_TRUE(lost) << plan;
      continue;
    }
    // A wait failing with EINTR costs nothing, so the same plan with a
    // failure that is not retried (ECHILD) on every wait shows that libfiu
    // reaches the tool's waits: converters are then left running. In a site
    // of their own: the sandbox may return a moment before they are ended,
    // and one that takes the recorder's lock then keeps it.
    std::string not_retried = with_probability(plan, "1");
    not_retried.replace(not_retried.find("failinfo=4"), 10, "failinfo=10");
    SCOPED_TRACE(not_retried);
    FailureSite apart;
    apart.site.wrapper = fiu_run(not_retried, 1);
    expect_quiet_exit(apart.site.launch(WAIT_MODE));
    bool left_running = false;
    for (const RecordedRun& converter : read_records(apart.site.log))
      left_running =
          left_running || converter.overlap || !fs::exists(fs::path(path_of(converter.arguments.back())));
    EXPECT_TRUE(left_running);
  }
}

}  // namespace
}  // namespace mirrorpdf::testing
