// Incremental decoder of a chunked request body (RFC 9112 section 7.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gatehouse::http {

enum class ChunkStatus {
  Progress,   // more body may follow: feed the bytes after `consumed` (or read more) and call again
  End,        // the last chunk and the trailer section are through; `consumed` ends the body
  Malformed,  // the body is not valid chunked coding; the connection cannot be reused
};

struct ChunkStep {
  ChunkStatus status = ChunkStatus::Progress;
  std::size_t consumed = 0;  // bytes of the input used: framing plus `data`
  // Body bytes found by this step, a view into the input; may be empty. They are always the last
  // data.size() bytes of the `consumed` ones: the framing before them is consumed with them.
  std::string_view data;
};

// Decodes
//   chunked-body = *chunk last-chunk trailer-section CRLF
//   chunk        = chunk-size [ chunk-ext ] CRLF chunk-data CRLF
//   last-chunk   = 1*("0") [ chunk-ext ] CRLF
// one step at a time. Line ends must be CRLF: a bare LF or CR in the framing is Malformed, as
// lenient line ends in chunk framing are a known smuggling vector. A chunk-size line or trailer
// line longer than MaxChunkLine bytes (its CRLF not counted), or a size above 2^63-1, is Malformed. Trailer fields are
// checked for shape (a colon, no control bytes) and dropped.
class ChunkedDecoder {
 public:
  static constexpr std::size_t MaxChunkLine = 4096;

  // Consumes framing bytes of `input` until body data begins, then returns as much data as `input`
  // holds of the current chunk (stopping there, so the caller can take it). When `input` ends in
  // the framing, all of it is consumed and the state remembered: the bytes need not be kept.
  // After End or Malformed, returns the same status and consumes nothing.
  [[nodiscard]] ChunkStep step(std::string_view input);

  [[nodiscard]] bool finished() const { return state_ == State::Done; }
  [[nodiscard]] bool failed() const { return state_ == State::Failed; }

 private:
  enum class State {
    Size,           // hex digits of chunk-size
    SizeBlank,      // blanks/tabs after the size (BWS before ";" or CRLF)
    Extension,      // ";" and the chunk-ext up to CR
    SizeLf,         // the LF after the size line's CR
    Data,           // chunk-data: remaining_ bytes
    DataCr,         // the CR after chunk-data
    DataLf,         // the LF after chunk-data
    TrailerStart,   // first byte of a trailer line, or CR of the final empty line
    Trailer,        // inside a trailer field line
    TrailerLf,      // the LF after a trailer line's CR
    FinalLf,        // the LF of the final empty line
    Done,
    Failed,
  };

  [[nodiscard]] bool framingByte(char byte);  // advances state_ by one framing byte; false: malformed

  State state_ = State::Size;
  std::uint64_t remaining_ = 0;  // Size: size so far; Data: bytes left in the chunk
  std::size_t sizeDigits_ = 0;   // hex digits seen in the current size
  std::size_t lineLength_ = 0;   // bytes of the current size or trailer line
  bool trailerColon_ = false;    // the current trailer line has held a colon
};

}  // namespace gatehouse::http
