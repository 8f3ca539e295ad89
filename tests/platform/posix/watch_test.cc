#include "platform/posix/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mirrorpdf {
namespace {

// The fields of a record after the name, from the state on: state, ppid,
// pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt, cmajflt, utime,
// stime, cutime, cstime, then the rest the kernel writes.
const std::string AFTER_NAME = " S 1 4321 4321 -1 -1 4194560 150 0 0 0 7 3 2 1 20 0 1 0 41 2408448 120";

TEST(ProcessRecord, GroupStateAndTicksAreReadAfterTheLastParenthesis) {
  struct Case {
    const char* what;
    std::string record;
    bool whole;
    pid_t group;
    bool zombie;
    std::uint64_t ticks;
    std::size_t length = std::string::npos;  // of the record read, where it is less than the text
  };
  const std::string seventeen = " S 1 4321 4321 0 0 0 0 0 0 0 7 3 2 1";
  const Case cases[] = {
      {"as the kernel writes it", "4321 (wkhtmltopdf)" + AFTER_NAME, true, 4321, false, 13},
      {"a name that holds what a record does", "4321 (a) Z 9 9 (b c)" + AFTER_NAME, true, 4321, false, 13},
      {"ended, not yet waited for", "4321 (x) Z 1 4321 4321 0 0 0 0 0 0 0 7 3 2 1 20", true, 4321, true, 13},
      {"ticks past 32 bits", "9 (x) R 1 9 9 0 0 0 0 0 0 0 4294967296 4294967296 0 0", true, 9, false,
       8589934592},
      {"zeros among the digits", "1020 (x) S 1 1020 1020 0 0 0 0 0 0 0 100 20 0 0", true, 1020, false, 120},
      {"the seventeen fields it needs and no more", "4321 (x)" + seventeen, true, 4321, false, 13},
      {"cut before cstime", "4321 (x)" + seventeen.substr(0, seventeen.size() - 2), false, 0, false, 0},
      {"cut after the name", "4321 (x) ", false, 0, false, 0},
      {"no name", "4321 x S 1 4321 4321 0 0 0 0 0 0 0 7 3 2 1", false, 0, false, 0},
      {"empty: the process has gone", "", false, 0, false, 0},
      // What lies beyond the record read is not part of it.
      {"cut after the name, spaces beyond", "4321 (x)  S 1 4321 4321 0 0 0 0 0 0 0 7 3 2 1", false, 0, false,
       0, 9},
      {"cut after a digit, digits beyond", "4321 (x)" + seventeen + "5", true, 4321, false, 13,
       8 + seventeen.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessStat stat{};
    EXPECT_EQ(parse_stat(std::string_view(c.record).substr(0, c.length), &stat), c.whole);
    EXPECT_EQ(stat.group, c.group);
    EXPECT_EQ(stat.zombie, c.zombie);
    EXPECT_EQ(stat.ticks, c.ticks);
  }
}

}  // namespace
}  // namespace mirrorpdf
