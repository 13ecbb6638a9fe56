// Reading the request body from the connection, and draining the rest the handler left.
#include "http/body.hpp"

#include <algorithm>
#include <cstring>

#include <boost/context/fiber.hpp>  // boost::context::detail::forced_unwind

#include "base/failure.hpp"
#include "http/connection_error.hpp"

namespace gatehouse::http {

bool RequestBody::complete() const {
  switch (framing_) {
    case Framing::None: return true;
    case Framing::Length: return remaining_ == 0;
    case Framing::Chunked: return ended_ && decodedAhead_ == 0;
  }
  std::unreachable();
}

std::size_t RequestBody::read(std::span<char> out) {
  if (!touched_) {
    touched_ = true;
    // The client waits for the interim answer before it sends the body (RFC 9110 section 10.1.1).
    if (expectsContinue_ && !complete()) source_.sendContinue();
  }
  return readSome(out);
}

std::size_t RequestBody::readSome(std::span<char> out) {
  if (failed_) fail("request body read after an earlier failure");
  if (out.empty() || complete()) return 0;
  try {
    return framing_ == Framing::Length ? readLength(out) : readChunked(out);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

std::size_t RequestBody::readLength(std::span<char> out) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  const std::string_view pending = buffer_.pending();
  if (!pending.empty()) {
    const std::size_t n = std::min(want, pending.size());
    std::memcpy(out.data(), pending.data(), n);
    buffer_.consume(n);
    remaining_ -= n;
    return n;
  }
  // Nothing buffered: read straight into the caller's space, bypassing the buffer.
  const std::size_t n = source_.receive(out.first(want));
  if (n == 0) fail("unexpected EOF");
  remaining_ -= n;
  return n;
}

std::size_t RequestBody::readChunked(std::span<char> out) {
  for (;;) {
    if (decodedAhead_ > 0) {
      const std::size_t n = std::min(out.size(), decodedAhead_);
      std::memcpy(out.data(), buffer_.pending().data(), n);
      buffer_.consume(n);
      decodedAhead_ -= n;
      return n;
    }
    const std::string_view pending = buffer_.pending();
    if (!pending.empty()) {
      const ChunkStep step = decoder_.step(pending);
      if (step.status == ChunkStatus::Malformed) fail("malformed chunked encoding");
      // The data bytes lie at the end of what the step consumed; keep them buffered for delivery.
      buffer_.consume(step.consumed - step.data.size());
      decodedAhead_ = step.data.size();
      if (step.status == ChunkStatus::End) {
        ended_ = true;
        if (decodedAhead_ == 0) return 0;
      }
      if (decodedAhead_ > 0) continue;
      if (ended_) return 0;
      if (!buffer_.pending().empty()) continue;
    }
    if (refill() == 0) fail("unexpected EOF");
  }
}

std::size_t RequestBody::refill() {
  if (buffer_.freeSpace().empty()) buffer_.compactBody();
  const std::size_t n = source_.receive(buffer_.freeSpace());
  buffer_.commit(n);
  return n;
}

DrainOutcome RequestBody::drain(std::size_t limit) {
  if (failed_) return DrainOutcome::Failed;
  if (framing_ == Framing::Length && remaining_ >= limit) return DrainOutcome::TooLarge;
  char scratch[4096];
  std::size_t drained = 0;
  try {
    while (!complete()) {
      drained += readSome(scratch);
      if (drained > limit) return DrainOutcome::TooLarge;
    }
  } catch (const boost::context::detail::forced_unwind&) {
    throw;  // a coroutine being torn down must unwind
  } catch (...) {
    return DrainOutcome::Failed;
  }
  return DrainOutcome::Drained;
}

void RequestBody::fail(const char* what) {
  failed_ = true;
  throw base::Failure(what);
}

}  // namespace gatehouse::http
