// Tests of the ordered request-head checks: raw heads in, the server's verdict and facts out.
#include "http/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "feed_head.hpp"

namespace gatehouse::http {
namespace {

using testutil::FedHead;
using testutil::feedHead;
using testutil::forEachReadPattern;

// Gives each fault a distinct text, so that the five kinds of 400 can be told apart in the verdict
// table: a plain "400" must not pass for "400 missing host". The returned views point at string
// literals and therefore stay valid after the call.
std::string_view nameOf(HeadFault fault) {
  // There is no default case, so a compiler that warns about unhandled enumerators will point here
  // when a fault is added. A value that matches no case falls through to "?", which equals no
  // verdict in the table and so fails the test.
  switch (fault) {
    case HeadFault::TooLarge: return "431";
    case HeadFault::BadRequest: return "400";
    case HeadFault::UnsupportedTransferCoding: return "501";
    case HeadFault::UnsupportedVersion: return "505";
    case HeadFault::MissingHost: return "400 missing host";
    case HeadFault::MalformedHost: return "400 malformed host";
    case HeadFault::InvalidFieldName: return "400 invalid name";
    case HeadFault::InvalidFieldValue: return "400 invalid value";
    case HeadFault::ExpectationFailed: return "417";
  }
  return "?";
}

// Parses and checks; "ok", "incomplete" or the fault's name.
std::string verdictOf(FedHead& fed) {
  // Faults come from two stages, and both are put into the same words: a malformed parse returns
  // its own fault here, and only a complete parse goes on to checkHead. A row therefore states
  // what the server decides, not which stage decided it, and a check can move between the stages
  // without a change to the table.
  switch (fed.parse.kind) {
    case HeadParseKind::Incomplete: return "incomplete";
    case HeadParseKind::Malformed: return std::string(nameOf(fed.parse.fault));
    case HeadParseKind::Complete: break;
  }
  // Runs on the fields and buffer bytes that the parse left in fed. The tests further down read
  // fed.fields after this call and expect Host to be gone and the names recased by then, so judge
  // a FedHead once and feed a new one for another verdict.
  const auto checked = checkHead(fed.parse.head, fed.fields, fed.buffer->bytes());
  return checked ? "ok" : std::string(nameOf(checked.error()));
}

// One raw head with the verdict it must get. The views are built from plain literals, whose length
// ends at the first NUL, so a row with a NUL byte inside would be silently cut short there; such a
// row needs an explicit length.
struct VerdictRow {
  std::string_view head;
  std::string_view verdict;
  // Upper limit, in bytes, on the line ends skipped before the request line; it is no required
  // count. With 4, three leading LFs pass, and so do two CRLFs. Three CRLFs are six bytes, so two
  // remain in front of the method and the head is refused. With the default 0 a single leading
  // CRLF is already a 400.
  std::size_t strayLineEnds = 0;
};

// clang-format off
const VerdictRow VerdictRows[] = {
    // Well-formed heads of every target form and line-end style.
    {"GET / HTTP/1.1\r\nHost: a\r\n\r\n",                                   "ok"},
    {"GET / HTTP/1.0\r\n\r\n",                                              "ok"},  // 1.0 needs no Host
    {"GET / HTTP/1.1\nHost: a\n\n",                                         "ok"},  // bare LF line ends
    {"GET / HTTP/1.1\r\nHost: a\n\r\n",                                     "ok"},
    {"geT /a%20b?x=%zz HTTP/1.1\r\nHost: a\r\n\r\n",                        "ok"},  // the query may hold a bad escape
    {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",                               "ok"},
    {"GET http://example.com:8080/x?y HTTP/1.1\r\nHost: a\r\n\r\n",         "ok"},
    {"GET http://u:p@[::1]:80/ HTTP/1.1\r\nHost: a\r\n\r\n",                "ok"},
    {"GET http://example.com HTTP/1.1\r\nHost: a\r\n\r\n",                  "ok"},
    {"CONNECT example.com:443 HTTP/1.1\r\n\r\n",                            "ok"},  // CONNECT needs no Host
    {"PRI * HTTP/2.0\r\n\r\n",                                              "ok"},  // the HTTP/2 preface
    {"GET / HTTP/1.9\r\nHost: a\r\n\r\n",                                   "ok"},
    {"GET / HTTP/1.1\r\nHost:\r\n\r\n",                                     "ok"},  // an empty Host passes
    {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n",                          "ok"},
    {"GET / HTTP/1.1\r\nHost: a\r\nX: \t a\tb\x80\xff \r\n\r\n",            "ok"},  // HTAB and obs-text in values
    {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:  ChunKed \r\n\r\n",   "ok"},
    {"GET / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n",                   "ok"},  // ignored on 1.0
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", "ok"},
    {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", "ok"},  // length ignored
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-CONTINUE\r\n\r\n",           "ok"},
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect:\r\nExpect: nonsense\r\n\r\n",    "ok"},  // an empty first value is no Expect
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: foo,\t100-continue\r\n\r\n",     "ok"},
    {"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",                           "ok", 4},  // after a POST
    {"\n\n\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",                             "ok", 4},
    {"GET / HTTP/1.1\r\nHost: a\r\n",                                       "incomplete"},
    {"GET / HTTP/1.1\r\nHost: a\r\n\r",                                     "incomplete"},
    {"\r\n\r\n",                                                            "incomplete", 4},

    // The request line: plain 400.
    {"\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",                               "400"},  // not after a POST
    {"\r\n\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",                       "400", 4},  // six stray bytes, four skipped
    {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n",                                  "400"},  // empty target
    {" GET / HTTP/1.1\r\nHost: a\r\n\r\n",                                  "400"},  // empty method
    {"GET / HTTP/1.1 \r\nHost: a\r\n\r\n",                                  "400"},  // blank after the version
    {"GET /\r\nHost: a\r\n\r\n",                                            "400"},  // no version
    {"GET / HTTP/1.10\r\nHost: a\r\n\r\n",                                  "400"},  // two digits after the point
    {"GET / HTTP/11\r\nHost: a\r\n\r\n",                                    "400"},
    {"GET / http/1.1\r\nHost: a\r\n\r\n",                                   "400"},
    {"GET / HTTP/1.x\r\nHost: a\r\n\r\n",                                   "400"},
    {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n",                                   "400"},  // "(" is no tchar
    {"GET a HTTP/1.1\r\nHost: a\r\n\r\n",                                   "400"},  // no form at all
    {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",                                "400"},  // bad escape in the path
    {"GET /a%2 HTTP/1.1\r\nHost: a\r\n\r\n",                                "400"},  // escape cut short
    {"GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n",                              "400"},  // control byte in the target
    {"GET /a?\x7f HTTP/1.1\r\nHost: a\r\n\r\n",                             "400"},  // DEL, even in the query
    {"GET /a\rb HTTP/1.1\r\nHost: a\r\n\r\n",                               "400"},  // bare CR
    {"GET http://host:80a/ HTTP/1.1\r\nHost: a\r\n\r\n",                    "400"},  // port not decimal
    {"GET http://ho^st/ HTTP/1.1\r\nHost: a\r\n\r\n",                       "400"},  // "^" not a host byte
    {"GET http://[::1/ HTTP/1.1\r\nHost: a\r\n\r\n",                        "400"},  // unclosed IP literal
    {"GET 1http://x/ HTTP/1.1\r\nHost: a\r\n\r\n",                          "400"},  // scheme starts with a digit
    {"GET http://x/%g0 HTTP/1.1\r\nHost: a\r\n\r\n",                        "400"},
    {"\r\nGET / HTTP/1.1\r\n",                                              "400"},  // refused before the head ends

    // Field lines: plain 400.
    {"GET / HTTP/1.1\r\nHost a\r\n\r\n",                                    "400"},  // no colon
    {"GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n c\r\n\r\n",                     "400"},  // obsolete line folding
    {"GET / HTTP/1.1\r\n Host: a\r\n\r\n",                                  "400"},  // blank before the first field
    {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n",                            "400"},  // refused before the head ends

    // One Host at most, then framing: plain 400 or 501.
    {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n",                        "400"},  // two Hosts: no reason given
    {"GET / HTTP/1.1\r\nHost: a\r\nHost: a b\r\n\r\n",                      "400"},  // before the Host bytes are judged
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "400"},
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 05\r\n\r\n", "400"},  // compared as written
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n",            "400"},
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",             "400"},
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: +1\r\n\r\n",             "400"},
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1 2\r\n\r\n",            "400"},
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n",                "400"},  // empty is no number
    {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775808\r\n\r\n", "400"},  // above 2^63-1
    {"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", "400"},  // 1.0: the length counts
    {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",        "501"},
    {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "501"},
    {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", "501"},
    {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n\r\n",             "501"},
    {"GET / HTTP/2.0\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",        "501"},  // framing before version
    {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: gzip\r\n\r\n", "400"},  // Hosts before framing

    // Version, then Host.
    {"GET / HTTP/2.0\r\nHost: a\r\n\r\n",                                   "505"},
    {"GET / HTTP/0.9\r\nHost: a\r\n\r\n",                                   "505"},
    {"GET / HTTP/3.0\r\n\r\n",                                              "505"},  // before the missing Host
    {"PRI / HTTP/2.0\r\n\r\n",                                              "505"},  // not the preface line
    {"GET / HTTP/1.1\r\n\r\n",                                              "400 missing host"},
    {"GET / HTTP/1.1\r\nHost : a\r\n\r\n",                                  "400 missing host"},  // "Host " is no Host
    {"PRI * HTTP/2.0\r\nX: y\r\n\r\n",                                      "400 missing host"},  // preface line with fields
    {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",                                 "400 malformed host"},
    {"GET / HTTP/1.1\r\nHost: user@a\r\n\r\n",                              "400 malformed host"},
    {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n",                                 "400 malformed host"},
    {"GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n",                               "400 malformed host"},
    {"GET / HTTP/1.0\r\nHost: a\"b\r\n\r\n",                                "400 malformed host"},  // judged on 1.0 too

    // Names and values, field by field.
    {"GET / HTTP/1.1\r\nHost: a\r\nX Y: z\r\n\r\n",                         "400 invalid name"},
    {"GET / HTTP/1.1\r\nHost: a\r\nX-Y : z\r\n\r\n",                        "400 invalid name"},  // blank before the colon
    {"GET / HTTP/1.0\r\nHost : a\r\n\r\n",                                  "400 invalid name"},
    {"GET / HTTP/1.1\r\nHost: a\r\n: z\r\n\r\n",                            "400 invalid name"},  // empty name
    {"GET / HTTP/1.1\r\nHost: a\r\nX\x80: z\r\n\r\n",                       "400 invalid name"},
    {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n",                      "400 invalid value"},
    {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n",                       "400 invalid value"},
    {"GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n",                        "400 invalid value"},  // bare CR in a value
    {"GET / HTTP/1.1\r\nHost: a\r\nX: a\r\r\n\r\n",                         "400 invalid value"},
    {"GET / HTTP/1.1\r\nHost: a\r\nX Y: \x01\r\n\r\n",                      "400 invalid name"},   // name before value
    {"GET / HTTP/1.1\r\nHost: a\r\nX: \x01\r\nX Y: z\r\n\r\n",              "400 invalid value"},  // first field first
    {"GET / HTTP/1.1\r\nX Y: z\r\n\r\n",                                    "400 missing host"},   // Host before names

    // Expect last.
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\n\r\n",                    "417"},
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-continuex\r\n\r\n",          "417"},
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue;q=1\r\n\r\n",       "417"},
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\nExpect: 100-continue\r\n\r\n", "417"},  // only the first counts
    {"GET / HTTP/1.0\r\nExpect: foo\r\n\r\n",                               "417"},
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\nX: \x01\r\n\r\n",         "400 invalid value"},  // values before Expect
};
// clang-format on

TEST(CheckHead, GivesTheSameVerdictHoweverTheHeadArrives) {
  // Rows with two faults pin the order of the checks, since the first fault found is the answer:
  // number of Hosts, framing, version, Host, then names and values, and Expect at the end. For
  // example, "Host : a" is a missing Host on HTTP/1.1, but on HTTP/1.0, which needs none, the same
  // line gets as far as the name check and is an invalid name. Reordering the checks changes what
  // clients are told.
  for (const VerdictRow& row : VerdictRows) {
    // The callback gets a label for the pattern and the offsets in the head at which the reads
    // end, so the same bytes arrive in different pieces. A parser that judged a line too early, or
    // lost its place between two reads, would give different verdicts for one row.
    forEachReadPattern(row.head.size(), [&](const std::string& pattern, const std::vector<std::size_t>& ends) {
      // A new FedHead for each pattern, so that no buffer, parse state or field list is carried
      // over from the pattern before.
      FedHead fed = feedHead(row.head, ends, row.strayLineEnds);
      // PrintToString writes the head with its control bytes escaped. Streamed raw, the CR, LF and
      // \x01 bytes that many rows are about would be invisible or would break up the failure
      // message.
      EXPECT_EQ(verdictOf(fed), row.verdict) << pattern << ": " << ::testing::PrintToString(std::string(row.head));
    });
  }
}

// Parses `head` whole and checks it; the head must pass.
struct Passed {
  // Kept beside the facts so that the buffer and the fields that checkHead worked on stay
  // available for as long as the caller looks at its result. Returning the facts alone would drop
  // them at the end of pass.
  FedHead fed;
  CheckedHead checked;
};
Passed pass(std::string_view head) {
  // The single end at head.size() delivers everything in one read, and 0 allows no stray line
  // ends. The empty braces value-initialise the facts, which is what the caller sees if the head
  // does not pass.
  Passed result{feedHead(head, {head.size()}, 0), {}};
  EXPECT_EQ(result.fed.parse.kind, HeadParseKind::Complete) << head;
  // EXPECT_EQ records the failure but carries on, and the ASSERT macros cannot be used in a
  // function that returns a value. This explicit return is what keeps an incomplete or malformed
  // head away from checkHead.
  if (result.fed.parse.kind != HeadParseKind::Complete) return result;
  const auto checked = checkHead(result.fed.parse.head, result.fed.fields, result.fed.buffer->bytes());
  EXPECT_TRUE(checked.has_value()) << head;
  // Dereferenced only when there is a value. After a refusal the facts keep their initial state,
  // so the caller's own comparisons may fail as well; the failure reported with the head itself is
  // the one to look at first.
  if (checked) result.checked = *checked;
  return result;
}

// Expected facts for a head that passes. The initialisers in the table are positional and four of
// the members are neighbouring bools, so swapping two of them, or adding one in the middle, would
// still compile while changing the meaning of the rows.
struct FactsRow {
  std::string_view head;
  Framing framing;
  // Counts for Length framing; the other framings expect 0, even the chunked row that also sends
  // "Content-Length: 3". The digits are read as decimal, so "010" is 10 and not octal 8. The
  // largest length accepted is 9223372036854775807, and one more is refused in the verdict table.
  std::uint64_t length;
  // False does not by itself mean that the connection is kept. "Connection: close" sets this on
  // HTTP/1.1, but on HTTP/1.0 it stays false and keepAliveRequested is false as well. An HTTP/1.0
  // head with a transfer coding does set it, and so does the preface.
  bool close;
  // Set by a keep-alive option on HTTP/1.0, in any letter case and also on a second Connection
  // line. A close option beside it wins: "keep-alive, close" leaves both flags false. On HTTP/1.1
  // "keep-alive, Close" sets closeAfterAnswer and not this one.
  bool keepAlive;
  // Needs three things at once: HTTP/1.1, the 100-continue expectation, and a body to wait for. A
  // length of 5 or chunked framing gives true, whereas a length of 0, or no framing at all, gives
  // false although the same Expect line is present.
  bool expectsContinue;
  // Holds for "PRI * HTTP/2.0" without any fields. The same line with a Host field still passes
  // the checks, but as an ordinary request: neither this flag nor closeAfterAnswer is set.
  bool preface;
};

// clang-format off
const FactsRow FactsRows[] = {
    // head                                                                                  framing            len  close  keep   100    preface
    {"GET / HTTP/1.1\r\nHost: a\r\n\r\n",                                                    Framing::None,     0,   false, false, false, false},
    {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 010\r\n\r\n",                            Framing::Length,   10,  false, false, false, false},
    {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",                              Framing::Length,   0,   false, false, false, false},
    {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775807\r\n\r\n",            Framing::Length,   9223372036854775807u, false, false, false, false},
    {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",                     Framing::Chunked,  0,   false, false, false, false},
    // Both framings: chunked wins, and the connection closes (a smuggling attempt looks like this).
    {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::Chunked, 0,   true,  false, false, false},
    // HTTP/1.0 with a transfer coding: framed by the length, connection not reused.
    {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",           Framing::Length,   3,   true,  false, false, false},
    {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, Close\r\n\r\n",                   Framing::None,     0,   true,  false, false, false},
    {"GET / HTTP/1.1\r\nHost: a\r\nConnection: foo\r\nConnection: close\r\n\r\n",            Framing::None,     0,   true,  false, false, false},
    {"GET / HTTP/1.1\r\nHost: a\r\nConnection: closed\r\n\r\n",                              Framing::None,     0,   false, false, false, false},
    {"GET / HTTP/1.0\r\nConnection: close\r\n\r\n",                                          Framing::None,     0,   false, false, false, false},
    {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",                                     Framing::None,     0,   false, true,  false, false},
    {"GET / HTTP/1.0\r\nConnection: foo\r\nConnection: keep-alive\r\n\r\n",                  Framing::None,     0,   false, true,  false, false},
    {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",                              Framing::None,     0,   false, false, false, false},
    {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",      Framing::Length,   5,   false, false, true,  false},
    {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::Chunked, 0, false, false, true,  false},
    {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n",      Framing::Length,   0,   false, false, false, false},  // no body declared
    {"GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n",                            Framing::None,     0,   false, false, false, false},
    {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",                 Framing::Length,   5,   false, false, false, false},  // 1.0: as if absent
    {"PRI * HTTP/2.0\r\n\r\n",                                                               Framing::None,     0,   true,  false, false, true},
    {"PRI * HTTP/2.0\r\nHost: a\r\n\r\n",                                                    Framing::None,     0,   false, false, false, false},
};
// clang-format on

TEST(CheckHead, DerivesFramingAndConnectionFacts) {
  for (const FactsRow& row : FactsRows) {
    const Passed result = pass(row.head);
    const CheckedHead& checked = result.checked;
    // Adds the head to the failure messages of the comparisons below, which would otherwise show
    // two values without telling the row. It starts after pass, whose own expectations already
    // print the head.
    SCOPED_TRACE(std::string(row.head));
    EXPECT_EQ(checked.framing, row.framing);
    EXPECT_EQ(checked.contentLength, row.length);
    EXPECT_EQ(checked.closeAfterAnswer, row.close);
    EXPECT_EQ(checked.keepAliveRequested, row.keepAlive);
    EXPECT_EQ(checked.expectsContinue, row.expectsContinue);
    EXPECT_EQ(checked.preface, row.preface);
  }
}

// Copies the fields into pairs of owned strings, which compare with == and which GoogleTest can
// print. A vector is used and not a map because order and repeated names matter: two X-A-B fields
// must come out as two entries, in the order they were sent.
std::vector<std::pair<std::string, std::string>> fieldsOf(const std::vector<Field>& fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Field& field : fields) out.emplace_back(field.name, field.value);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(CheckHead, HandsOnCanonicalFieldsWithHostTakenOut) {
  // The names come in mixed case and the Host value has blanks on both sides. Host stands between
  // two other fields, so the test also shows that taking it out leaves the order of the rest
  // alone.
  Passed result = pass("GET / HTTP/1.1\r\ncontent-TYPE: text/x\r\nhOST:  example.com:80 \r\nx-a-B: 1\r\nX-A-B: 2\r\n\r\n");
  EXPECT_TRUE(result.checked.hasHost);
  EXPECT_EQ(result.checked.host, "example.com:80");
  // The parentheses around the expected list are needed: the preprocessor does not treat braces as
  // grouping, so the commas inside would otherwise split it into further macro arguments.
  EXPECT_EQ(fieldsOf(result.fed.fields), (Pairs{{"Content-Type", "text/x"}, {"X-A-B", "1"}, {"X-A-B", "2"}}));

  result = pass("GET / HTTP/1.0\r\n\r\n");
  // HTTP/1.0 may leave Host out, and an empty Host line is accepted too, so an empty host text
  // would not tell the two apart; hasHost is the fact to ask for absence.
  EXPECT_FALSE(result.checked.hasHost);
  EXPECT_TRUE(result.fed.fields.empty());
}

TEST(CheckHead, LetsPragmaNoCacheStandForCacheControl) {
  struct Row {
    std::string_view head;
    Pairs fields;
  };
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\npragma: no-cache\r\n\r\n", {{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}}},
      {"GET / HTTP/1.0\r\nPragma: no-cache\r\ncache-control: max-age=5\r\n\r\n",
       {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=5"}}},  // already present: nothing added
      {"GET / HTTP/1.0\r\nPragma: No-Cache\r\n\r\n", {{"Pragma", "No-Cache"}}},  // only the exact directive
      {"GET / HTTP/1.0\r\nPragma: x\r\nPragma: no-cache\r\n\r\n", {{"Pragma", "x"}, {"Pragma", "no-cache"}}},
  };
  for (const Row& row : rows) {
    const Passed result = pass(row.head);
    EXPECT_EQ(fieldsOf(result.fed.fields), row.fields) << row.head;
  }
}

}  // namespace
}  // namespace gatehouse::http
