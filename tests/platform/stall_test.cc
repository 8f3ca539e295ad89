// The rule both launchers use to end a program that stands still, on series
// of readings: what Wine cannot show (it reads no processor time for a job
// or another process, and its machine never sleeps) is shown here for
// Windows too.
#include "platform/stall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrorpdf {
namespace {

using std::chrono::milliseconds;

// Read every 100 ms; a gap past 200 ms is time the machine did not run.
constexpr milliseconds LIMIT(1000);

CpuReading at(long long time, std::uint64_t used) { return {true, used, milliseconds(time)}; }
CpuReading failed(long long time) { return {false, 0, milliseconds(time)}; }

// Readings of one value from first to last (both included), step apart.
std::vector<CpuReading> still(long long first, long long last, long long step, std::uint64_t used) {
  std::vector<CpuReading> readings;
  for (long long time = first; time <= last; time += step) readings.push_back(at(time, used));
  return readings;
}

std::vector<CpuReading> then(std::vector<CpuReading> readings, const std::vector<CpuReading>& more) {
  readings.insert(readings.end(), more.begin(), more.end());
  return readings;
}

TEST(StallRule, EndsOnlyAfterTheLimitStandingStill) {
  struct Case {
    const char* label;
    std::vector<CpuReading> readings;
    bool ended;  // after the last reading; every one before it says go on
  };
  const Case cases[] = {
      {"advancing", {at(0, 0), at(100, 5), at(200, 9), at(300, 40), at(400, 41)}, false},
      {"standing still for the limit", still(0, 1000, 100, 7), true},
      {"just under the limit", then(still(0, 900, 100, 7), {at(999, 7)}), false},
      {"still since it last worked, just under", then(still(0, 400, 100, 0), still(500, 1400, 100, 3)),
       false},
      {"still since it last worked, the limit", then(still(0, 400, 100, 0), still(500, 1500, 100, 3)), true},
      {"worked just before the limit", then(still(0, 800, 100, 7), still(900, 1800, 100, 8)), false},
      {"no processor time ever (Wine)", still(0, 1000, 100, 0), true},
      {"a drop is a process of it ending", then(still(0, 500, 100, 9), still(600, 1500, 100, 4)), false},
      {"a failed reading proves nothing", {at(0, 7), at(100, 7), failed(200)}, false},
      {"equal readings around failed ones",
       then({at(0, 7), failed(100), failed(200)}, still(300, 1000, 100, 7)), true},
      {"failed readings only", {failed(0), failed(100), failed(200), failed(300)}, false},
      {"the watch starts at the first answer", then({failed(0)}, still(100, 1000, 100, 7)), false},
      {"the first answer and the limit after it", then({failed(0)}, still(100, 1100, 100, 7)), true},
      // A gap of two intervals is a reading that came late, and counts.
      {"two intervals apart count whole", still(0, 1000, 200, 7), true},
      // Asleep for a minute: only two intervals of it count.
      {"a sleep does not count", then(still(0, 200, 100, 7), still(60200, 60700, 100, 7)), false},
      {"standing still after a sleep", then(still(0, 200, 100, 7), still(60200, 60800, 100, 7)), true},
      // A gap moves the watch on, it does not start it again: what stood
      // still before the sleep still counts.
      {"a gap never resets the watch", then(still(0, 800, 100, 7), {at(10800, 7)}), true},
      {"work across a sleep", then(still(0, 900, 100, 7), still(60900, 61800, 100, 8)), false},
      // Late every time: each reading counts two intervals, so five of them
      // after the first make the limit.
      {"always late, one short", still(0, 2000, 500, 7), false},
      {"always late still ends it", still(0, 2500, 500, 7), true},
      // A failed reading is tried all the same: it keeps the readings
      // around it from looking a sleep apart.
      {"failed readings between are tried ones",
       {at(0, 7), failed(200), at(400, 7), failed(600), at(800, 7), at(1000, 7)},
       true},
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

TEST(StallRule, AnEndedProgramIsWaitedForAboutAMinuteAndNoLongerThanAShortLimit) {
  EXPECT_EQ(ending_wait(std::chrono::minutes(5)), milliseconds(60000));
  EXPECT_EQ(ending_wait(std::chrono::minutes(1)), milliseconds(60000));
  EXPECT_EQ(ending_wait(milliseconds(1000)), milliseconds(1000));
}

}  // namespace
}  // namespace mirrorpdf
