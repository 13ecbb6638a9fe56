"""The server's checks of request heads and its own answers, on the wire."""
import os
import socket
import time

import pytest

from conftest import BUILD, connect, exchange, read_response, strip_date

TEST_SERVER = os.path.join(BUILD, "http_test_server")
HEAD_BUDGET = 1048576 + 4096


@pytest.fixture
def server(start):
    return start(binary=TEST_SERVER, settings=False, templates=False)


def own_answer(status_line, body):
    return (b"HTTP/1.1 " + status_line + b"\r\nContent-Type: text/plain; charset=utf-8\r\n"
            b"Connection: close\r\n\r\n" + body)


def with_reason(code_and_phrase, reason):
    text = code_and_phrase + b": " + reason
    return own_answer(text, text)


PLAIN_400 = own_answer(b"400 Bad Request", b"400 Bad Request")
ANSWER_501 = own_answer(b"501 Not Implemented", b"Unsupported transfer encoding")
ANSWER_505 = with_reason(b"505 HTTP Version Not Supported", b"unsupported protocol version")
MISSING_HOST = with_reason(b"400 Bad Request", b"missing required Host header")
MALFORMED_HOST = with_reason(b"400 Bad Request", b"malformed Host header")
BAD_NAME = with_reason(b"400 Bad Request", b"invalid header name")
BAD_VALUE = with_reason(b"400 Bad Request", b"invalid header value")


