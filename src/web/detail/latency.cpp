// Latency text of the access log, written straight into the record buffer.
#include "web/detail/latency.hpp"

#include <cstdint>
#include <string_view>

namespace gatehouse::web::detail {
namespace {

constexpr std::int64_t Microsecond = 1'000;
constexpr std::int64_t Millisecond = 1'000'000;
constexpr std::int64_t Second = 1'000'000'000;
constexpr std::int64_t Minute = 60 * Second;
constexpr std::int64_t Hour = 60 * Minute;

// "\u00b5" in UTF-8: the micro sign, not the Greek letter mu.
constexpr std::string_view MicroSecondUnit = "\xc2\xb5s";

void appendUnsigned(std::string& out, std::uint64_t value) {
  char digits[20];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(first, digits + sizeof digits);
}

// Appends whole + "." + the `places` decimals of `fraction` with trailing zeros dropped (and the
// point with them when nothing is left); `fraction` is below 10^places.
void appendDecimal(std::string& out, std::uint64_t whole, std::uint64_t fraction, int places) {
  appendUnsigned(out, whole);
  if (fraction == 0) return;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  char decimals[9];
  for (int i = places - 1; i >= 0; --i) {
    decimals[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out += '.';
  out.append(decimals, static_cast<std::size_t>(places));
}

void appendFromSeconds(std::string& out, std::uint64_t ns) {
  const std::uint64_t hours = ns / Hour;
  const std::uint64_t minutes = ns / Minute % 60;
  const std::uint64_t seconds = ns % Minute;
  if (hours > 0) {
    appendUnsigned(out, hours);
    out += 'h';
  }
  if (ns >= static_cast<std::uint64_t>(Minute)) {
    appendUnsigned(out, minutes);
    out += 'm';
  }
  appendDecimal(out, seconds / Second, seconds % Second, 9);
  out += 's';
}

std::size_t countCharacters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char byte : utf8) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

}  // namespace

void appendLatency(std::string& out, std::chrono::nanoseconds latency) {
  auto ns = static_cast<std::uint64_t>(latency.count());
  // A monotonic clock never runs backwards; a negative span only comes from a caller's mistake,
  // and is written as its sign and magnitude (unsigned negation is defined for every value).
  if (latency.count() < 0) {
    out += '-';
    ns = 0 - ns;
  }
  if (ns > static_cast<std::uint64_t>(Minute)) ns -= ns % Second;
  if (ns == 0) {
    out += "0s";
  } else if (ns < static_cast<std::uint64_t>(Microsecond)) {
    appendUnsigned(out, ns);
    out += "ns";
  } else if (ns < static_cast<std::uint64_t>(Millisecond)) {
    appendDecimal(out, ns / Microsecond, ns % Microsecond, 3);
    out += MicroSecondUnit;
  } else if (ns < static_cast<std::uint64_t>(Second)) {
    appendDecimal(out, ns / Millisecond, ns % Millisecond, 6);
    out += "ms";
  } else {
    appendFromSeconds(out, ns);
  }
}

void appendLatencyField(std::string& out, std::chrono::nanoseconds latency, std::size_t width) {
  const std::size_t start = out.size();
  appendLatency(out, latency);
  const std::size_t characters = countCharacters(std::string_view(out).substr(start));
  if (characters < width) out.insert(start, width - characters, ' ');
}

}  // namespace gatehouse::web::detail
