"""Request bodies: reading them in the handler, draining the rest, and the careful close."""
import os
import time

import pytest

from conftest import BUILD, connect, exchange, read_response, strip_date

TEST_SERVER = os.path.join(BUILD, "http_test_server")
DRAIN_LIMIT = 262144


@pytest.fixture
def server(start):
    return start(binary=TEST_SERVER, settings=False, templates=False)


def chunked(body, piece=1000):
    out = b""
    for i in range(0, len(body), piece):
        part = body[i:i + piece]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


def post(path, body, chunk=False):
    framing = b"Transfer-Encoding: chunked\r\n" if chunk else b"Content-Length: %d\r\n" % len(body)
    return (b"POST " + path + b" HTTP/1.1\r\nHost: x\r\n" + framing + b"\r\n"
            + (chunked(body) if chunk else body))


def wait_for_close(sock, limit=5.0):
    """Reads until the server's EOF; returns (bytes, seconds from EOF until sends start to fail)."""
    data = b""
    while True:
        part = sock.recv(65536)
        if not part:
            break
        data += part
    eof = time.monotonic()
    sock.settimeout(0.1)
    while time.monotonic() - eof < limit:
        try:
            sock.send(b"x" * 100)
        except (BrokenPipeError, ConnectionResetError):
            return data, time.monotonic() - eof
        time.sleep(0.02)
    return data, None


@pytest.mark.parametrize("size, chunk", [(10000, False), (DRAIN_LIMIT - 1, False), (10000, True),
                                         (DRAIN_LIMIT, True)])
def test_unread_body_within_the_limit_is_drained_and_the_connection_kept(server, size, chunk):
    sock = connect()
    sock.sendall(post(b"/health", b"b" * size, chunk))
    head, body = read_response(sock)
    assert body == b"healthy" and b"Connection" not in head
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


@pytest.mark.parametrize("size, chunk", [(300000, False), (DRAIN_LIMIT, False), (300000, True)])
def test_unread_body_over_the_limit_closes_carefully(server, size, chunk):
    sock = connect(timeout=10)
    request = post(b"/health", b"b" * size, chunk)
    # A declared length is judged before any of the body is read: part of it is enough. A chunked
    # body is read until it runs past the limit.
    sock.sendall(request if chunk else request[:DRAIN_LIMIT // 2])
    data, linger = wait_for_close(sock)
    assert strip_date(data) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
                                b"Content-Length: 7\r\nConnection: close\r\n\r\nhealthy")
    assert linger is not None and 0.4 <= linger < 2.0
    sock.close()


@pytest.mark.parametrize("size, chunk", [(0, False), (1, False), (5000, False), (123456, False),
                                         (0, True), (5000, True), (123456, True)])
def test_handler_reads_the_whole_body(server, size, chunk):
    sock = connect()
    sock.sendall(post(b"/read", bytes(range(256)) * (size // 256) + b"x" * (size % 256), chunk))
    assert read_response(sock)[1] == b"read %d" % size
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


def test_body_arriving_in_small_pieces(server):
    sock = connect()
    request = post(b"/read", b"z" * 3000, chunk=True)
    for i in range(0, len(request), 7):
        sock.sendall(request[i:i + 7])
    assert read_response(sock)[1] == b"read 3000"
    sock.close()


def test_partly_read_body_rest_is_drained(server):
    sock = connect()
    sock.sendall(post(b"/read?n=10", b"r" * 20000))
    assert read_response(sock)[1] == b"read 10"
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


def test_malformed_chunked_body_fails_the_reader_and_closes(server):
    reply = exchange(b"POST /read HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"5\r\nabcde\r\nzz\r\n", shut=False)
    assert reply.startswith(b"HTTP/1.1 400 Bad Request\r\n")
    assert reply.endswith(b"read 5 then failed: malformed chunked encoding")
    assert b"Connection: close" in reply


def test_unread_malformed_chunked_body_closes_after_the_answer(server):
    reply = exchange(b"POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"nothex\r\n", shut=False)
    assert strip_date(reply) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
                                 b"Content-Length: 7\r\nConnection: close\r\n\r\nhealthy")


def test_body_cut_short_by_the_client(server):
    reply = exchange(b"POST /read HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly this")
    assert reply.endswith(b"read 9 then failed: unexpected EOF")
