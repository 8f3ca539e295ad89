// The rule both launchers use to end a program that stands still, on series
// of readings: what Wine cannot show (it reads no processor time for a job
// or another process) is shown here for Windows too.
#include "platform/stall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrorpdf {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds LIMIT(1000);

CpuReading at(long long time, std::uint64_t used) { return {true, used, milliseconds(time)}; }
CpuReading failed(long long time) { return {false, 0, milliseconds(time)}; }

TEST(StallRule, EndsOnlyAfterTheLimitStandingStill) {
  struct Case {
    const char* label;
    std::vector<CpuReading> readings;
    bool ended;  // after the last reading; every one before it says go on
  };
  const Case cases[] = {
      {"advancing", {at(0, 0), at(600, 5), at(1200, 9), at(1800, 40), at(2400, 41)}, false},
      {"standing still for the limit", {at(0, 7), at(500, 7), at(1000, 7)}, true},
      {"just under the limit", {at(0, 7), at(999, 7)}, false},
      {"just over the limit", {at(0, 7), at(1001, 7)}, true},
      {"still since it last worked, just under", {at(0, 0), at(500, 3), at(1499, 3)}, false},
      {"still since it last worked, the limit", {at(0, 0), at(500, 3), at(1500, 3)}, true},
      {"worked just before the limit", {at(0, 7), at(900, 8), at(1100, 8)}, false},
      {"no processor time ever (Wine)", {at(0, 0), at(1000, 0)}, true},
      {"a drop is a process of it ending", {at(0, 9), at(600, 4), at(1100, 4)}, false},
      {"a failed reading proves nothing", {at(0, 7), failed(1200)}, false},
      {"equal readings around a failed one", {at(0, 7), failed(500), at(1000, 7)}, true},
      {"failed readings only", {failed(0), failed(1000), failed(60000)}, false},
      {"the watch starts at the first answer", {failed(0), at(100, 7), at(1099, 7)}, false},
      {"the first answer and the limit after it", {failed(0), at(100, 7), at(1100, 7)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StallWatch watch;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      const bool last = i + 1 == c.readings.size();
      EXPECT_EQ(stalled(watch, c.readings[i], LIMIT), last && c.ended) << "reading " << i;
    }
  }
}

TEST(StallRule, ReadsCalmlyForTheBuiltInLimitAndOftenForAShortOne) {
  EXPECT_EQ(reading_interval(std::chrono::minutes(5)), milliseconds(5000));
  EXPECT_EQ(reading_interval(milliseconds(1000)), milliseconds(100));
  EXPECT_EQ(reading_interval(milliseconds(20)), milliseconds(10));
}

}  // namespace
}  // namespace mirrorpdf
