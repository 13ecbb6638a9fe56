// Wall-clock time stamps in the process's local time zone, and the monotonic clock for durations.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace gatehouse::base {

// The forms of a local time stamp, fixed width, fractions of a second cut off.
enum class StampStyle {
  AccessLog,  // "YYYY/MM/DD - hh:mm:ss" (21 characters): access-log records, failure catch times
  LogPrefix,  // "YYYY/MM/DD hh:mm:ss" (19 characters): diagnostic lines, failure report prefix
};

// The width in characters (and bytes) of a stamp of the given style.
constexpr std::size_t stampWidth(StampStyle style) { return style == StampStyle::AccessLog ? 21 : 19; }

using WallTime = std::chrono::system_clock::time_point;
using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

// The current wall-clock time.
inline WallTime wallNow() { return std::chrono::system_clock::now(); }

// A reading of the monotonic clock, for latencies; never goes back when the wall clock is set.
inline MonotonicTime monotonicNow() { return MonotonicClock::now(); }

// Appends `when` in local time (TZ from the environment, as localtime_r reads it) in the given
// style. Safe to call from any thread. A time the C library cannot convert appends an all-zero
// stamp of the same width, so a record's layout never breaks.
void appendLocalStamp(std::string& out, WallTime when, StampStyle style);

// The same stamp as a new string.
[[nodiscard]] std::string localStamp(WallTime when, StampStyle style);

}  // namespace gatehouse::base
