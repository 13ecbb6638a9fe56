// The "Date" field's value: IMF-fixdate (RFC 7231 section 7.1.1.1), formatted once per second.
#pragma once

#include <ctime>
#include <string_view>

namespace gatehouse::http {

// The length of every IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
inline constexpr std::size_t ImfFixdateLength = 29;

// Writes `when` (seconds since the epoch) in IMF-fixdate form into `out`.
void formatImfFixdate(std::time_t when, char (&out)[ImfFixdateLength]);

// The current time as IMF-fixdate. The text is cached per thread and renewed when the second
// changes; the view stays valid until the next call on the same thread.
std::string_view currentDate();

}  // namespace gatehouse::http
