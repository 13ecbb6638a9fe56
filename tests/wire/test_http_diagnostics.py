"""The server's diagnostic lines on standard error: semicolon warning, handler failures, accept errors."""
import os
import re
import resource
import socket
import struct
import time

import pytest

from conftest import BUILD, connect, exchange, read_response

TEST_SERVER = os.path.join(BUILD, "http_test_server")
STAMP = rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
SEMICOLON_WARNING = (b"http: URL query contains semicolon, which is no longer a supported separator; "
                     b"parts of the query may be stripped when parsed; see README.md#semicolons-in-queries\n")


@pytest.fixture
def server(start):
    return start(binary=TEST_SERVER, settings=False, templates=False)


def test_semicolon_in_query_is_answered_and_warned_each_time(server):
    sock = connect()
    for query in (b"a=1;b=2", b";"):
        sock.sendall(b"GET /health?" + query + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        assert read_response(sock)[1] == b"healthy"
    sock.sendall(b"GET /health?a=1&b=2 HTTP/1.1\r\nHost: x\r\n\r\n")  # no semicolon: no warning
    assert read_response(sock)[1] == b"healthy"
    sock.close()
    server.settle(lambda: server.stderr().count(b"\n") >= 2)
    assert re.fullmatch(b"(" + STAMP + re.escape(SEMICOLON_WARNING) + b"){2}", server.stderr())


def test_semicolon_only_in_the_path_is_not_warned(server):
    assert exchange(b"GET /health;x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").endswith(b"not found")
    time.sleep(0.2)
    assert server.stderr() == b""


@pytest.mark.parametrize("path, value", [(b"/throw", b"test failure"), (b"/fail", b"test failure with trace")])
def test_handler_failure_is_reported_and_the_connection_closed_without_reply(server, path, value):
    sock = connect()
    port = sock.getsockname()[1]
    sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    assert sock.recv(100) == b""
    sock.close()
    server.settle(lambda: b"\n" in server.stderr())
    err = server.stderr()
    first, _, trace = err.partition(b"\n")
    assert re.fullmatch(STAMP + b"http: failure serving 127.0.0.1:%d: " % port + re.escape(value), first)
    assert trace, "a call-stack trace follows the line"
    assert len(trace) <= 65536
    assert err.count(STAMP[:0] + b"http: ") == 1


def test_handler_failure_after_output_sends_only_what_was_handed_over(server):
    # A write larger than the body buffer went to the connection before the failure: it arrives,
    # the body is never ended, and the connection closes.
    reply = exchange(b"GET /throw-after-write?n=5000 HTTP/1.1\r\nHost: x\r\n\r\n", shut=False)
    head, _, body = reply.partition(b"\r\n\r\n")
    assert b"Transfer-Encoding: chunked" in head
    assert body == b"1388\r\n" + b"z" * 5000 + b"\r\n"
    # Output still in the body buffer never leaves.
    assert exchange(b"GET /throw-after-write?n=10 HTTP/1.1\r\nHost: x\r\n\r\n", shut=False) == b""


def test_server_goes_on_after_failures(server):
    for _ in range(3):
        assert exchange(b"GET /throw HTTP/1.1\r\nHost: x\r\n\r\n") == b""
    assert exchange(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").endswith(b"healthy")


def test_accept_failures_back_off_and_recover(server):
    pid = server.proc.pid
    time.sleep(0.3)  # the harness's probe connection is closed by now
    in_use = {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}
    lowest_free = min(set(range(len(in_use) + 1)) - in_use)
    original = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free, original[1]))
    # The accept that is already waiting holds a descriptor number of its own: one more
    # connection gets through, and then no number is left for the next.
    held = connect()
    held.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(held)[1] == b"healthy"
    waiting = connect()
    waiting.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    server.settle(lambda: server.stderr().count(b"\n") >= 5)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, original)
    data = b""
    while True:
        part = waiting.recv(65536)
        if not part:
            break
        data += part
    assert data.endswith(b"healthy")
    held.close()
    delays = []
    for line in server.stderr().splitlines():
        match = re.fullmatch(STAMP + rb"http: Accept error: accept tcp \S+:8080: accept4: too many open files; "
                             rb"retrying in (\d+m?s)", line)
        assert match, line
        delays.append(match.group(1))
    assert delays[:5] == [b"5ms", b"10ms", b"20ms", b"40ms", b"80ms"]


def test_client_leaving_mid_answer_fails_the_write_and_the_server_goes_on(server):
    sock = connect()
    local_port = sock.getsockname()[1]
    sock.sendall(b"GET /write?sizes=" + b",".join([b"1000000"] * 50) + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    assert sock.recv(1000).startswith(b"HTTP/1.1 200 OK\r\n")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # leave with a reset
    sock.close()
    assert exchange(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").endswith(b"healthy")
    # The test handler lets the write failure escape: it is reported with the connection's addresses.
    server.settle(lambda: b"write tcp" in server.stderr())
    first = server.stderr().split(b"\n")[0]
    assert re.fullmatch(STAMP + rb"http: failure serving 127\.0\.0\.1:%d: write tcp 127\.0\.0\.1:8080->"
                        rb"127\.0\.0\.1:%d: write: (broken pipe|connection reset by peer)" % (local_port, local_port),
                        first), first
