// Layout of the access log record, field by field, into a caller's buffer.
#include "web/detail/access_record.hpp"

#include <cstddef>
#include <iterator>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "web/detail/client_address.hpp"
#include "web/detail/latency.hpp"
#include "web/detail/log_colours.hpp"

namespace gatehouse::web::detail {
namespace {

// Builds one access log record by appending to the caller's string; text already there is left
// alone. appendAccessRecord fixes the field order, and the status, latency, client and method
// fields are padded so that columns line up between records. The widths are minimums: a longer
// value is written whole and pushes the rest of its line right. Colour sequences pass through
// colourOrNothing, so one flag governs the whole record.
constexpr std::string_view Tag = "[GATEHOUSE] ";
constexpr std::size_t StatusWidth = 3;
constexpr std::size_t LatencyWidth = 13;
constexpr std::size_t ClientWidth = 15;
constexpr std::size_t MethodWidth = 7;

// The sequence when colours are on; nothing when they are off.
std::string_view colourOrNothing(bool colours, std::string_view sequence) {
  return colours ? sequence : std::string_view();
}

// Right-aligns what was appended since `start` in `width` bytes; every such field is ASCII.
void alignRight(std::string& out, std::size_t start, std::size_t width) {
  const std::size_t length = out.size() - start;
  // The length is known only after formatting, so blanks go in front afterwards: "7" in width 3
  // has length 1 and gets two.
  if (length < width) out.insert(start, width - length, ' ');
}

void appendLeftAligned(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void appendStatus(std::string& out, int status, bool colours) {
  out += colourOrNothing(colours, statusColour(status));
  // Written after the colour starts, so the background covers the margin and padding too.
  out += ' ';
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", status);
  alignRight(out, start, StatusWidth);
  out += ' ';
  out += colourOrNothing(colours, ResetColour);
}

void appendMethod(std::string& out, std::string_view method, bool colours) {
  out += colourOrNothing(colours, methodColour(method));
  out += ' ';
  appendLeftAligned(out, method, MethodWidth);
  out += ' ';
  out += colourOrNothing(colours, ResetColour);
}

void appendQuotedTarget(std::string& out, std::string_view path, std::string_view rawQuery) {
  out += '"';
  base::appendEscaped(out, path);
  if (!rawQuery.empty()) {
    out += '?';
    base::appendEscaped(out, rawQuery);
  }
  out += '"';
}

void appendErrorLines(std::string& out, std::span<const RecordedError> errors) {
  int number = 0;
  for (const RecordedError& error : errors) {
    // Two digits are a minimum: the first error is #01, the hundredth #100.
    fmt::format_to(std::back_inserter(out), "Error #{:02d}: {}\n", ++number, error.message);
  }
}

}  // namespace

void appendAccessRecord(std::string& out, const AccessRecord& record, bool colours) {
  out += Tag;
  base::appendLocalStamp(out, record.endTime, base::StampStyle::AccessLog);
  out += " |";
  appendStatus(out, record.status, colours);
  out += "| ";
  // Not padded by alignRight, which counts bytes: the micro sign is two bytes but one character.
  appendLatencyField(out, record.latency, LatencyWidth);
  out += " | ";
  const std::size_t clientStart = out.size();
  appendClientAddress(out, record.peer);
  // A peer with an IPv6 zone appends nothing, so the field becomes 15 blanks.
  alignRight(out, clientStart, ClientWidth);
  out += " |";
  appendMethod(out, record.method, colours);
  out += ' ';
  appendQuotedTarget(out, record.path, record.rawQuery);
  out += '\n';
  appendErrorLines(out, record.errors);
}

}  // namespace gatehouse::web::detail
