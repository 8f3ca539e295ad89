#include "platform/stall.h"

#include <algorithm>

namespace mirrorpdf {

bool stalled(StallWatch& watch, const CpuReading& reading, std::chrono::milliseconds limit) {
  if (!reading.ok) return false;
  if (!watch.known || reading.used != watch.used) {
    watch = {true, reading.used, reading.at};
    return false;
  }
  return reading.at - watch.since >= limit;
}

std::chrono::milliseconds reading_interval(std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  return std::clamp(limit / 10, milliseconds(10), milliseconds(5000));
}

}  // namespace mirrorpdf
