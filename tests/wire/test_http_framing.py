"""Framing of answers on the wire: exact heads, lengths and chunks, HTTP/1.0 and 1.1 keep-alive."""
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import BUILD, connect, exchange, read_response, strip_date

TEST_SERVER = os.path.join(BUILD, "http_test_server")

DATE = re.compile(rb"Date: [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT\r\n")


@pytest.fixture
def server(start):
    return start(binary=TEST_SERVER, settings=False, templates=False)


def chunks_of(body):
    """The sizes of the chunks of a chunked body, the last "0" included; checks the framing."""
    sizes = []
    while True:
        line, _, body = body.partition(b"\r\n")
        size = int(line, 16)
        sizes.append(size)
        assert body[size:size + 2] == b"\r\n"
        body = body[size + 2:]
        if size == 0:
            assert body == b""
            return sizes


def closed(sock):
    """True when the server has closed the connection (nothing more arrives)."""
    sock.settimeout(2)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def test_health_over_http11_exact_head_and_kept_open(server):
    sock = connect()
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    head, body = read_response(sock)
    assert DATE.search(head)
    assert strip_date(head) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                b"Date: <date>\r\nContent-Length: 7\r\n\r\n")
    assert body == b"healthy"
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


@pytest.mark.parametrize("request_head, connection_line, stays_open", [
    (b"GET /health HTTP/1.0\r\n\r\n", None, False),
    (b"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", b"Connection: keep-alive", True),
    (b"GET /health HTTP/1.0\r\nConnection: Keep-Alive, foo\r\n\r\n", b"Connection: keep-alive", True),
    (b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", b"Connection: close", False),
    (b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: foo, CLOSE\r\n\r\n", b"Connection: close", False),
    (b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n", None, True),
    (b"GET /health HTTP/1.9\r\nHost: x\r\n\r\n", None, True),
])
def test_keep_alive_by_version_and_connection_field(server, request_head, connection_line, stays_open):
    sock = connect()
    sock.sendall(request_head)
    head, body = read_response(sock)
    version = b"HTTP/1.0 " if b"HTTP/1.0\r\n" in request_head else b"HTTP/1.1 "
    assert head.startswith(version + b"200 OK\r\n")
    assert body == b"healthy"
    lines = head.split(b"\r\n")
    if connection_line is None:
        assert not any(line.startswith(b"Connection:") for line in lines)
    else:
        assert lines[-3] == connection_line  # the last field of the head
    if stays_open:
        sock.sendall(request_head)
        assert read_response(sock)[1] == b"healthy"
    else:
        assert closed(sock)
    sock.close()


@pytest.mark.parametrize("sizes, chunks", [
    ("2048", None),                      # exactly the body buffer: still sent with its length
    ("2049", [2049, 0]),                 # larger than the empty buffer: one chunk, whole
    ("2048,1", [2048, 1, 0]),
    ("100,3000,5", [2048, 1057, 0]),
    ("1000,1000,1000", [2048, 952, 0]),
    ("70000", [70000, 0]),
    ("10,10", None),
])
def test_length_or_chunks_by_body_size(server, sizes, chunks):
    total = sum(int(s) for s in sizes.split(","))
    sock = connect()
    sock.sendall(b"GET /write?sizes=" + sizes.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    head, body = read_response(sock)
    if chunks is None:
        assert strip_date(head) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    b"Date: <date>\r\nContent-Length: %d\r\n\r\n" % total)
        assert len(body) == total
    else:
        assert strip_date(head) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    b"Date: <date>\r\nTransfer-Encoding: chunked\r\n\r\n")
        assert chunks_of(body) == chunks
    # The connection is kept either way.
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


def test_long_answer_over_http10_has_no_length_and_closes(server):
    reply = exchange(b"GET /write?sizes=5000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", shut=False)
    head, _, body = reply.partition(b"\r\n\r\n")
    assert strip_date(head + b"\r\n\r\n") == (b"HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                              b"Date: <date>\r\n\r\n")
    assert len(body) == 5000


def test_head_request_gets_the_head_only(server):
    sock = connect()
    sock.sendall(b"HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n")
    sock.settimeout(0.5)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    assert strip_date(data) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                b"Date: <date>\r\nContent-Length: 7\r\n\r\n")
    sock.settimeout(5)
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


@pytest.mark.parametrize("code, status_line", [
    (204, b"HTTP/1.1 204 No Content\r\n"),
    (304, b"HTTP/1.1 304 Not Modified\r\n"),
])
def test_statuses_without_body_have_no_length(server, code, status_line):
    sock = connect()
    sock.sendall(b"GET /status?code=%d&body=ignored HTTP/1.1\r\nHost: x\r\n\r\n" % code)
    sock.settimeout(0.5)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            data += sock.recv(65536)
        data += sock.recv(65536)
    except socket.timeout:
        pass
    assert strip_date(data) == status_line + b"Date: <date>\r\n\r\n"
    sock.close()


def test_handler_fields_sorted_one_line_per_value_and_cleaned(server):
    query = (b"name=X-Zeta&value=z&name=Cache-Control&value=no-store&name=X-Alpha&value=first"
             b"&name=X-Alpha&value=%20second%0D%0AInjected:%20yes%09&name=Content-Type&value=text/plain")
    reply = exchange(b"GET /header?" + query + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert strip_date(reply) == (b"HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/plain\r\n"
                                 b"X-Alpha: first\r\nX-Alpha: second  Injected: yes\r\nX-Zeta: z\r\n"
                                 b"Date: <date>\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")


def split_answers(data):
    """Splits a stream of answers framed by length or chunks into (head, body) pairs."""
    answers = []
    while data:
        head, _, data = data.partition(b"\r\n\r\n")
        head += b"\r\n\r\n"
        match = re.search(rb"Content-Length: (\d+)\r\n", head)
        if match:
            length = int(match.group(1))
            answers.append((head, data[:length]))
            data = data[length:]
            continue
        assert b"Transfer-Encoding: chunked\r\n" in head
        end = data.index(b"\r\n0\r\n\r\n") + 7
        answers.append((head, data[:end]))
        data = data[end:]
    return answers


def test_pipelined_requests_in_one_write_are_answered_in_order(server):
    requests = (b"GET /write?sizes=3 HTTP/1.1\r\nHost: x\r\n\r\n"
                b"GET /write?sizes=5000 HTTP/1.1\r\nHost: x\r\n\r\n"
                b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                b"GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")  # after the close: never answered
    answers = split_answers(exchange(requests, shut=False))
    assert len(answers) == 4
    assert answers[0][1] == b"abc"
    assert b"Transfer-Encoding: chunked" in answers[1][0] and chunks_of(answers[1][1]) == [5000, 0]
    assert answers[2][1] == b"healthy"
    assert b"Connection: close" in answers[3][0] and answers[3][1].startswith(b"method=GET\ntarget=/echo\n")


def test_request_seen_by_the_handler(server):
    reply = exchange(b"GET /echo/../x%2Fy?q=%41;b HTTP/1.1\r\nhost: example.com:8080\r\n"
                     b"x-custom-NAME:  spaced value \r\nPragma: no-cache\r\nConnection: close\r\n\r\n")
    body = reply.partition(b"\r\n\r\n")[2].decode()
    assert "target=/echo/../x%2Fy?q=%41;b\n" in body
    assert "path=/echo/../x/y\n" in body
    assert "query=q=%41;b\n" in body
    assert "host=example.com:8080\n" in body
    assert "field X-Custom-Name: spaced value\n" in body
    assert "field Cache-Control: no-cache\n" in body


def test_preface_reaches_the_handler_and_closes(server):
    reply = exchange(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", shut=False)
    assert strip_date(reply) == (b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
                                 b"Content-Length: 18\r\nConnection: close\r\n\r\n404 page not found")


def test_options_asterisk_is_answered_by_the_server(server):
    sock = connect()
    sock.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
    head, body = read_response(sock)
    assert strip_date(head) == b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n"
    assert body == b""
    # A small body is discarded and the connection kept.
    sock.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + b"b" * 4096)
    head, body = read_response(sock)
    assert strip_date(head) == b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n"
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    assert read_response(sock)[1] == b"healthy"
    sock.close()


def test_options_asterisk_with_a_long_body_closes(server):
    reply = exchange(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + b"b" * 5000, shut=False)
    assert strip_date(reply) == (b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n"
                                 b"Date: <date>\r\n\r\n")


def test_options_asterisk_with_an_expected_body_leaves_it_unread_and_closes(server):
    reply = exchange(b"OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
                     shut=False)
    assert strip_date(reply) == (b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n"
                                 b"Connection: close\r\n\r\n")


def test_ipv4_and_ipv6_clients_share_the_listener(server):
    for host, peer in (("127.0.0.1", "peer=127.0.0.1:"), ("::1", "peer=[::1]:")):
        reply = exchange(b"GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", host=host)
        assert reply.startswith(b"HTTP/1.1 200 OK\r\n")
        assert peer.encode() in reply


def test_accepted_connections_probe_after_15_idle_seconds(server):
    sock = connect()
    time.sleep(0.2)
    shown = subprocess.run(["ss", "-tnoH", "state", "established", "( sport = :8080 )"],
                           capture_output=True, text=True, check=True).stdout
    timers = [int(seconds) for seconds in re.findall(r"timer:\(keepalive,(\d+)sec,0\)", shown)]
    assert timers and all(10 <= seconds <= 15 for seconds in timers), shown
    sock.close()