@pytest.mark.parametrize("request_bytes, answer", [
    (b"GET /health HTTP/1.1\r\n\r\n", MISSING_HOST),
    (b"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", PLAIN_400),           # two Host fields
    (b"GET /health HTTP/1.1\r\nHost: a b\r\n\r\n", MALFORMED_HOST),
    (b"GET /health HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", BAD_NAME),
    (b"GET /health HTTP/1.1\r\nHost: x\r\nName: a\x01b\r\n\r\n", BAD_VALUE),
    (b"GET /health HTTP/1.1\r\nHost: x\r\nName: a\x7fb\r\n\r\n", BAD_VALUE),
    (b"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),                         # bad escape in the path
    (b"GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", ANSWER_501),
    (b"POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
     ANSWER_501),
    (b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", PLAIN_400),
    (b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", PLAIN_400),
    (b"GET /health HTTP/2.0\r\nHost: x\r\n\r\n", ANSWER_505),
    (b"GET /health HTTP/0.9\r\nHost: x\r\n\r\n", ANSWER_505),
    (b"GET /health HTTP/3.0\r\nHost: x\r\n\r\n", ANSWER_505),
    (b"GET /health HTTP/1.10\r\nHost: x\r\n\r\n", PLAIN_400),                      # two digits after the point
    (b"GET  /health HTTP/1.1\r\nHost: x\r\n\r\n", PLAIN_400),                      # two blanks
    (b"GET /health HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", PLAIN_400),
    (b"GET /health HTTP/1.1\r\nHost: x\r\n", PLAIN_400),                           # the client left mid-head
])
def test_own_answers_exact_bytes_then_close(server, request_bytes, answer):
    assert exchange(request_bytes) == answer


@pytest.mark.parametrize("request_bytes", [
    b"GET /health HTTP/1.0\r\n\r\n",                                  # no Host needed on 1.0
    b"GET /health HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n",       # ignored on 1.0
    b"GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ChUnKeD\r\n\r\n0\r\n\r\n",
    b"GET /health?a=%zz HTTP/1.1\r\nHost: x\r\n\r\n",                 # the query may hold anything
    b"GET /health HTTP/1.1\r\nHost:\r\n\r\n",                         # an empty Host passes
])
def test_heads_that_pass(server, request_bytes):
    reply = exchange(request_bytes)
    assert reply.split(b"\r\n")[0].endswith(b" 200 OK")
    assert reply.endswith(b"healthy")


def test_head_over_budget_gets_431_half_close_then_close(server):
    sock = connect(timeout=10)
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * HEAD_BUDGET + b"\r\n\r\n")
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    half_closed = time.monotonic()
    assert data == own_answer(b"431 Request Header Fields Too Large", b"431 Request Header Fields Too Large")
    # The server lingers with its receiving side open, then closes: sends start to fail.
    sock.settimeout(0.1)
    failed_at = None
    while time.monotonic() - half_closed < 5:
        try:
            sock.send(b"x" * 10)
        except (BrokenPipeError, ConnectionResetError):
            failed_at = time.monotonic()
            break
        time.sleep(0.02)
    assert failed_at is not None
    assert 0.4 <= failed_at - half_closed < 2.0
    sock.close()


def test_head_just_within_budget_is_served(server):
    line = b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
    filler = HEAD_BUDGET - len(line) - len(b"X-Big: \r\n\r\n")
    reply = exchange(line + b"X-Big: " + b"a" * filler + b"\r\n\r\n")
    assert reply.endswith(b"healthy")


@pytest.mark.parametrize("method, length_line", [(b"GET", b"Content-Length: 0\r\n"), (b"HEAD", b"")])
def test_unmet_expectation_gets_417_and_closes(server, method, length_line):
    reply = exchange(method + b" /health HTTP/1.1\r\nHost: x\r\nExpect: something-else\r\n\r\n", shut=False)
    assert strip_date(reply) == (b"HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
                                 + length_line + b"\r\n")


def test_continue_expected_but_body_unread_closes_without_interim(server):
    reply = exchange(b"POST /health HTTP/1.1\r\nHost: x\r\nExpect: 100-CONTINUE\r\nContent-Length: 5\r\n\r\n",
                     shut=False)
    assert strip_date(reply) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
                                 b"Content-Length: 7\r\nConnection: close\r\n\r\nhealthy")


def test_continue_sent_when_the_handler_reads_the_body(server):
    sock = connect()
    sock.sendall(b"POST /read HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
    interim = b""
    while not interim.endswith(b"\r\n\r\n"):
        interim += sock.recv(1)
    assert interim == b"HTTP/1.1 100 Continue\r\n\r\n"
    sock.sendall(b"hello")
    head, body = read_response(sock)
    assert body == b"read 5" and b"Connection" not in head
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


@pytest.mark.parametrize("request_bytes", [
    b"GET /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n",                    # no body declared
    b"POST /health HTTP/1.0\r\nExpect: 100-continue\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nab",
    b"GET /health HTTP/1.1\r\nHost: x\r\nExpect:\r\n\r\n",                                 # empty: as if absent
])
def test_expect_treated_as_absent(server, request_bytes):
    sock = connect()
    sock.sendall(request_bytes)
    head, body = read_response(sock)
    assert body == b"healthy" and b"Connection: close" not in head
    sock.sendall(request_bytes)
    assert read_response(sock)[1] == b"healthy"
    sock.close()


def test_stray_line_ends_skipped_after_post_only(server):
    after_post = exchange(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab\r\n"
                          b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert after_post.count(b"healthy") == 2
    after_get = exchange(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n\r\n"
                         b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert after_get.count(b"healthy") == 1
    assert after_get.endswith(PLAIN_400)
    # Line ends after a POST that no request follows are no request: the close gets no answer.
    trailing = exchange(b"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab\r\n")
    assert trailing.count(b"healthy") == 1 and trailing.endswith(b"healthy")


def test_chunked_with_content_length_is_served_then_closed(server):
    reply = exchange(b"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
                     b"3\r\nabc\r\n0\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n", shut=False)
    assert strip_date(reply) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
                                 b"Content-Length: 6\r\nConnection: close\r\n\r\nread 3")


def test_bytes_left_by_a_closed_connection_never_reach_another(server):
    # Connections go to the workers (one per CPU) round robin, and each worker reuses the buffers
    # of closed connections: leave unanswered bytes on every worker, then visit every worker.
    workers = len(os.sched_getaffinity(0))
    leftovers = [b"GET /health HTTP/2.0\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",      # refused head
                 b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /echo HTTP/1.1\r\n"]  # rest
    for leftover in leftovers:
        for _ in range(workers):
            exchange(leftover, shut=False)
        for _ in range(workers):
            reply = exchange(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            assert reply.endswith(b"\r\n\r\nhealthy") and reply.count(b"HTTP/1.1") == 1, reply


def test_client_that_connects_and_leaves_gets_nothing(server):
    for _ in range(3):
        sock = connect()
        sock.close()
    sock = connect()
    sock.shutdown(socket.SHUT_WR)
    assert sock.recv(100) == b""
    sock.close()
    assert exchange(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").endswith(b"healthy")
    assert server.stderr() == b""
