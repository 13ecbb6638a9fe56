// The sizes and time limits of the HTTP server, in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace gatehouse::http {

// Reading requests and collecting an answer's head and body for the socket; one of each per busy
// connection, lent from the worker's pool while a request is in flight.
inline constexpr std::size_t ReadBufferSize = 4096;
inline constexpr std::size_t WriteBufferSize = 4096;

// The body bytes an answer holds before anything is sent: a handler that returns within them gets
// a "Content-Length"; one that writes more is sent in chunks (or, on HTTP/1.0, until close).
inline constexpr std::size_t BodyBufferSize = 2048;

// The most of an unread request body that is read and thrown away so the connection can be kept.
inline constexpr std::size_t DrainLimit = 262144;

// The longest body of a server-wide "OPTIONS *" request that is discarded while keeping the connection.
inline constexpr std::size_t OptionsBodyLimit = 4096;

// The handler-failure line carries at most this much call-stack trace.
inline constexpr std::size_t FailureTraceLimit = 65536;

// Sniffing a body's type looks at no more than its first bytes.
inline constexpr std::size_t SniffLength = 512;

// After the 431 answer and after a body too large to drain, the sending side is shut and the
// socket lingers this long before it is closed, so the client reads the answer instead of a reset
// caused by the bytes it is still sending (RFC 9112 section 9.6).
inline constexpr std::chrono::milliseconds CarefulCloseLinger{500};

// Time limits. A connection closed for a time limit gets no answer.
//
// Idle: a kept-alive (or freshly accepted) connection that sends nothing for this long is closed.
// Two minutes outlasts the pooling timeouts of common clients and proxies.
inline constexpr std::chrono::seconds IdleLimit{120};
// Head: once the first byte of a request has arrived, its request line and header fields must be
// complete within this time, so a client that trickles a head byte by byte (slowloris) cannot
// hold a task for ever.
inline constexpr std::chrono::seconds HeadReadLimit{30};
// Body: each read of a request body (by the handler or while draining) must make progress within
// this time.
inline constexpr std::chrono::seconds BodyReadLimit{60};
// Write: each write to the client must make progress within this time, so a client that never
// reads cannot pin a task and its buffers.
inline constexpr std::chrono::seconds WriteLimit{60};

// Connection tasks run on pooled stacks of this size (plus a guard page below each), which leaves
// ample room for rendering and for symbolising a failure report.
inline constexpr std::size_t CoroutineStackSize = 512 * 1024;
// Each worker keeps at most this many free stacks for reuse.
inline constexpr std::size_t StackPoolKeep = 256;

// TCP keep-alive probes on accepted connections: first probe after this idle time, then this interval.
inline constexpr int TcpKeepAliveSeconds = 15;

// The accept loop's back-off after a temporary failure: 5 ms, doubling, at most 1 s.
inline constexpr std::chrono::milliseconds AcceptRetryFirst{5};
inline constexpr std::chrono::milliseconds AcceptRetryMax{1000};

}  // namespace gatehouse::http
