// The chunked-body decoder: a byte-wise state machine for the framing, data handed out in runs.
#include "http/chunked.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "http/detail/char_class.hpp"

namespace gatehouse::http {
namespace {

// Sizes above this cannot be counted in a signed 64-bit offset.
constexpr std::uint64_t MaxChunkSize = std::numeric_limits<std::int64_t>::max();

// chunk-ext and trailer bytes: anything but control bytes (HTAB allowed) and DEL; this also
// refuses a bare LF, so only CRLF ends a line.
bool isLineByte(char c) { return !detail::in(detail::FieldValueForbidden, c); }

}  // namespace

ChunkStep ChunkedDecoder::step(std::string_view input) {
  std::size_t at = 0;
  while (at < input.size() && state_ != State::Done && state_ != State::Failed) {
    if (state_ == State::Data) {
      const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size() - at));
      remaining_ -= run;
      if (remaining_ == 0) state_ = State::DataCr;
      return ChunkStep{ChunkStatus::Progress, at + run, input.substr(at, run)};
    }
    if (!framingByte(input[at])) {
      state_ = State::Failed;
      break;
    }
    ++at;
  }
  if (state_ == State::Done) return ChunkStep{ChunkStatus::End, at, {}};
  if (state_ == State::Failed) return ChunkStep{ChunkStatus::Malformed, at, {}};
  return ChunkStep{ChunkStatus::Progress, at, {}};
}

bool ChunkedDecoder::framingByte(char byte) {
  const bool inLine = state_ == State::Size || state_ == State::SizeBlank || state_ == State::Extension ||
                      state_ == State::Trailer || state_ == State::TrailerStart;
  // Bounds the bytes spent on a line that carries no data (an endless chunk-ext or trailer);
  // its CRLF does not count.
  if (inLine && byte != '\r' && ++lineLength_ > MaxChunkLine) return false;
  switch (state_) {
    case State::Size: {
      const int digit = detail::hexValue(byte);
      if (digit >= 0) {
        if (remaining_ > (MaxChunkSize - static_cast<std::uint64_t>(digit)) / 16) return false;
        remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(digit);
        ++sizeDigits_;
        return true;
      }
      if (sizeDigits_ == 0) return false;  // chunk-size = 1*HEXDIG
      if (detail::isBlank(byte)) state_ = State::SizeBlank;
      else if (byte == ';') state_ = State::Extension;
      else if (byte == '\r') state_ = State::SizeLf;
      else return false;
      return true;
    }
    case State::SizeBlank:
      if (byte == ';') state_ = State::Extension;
      else if (byte == '\r') state_ = State::SizeLf;
      else if (!detail::isBlank(byte)) return false;
      return true;
    case State::Extension:
      if (byte == '\r') state_ = State::SizeLf;
      else if (!isLineByte(byte)) return false;
      return true;
    case State::SizeLf:
      if (byte != '\n') return false;
      state_ = remaining_ == 0 ? State::TrailerStart : State::Data;
      lineLength_ = 0;
      return true;
    case State::DataCr:
      if (byte != '\r') return false;
      state_ = State::DataLf;
      return true;
    case State::DataLf:
      if (byte != '\n') return false;
      state_ = State::Size;
      sizeDigits_ = 0;
      return true;
    case State::TrailerStart:
      if (byte == '\r') {
        state_ = State::FinalLf;
        return true;
      }
      // field-name first: a leading blank would be obsolete line folding (RFC 9112 section 5.2).
      if (!detail::isTokenChar(byte)) return false;
      state_ = State::Trailer;
      trailerColon_ = false;
      return true;
    case State::Trailer:
      if (byte == '\r') {
        if (!trailerColon_) return false;  // field-line = field-name ":" ...
        state_ = State::TrailerLf;
        return true;
      }
      if (!isLineByte(byte)) return false;
      trailerColon_ = trailerColon_ || byte == ':';
      return true;
    case State::TrailerLf:
      if (byte != '\n') return false;
      state_ = State::TrailerStart;
      lineLength_ = 0;
      return true;
    case State::FinalLf:
      if (byte != '\n') return false;
      state_ = State::Done;
      return true;
    case State::Data:
    case State::Done:
    case State::Failed:
      break;
  }
  std::unreachable();
}

}  // namespace gatehouse::http
