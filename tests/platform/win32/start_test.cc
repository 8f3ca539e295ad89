#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace mirrorpdf::testing {
namespace {

ProgramRun probe(const std::string& mode) {
  return run_program(MIRRORPDF_START_PROBE, {mode}, std::filesystem::current_path());
}

TEST(Start, ErrorModeShowsNoBoxOfTheSystems) {
  const ProgramRun run = probe("error-mode");
  EXPECT_EQ(run.exit_code, 0);
  // SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX
  EXPECT_EQ(run.output, "8003");
}

TEST(Start, RuntimeMessagesGoToTheErrorStreamNotABox) {
  const ProgramRun run = probe("runtime-error-mode");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "1");  // _OUT_TO_STDERR
}

TEST(Start, NoLibraryIsLoadedFromTheProgramsFolder) {
  // The library lies beside the probe and loads where the search is not
  // restricted, so the refusal below is the start-up's doing.
  EXPECT_EQ(probe("load-planted-unhardened").output, "1");
  EXPECT_EQ(probe("load-planted").output, "0");
}

// The converter inherits the DLL directory but not the stricter search the
// start-up asks for: an empty one takes the current folder, the tool's own
// as its task starts it, out of the converter's search. Wine hands no DLL
// directory to the programs a program starts and takes an empty one for
// none, so the start-up's call is all that shows here.
TEST(Start, ProgramsItStartsSearchNoLibraryInTheCurrentFolder) {
  const ProgramRun run = probe("dll-directory");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "empty");
}

TEST(Start, TerminateAndAbortEndQuietlyWithZero) {
  for (const std::string mode : {"terminate", "abort", "throw"}) {
    const ProgramRun run = probe(mode);
    EXPECT_TRUE(run.started) << mode;
    EXPECT_EQ(run.exit_code, 0) << mode;
    EXPECT_EQ(run.output, "") << mode;
    EXPECT_EQ(run.errors, "") << mode;
  }
  EXPECT_EQ(probe("none").exit_code, 7);  // the probe itself ends as asked
}

}  // namespace
}  // namespace mirrorpdf::testing
