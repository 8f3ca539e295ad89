// When a started program that has stopped working is to be ended: the rule
// both launchers apply to the processor-time readings they take while they
// wait. No system calls here, so the rule is tested on its own.
#pragma once

#include <chrono>
#include <cstdint>

namespace mirrorpdf {

// One reading of the processor time a program (with whatever it started) has
// used so far.
struct CpuReading {
  bool ok;                       // false: the platform gave no answer
  std::uint64_t used;            // in the platform's units; only changes count
  std::chrono::milliseconds at;  // when it was taken, on a clock that never goes back
};

// What the readings so far have shown.
struct StallWatch {
  bool known = false;                 // a reading has been taken
  std::uint64_t used = 0;             // the last one
  std::chrono::milliseconds since{};  // when the readings began to show that value
  bool attempted = false;             // a reading has been tried, answered or not
  std::chrono::milliseconds last{};   // when the last one was tried
};

// Takes the next reading into the watch; true when the program has used no
// processor time for the limit in a row (equal readings at least the limit
// apart) and is to be ended. Any change counts as work, a drop too (a process
// of the program ended). A reading that fails proves nothing either way and
// is passed over: the processor time is a running total, so two equal
// readings still prove the program stood still in between.
//
// Where two tried readings lie more than two reading intervals apart, the
// machine (or the tool) was not running between them, as after a sleep: the
// time past two intervals does not count as standing still. The watch goes
// on from where it was, so readings that always come late still end a
// program that stands still, only later.
bool stalled(StallWatch& watch, const CpuReading& reading, std::chrono::milliseconds limit);

// How long to wait between readings: seconds for a limit of minutes, so the
// wait costs nothing, and a tenth of a short limit.
std::chrono::milliseconds reading_interval(std::chrono::milliseconds limit);

// How long to wait for a program that was ended to be gone: about a minute
// for the built-in limit, no longer than a short one. A process stuck in I/O
// that cannot be cancelled may never end, and the run goes on without it.
std::chrono::milliseconds ending_wait(std::chrono::milliseconds limit);

}  // namespace mirrorpdf
