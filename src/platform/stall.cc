#include "platform/stall.h"

#include <algorithm>

namespace mirrorpdf {

bool stalled(StallWatch& watch, const CpuReading& reading, std::chrono::milliseconds limit) {
  if (watch.attempted) {
    const std::chrono::milliseconds gap = reading.at - watch.last;
    const std::chrono::milliseconds expected = 2 * reading_interval(limit);
    if (gap > expected) watch.since += gap - expected;
  }
  watch.attempted = true;
  watch.last = reading.at;
  if (!reading.ok) return false;
  if (!watch.known || reading.used != watch.used) {
    watch.known = true;
    watch.used = reading.used;
    watch.since = reading.at;
    return false;
  }
  return reading.at - watch.since >= limit;
}

std::chrono::milliseconds reading_interval(std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  return std::clamp(limit / 10, milliseconds(10), milliseconds(5000));
}

std::chrono::milliseconds ending_wait(std::chrono::milliseconds limit) {
  return std::min(limit, std::chrono::milliseconds(std::chrono::minutes(1)));
}

}  // namespace mirrorpdf
