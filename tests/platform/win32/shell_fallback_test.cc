#include "platform/win32/shell_fallback.h"

#include <gtest/gtest.h>

namespace mirrorpdf {
namespace {

TEST(ShellFallback, EveryFailureButAskedElevationGoesToTheShell) {
  struct Case {
    unsigned long error;
    bool to_shell;
  };
  const Case cases[] = {
      {2, true},     // ERROR_FILE_NOT_FOUND: the shell fails silently too
      {3, true},     // ERROR_PATH_NOT_FOUND
      {5, true},     // ERROR_ACCESS_DENIED
      {193, true},   // ERROR_BAD_EXE_FORMAT: a file the shell may know how to open
      {216, true},   // ERROR_EXE_MACHINE_TYPE_MISMATCH
      {740, false},  // ERROR_ELEVATION_REQUIRED: the shell would prompt for consent
      {0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_may_start(c.error), c.to_shell) << c.error;
}

}  // namespace
}  // namespace mirrorpdf
