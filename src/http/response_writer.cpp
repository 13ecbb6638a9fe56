// Framing an answer: status line, sorted handler fields, the server's fields, length or chunks.
#include "http/response_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "http/date.hpp"
#include "http/detail/char_class.hpp"
#include "http/tokens.hpp"

namespace gatehouse::http {
namespace {


// Turns a handler's status, fields and body into HTTP/1.x bytes. Body bytes gather in AnswerWriter
// until they overflow its buffer or finish() runs; whichever comes first makes sendHead write the
// head and fix how the body is framed, and pieces then follow that choice through sendPiece. All
// of it passes through WriteBuffer, which batches small appends into fewer transport sends and
// remembers a ConnectionError so that later appends and flushes throw it again. finish() has to
// run last, since it writes the remaining body and the closing chunk and flushes the answer.
bool isBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends a handler's value with CR and LF turned into blanks and blanks and tabs at either end
// removed, so a value can never end the field line early.
void appendCleanValue(WriteBuffer& out, std::string_view value) {
  while (!value.empty() && isBlankOrLineEnd(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlankOrLineEnd(value.back())) value.remove_suffix(1);
  // Each CR or LF becomes one blank, so "a\r\nb" goes out as "a", two blanks and "b".
  while (!value.empty()) {
    const std::size_t lineEnd = value.find_first_of("\r\n");
    if (lineEnd == std::string_view::npos) {
      out.append(value);
      return;
    }
    out.append(value.substr(0, lineEnd));
    out.append(" ");
    value.remove_prefix(lineEnd + 1);
  }
}

// Writes the value unchanged, so it suits only the server's own fields; handler values go through
// appendCleanValue.
void appendField(WriteBuffer& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

// Bytes that exactly fill the remaining room are only copied; they leave with the next non-empty
// append or flush.
void WriteBuffer::append(std::string_view bytes) {
  throwIfFailed();
  const std::size_t room = storage_.size() - used_;
  if (bytes.size() > room) {
    // Too big to collect: send what is buffered and the new bytes together, in one write.
    const std::string_view parts[] = {std::string_view(storage_.data(), used_), bytes};
    // Reset before sending, so a send that throws leaves nothing buffered; parts still views the
    // old bytes, which nothing overwrites here.
    used_ = 0;
    send(parts[0].empty() ? std::span(parts).subspan(1) : std::span(parts));
    return;
  }
  std::memcpy(storage_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void WriteBuffer::flush() {
  throwIfFailed();
  if (used_ == 0) return;
  const std::string_view part(storage_.data(), used_);
  used_ = 0;
  send(std::span(&part, 1));
}

void WriteBuffer::send(std::span<const std::string_view> bytes) {
  try {
    transport_.send(bytes);
  } catch (const ConnectionError& error) {
    // Kept for throwIfFailed to repeat: after a send that broke off, the client may hold half an
    // answer, and further bytes would not line up with it.
    failure_.emplace(error);
    throw;
  }
}

void AnswerWriter::writeHead(int status) {
  // Status 0 means nothing is committed yet, which lets write() and finish() fall back to 200. No
  // bytes move here; sendHead reads the status later.
  if (status_ != 0) return;
  status_ = status;
}

void AnswerWriter::write(std::string_view bytes) {
  if (status_ == 0) writeHead(200);
  // Without this check a small write after a failure would only be copied into body_ and seem to
  // succeed.
  if (out_.failed()) out_.flush();  // throws the connection's failure again
  // Counts bytes even if the answer discards them, so a HEAD answer can state the length its body
  // would have had.
  bodyWritten_ += bytes.size();
  // The body buffer works like a buffered writer: a write that does not fit fills the buffer and
  // sends it as one piece; a write larger than an empty buffer goes out whole as one piece.
  while (bytes.size() > BodyBufferSize - buffered_) {
    if (buffered_ == 0) {
      sendPiece(bytes);
      return;
    }
    // With a 2,048-byte buffer, 1,500 bytes followed by 1,000 work out so: 548 fill the buffer,
    // 2,048 go out as one piece and 452 stay behind.
    const std::size_t room = BodyBufferSize - buffered_;
    std::memcpy(body_.data() + buffered_, bytes.data(), room);
    bytes.remove_prefix(room);
    buffered_ = BodyBufferSize;
    const std::string_view full(body_.data(), buffered_);
    buffered_ = 0;
    sendPiece(full);
  }
  // What is left fits, up to exactly a full buffer, so a body of just that size can still get its
  // Content-Length in finish().
  std::memcpy(body_.data() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
}

// If no head has gone, the whole body is still in body_ and its length is known, so sendHead is
// told the answer is final. Otherwise the rest follows in the mode chosen earlier.
void AnswerWriter::finish() {
  if (status_ == 0) writeHead(200);
  const std::string_view rest(body_.data(), buffered_);
  buffered_ = 0;
  if (!headSent_) {
    sendHead(true, rest);
    if (mode_ != BodyMode::Discard) out_.append(rest);
  } else {
    // An empty rest must not become a piece: a chunk of size 0 ends a chunked body, and the last
    // chunk written below would then be stray bytes.
    if (!rest.empty()) sendPiece(rest);
    if (mode_ == BodyMode::Chunked) out_.append("0\r\n\r\n");
  }
  out_.flush();
}

void AnswerWriter::sendPiece(std::string_view piece) {
  // The head must come first, because sendHead sets the mode_ that the switch reads.
  if (!headSent_) sendHead(false, piece);
  switch (mode_) {
    case BodyMode::Discard:
      return;
    case BodyMode::Raw:
      out_.append(piece);
      return;
    case BodyMode::Chunked: {
      char size[24];
      // The last two places are kept for CR and LF. A piece of 2,048 bytes is announced as "800",
      // its size in hexadecimal.
      auto end = std::to_chars(size, size + sizeof size - 2, piece.size(), 16).ptr;
      *end++ = '\r';
      *end++ = '\n';
      out_.append(std::string_view(size, static_cast<std::size_t>(end - size)));
      out_.append(piece);
      out_.append("\r\n");
      return;
    }
  }
}

bool AnswerWriter::bodyAllowed() const {
  // RFC 9110 sections 15.2, 15.3.5 and 15.4.5: these statuses never carry content.
  return !(status_ >= 100 && status_ < 200) && status_ != 204 && status_ != 304;
}

// Runs once per answer, as both callers test headSent_ first. With `final` set, firstPiece is the
// whole body; otherwise the total length is unknown here unless the handler declared it.
void AnswerWriter::sendHead(bool final, std::string_view firstPiece) {
  headSent_ = true;
  const bool v11 = isAtLeastHttp11(context_.version);
  const bool allowed = bodyAllowed();
  const bool ownLength = fields_.has("Content-Length");
  const bool ownCoding = fields_.has("Transfer-Encoding");
  const bool lengthAllowed = allowed && !ownLength && !ownCoding && !fields_.has("Trailer");
  // A HEAD answer with nothing written states no length, since 0 would claim that the matching GET
  // has an empty body.
  const bool sendLength = final && lengthAllowed && !(context_.isHead && bodyWritten_ == 0);
  const bool chunked = !final && v11 && allowed && !ownLength && !ownCoding;
  // An HTTP/1.0 body that outgrows the buffer without a handler's Content-Length cannot be
  // chunked, so closing the connection marks its end.
  lengthOpen_ = !final && !chunked && allowed && !ownLength && !context_.isHead;
  // Discard is tested first, so a long HEAD answer can announce chunked coding and still send no
  // chunks.
  mode_ = (context_.isHead || !allowed) ? BodyMode::Discard : chunked ? BodyMode::Chunked : BodyMode::Raw;

  const bool ownConnection = fields_.has("Connection");
  if (ownConnection && holdsClose(fields_.get("Connection"))) closeRequested_ = true;
  if (!v11 && !context_.keepAliveRequested) closeRequested_ = true;
  // Evaluated only once lengthOpen_ and closeRequested_ are settled, so that the Connection field
  // below agrees with what closesConnection() reports afterwards.
  const bool closing = closesConnection();

  out_.append(v11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  char number[24];
  auto end = std::to_chars(number, number + sizeof number, status_).ptr;
  out_.append(std::string_view(number, static_cast<std::size_t>(end - number)));
  out_.append(" ");
  out_.append(reasonPhrase(status_));
  out_.append("\r\n");
  appendHandlerFields();
  if (!fields_.has("Date")) appendField(out_, "Date", currentDate());
  if (sendLength) {
    end = std::to_chars(number, number + sizeof number, bodyWritten_).ptr;
    appendField(out_, "Content-Length", std::string_view(number, static_cast<std::size_t>(end - number)));
  }
  // Compressed or otherwise encoded bytes do not show the type of the content inside, so a
  // Content-Encoding stops the guess. A HEAD answer still gets a type if the handler wrote bytes.
  if (!fields_.has("Content-Type") && fields_.get("Content-Encoding").empty() && !ownCoding && allowed &&
      !firstPiece.empty())
    appendField(out_, "Content-Type", sniffContentType(firstPiece.substr(0, SniffLength)));
  // HTTP/1.1 connections persist by default and HTTP/1.0 ones close, so only a departure from the
  // default is announced.
  if (!ownConnection && closing && v11) appendField(out_, "Connection", "close");
  if (!ownConnection && !closing && !v11) appendField(out_, "Connection", "keep-alive");
  if (chunked) appendField(out_, "Transfer-Encoding", "chunked");
  out_.append("\r\n");
}

void AnswerWriter::appendHandlerFields() {
  // Sorted by name in byte order; stable, so the values of one name keep their order. An answer
  // has a handful of fields: an insertion sort of their indices on the stack allocates nothing
  // (std::stable_sort takes a heap buffer).
  const auto entries = fields_.entries();
  constexpr std::size_t InlineOrder = 64;
  std::array<std::uint16_t, InlineOrder> inlineOrder;
  std::vector<std::size_t> heapOrder;
  auto emit = [&](auto& order, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::remove_reference_t<decltype(order[i])>>(i);
    auto byName = [&](auto a, auto b) { return entries[a].first < entries[b].first; };
    if (count <= InlineOrder) {
      // Swapping only on a strictly smaller name keeps equal names in order: Vary, Date, Vary at
      // indices 0, 1, 2 ends as 1, 0, 2.
      for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = i; j > 0 && byName(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
    } else {
      std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), byName);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [name, value] = entries[order[i]];
      if (!detail::isToken(name)) continue;  // a name outside RFC 9110 tchar could split the head
      out_.append(name);
      out_.append(": ");
      appendCleanValue(out_, value);
      out_.append("\r\n");
    }
  };
  if (entries.size() <= InlineOrder) {
    emit(inlineOrder, entries.size());
  } else {
    heapOrder.resize(entries.size());
    emit(heapOrder, entries.size());
  }
}

std::string_view sniffContentType(std::string_view firstBytes) {
  // Text when no byte is a control character other than the usual white space and escape.
  for (unsigned char c : firstBytes) {
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, pass as text, whereas as
    // negative signed values they would count as control characters.
    const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b;
    if (control || c == 0x7f) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

std::string_view reasonPhrase(int status) {
  // RFC 9110 section 15 and the IANA status code registry.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // sendHead writes the blank after the code regardless, so a status missing from the table
    // still gives a well-formed line with an empty phrase.
    default: return "";
  }
}

}  // namespace gatehouse::http
