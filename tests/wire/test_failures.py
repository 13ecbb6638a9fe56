"""Failures while the login page is rendered: the client's answer, the access log and the report on stderr."""
import os
import re
import shutil
import socket
import struct
import threading
import time

import pytest

from conftest import connect, read_response, strip_date

LOGIN = "authentication/login.tmpl"
PAGE = "/authentication/login"

# Every report: two line feeds, red, the writer's stamp and a blank; the message ends by resetting
# the colour, and a line feed closes the report.
REPORT = re.compile(rb"\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*?\x1b\[0m)\n", re.S)
CAUGHT = re.compile(rb"\[Recovery\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d failure caught:\n")
# One frame of a stack trace: its location, then its source line when the file can be read.
FRAME = re.compile(rb"[^\n\t]+:\d+ \(0x[0-9a-f]+\)\n(?:\t[^\n]*: [^\n]*\n)?")
LOG_LINE = re.compile(rb"\[\w+\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| (\d{3}) \|[^\n]*\| GET +\"([^\"]*)\"\n")

HTML_500 = (b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html; charset=utf-8\r\n"
            b"Date: <date>\r\nContent-Length: 0\r\n\r\n")

# Credentials in every spelling a client may use, and fields that only resemble them.
CREDENTIALS = (b"AUTHORIZATION: Bearer top-secret\r\ncookie: session=abc\r\nProxy-authorization: Basic eHg6eXk=\r\n"
               b"Cookie: second=def\r\nX-Authorization-Hint: shown\r\nCookies: shown-too\r\n")
MASKED_DUMP = (b"GET /authentication/login?Authorization:%20x HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
               b"Authorization: *\r\nCookie: *\r\nCookie: *\r\nCookies: shown-too\r\nProxy-Authorization: *\r\n"
               b"X-Authorization-Hint: shown\r\n\r\n")


def login_template(body):
    return {LOGIN: '{{define "authentication/login.tmpl"}}' + body + "{{end}}"}


def get(path=PAGE, extra=b""):
    return b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + extra + b"\r\n"


def ask(request):
    """One request on a fresh connection; returns the answer's head (date masked) and body."""
    with connect() as sock:
        sock.sendall(request)
        head, body = read_response(sock)
    return strip_date(head), body


def reports(server, count, timeout=5.0):
    """Waits until stderr holds `count` complete reports; returns their messages, checking that
    nothing else stands between them."""
    deadline = time.monotonic() + timeout
    while True:
        err = server.stderr()
        found = list(REPORT.finditer(err))
        if len(found) >= count or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    assert len(found) == count, err
    assert b"".join(m.group(0) for m in found) == err, err
    return [m.group(1) for m in found]


def log_lines(server, count, timeout=5.0):
    out = server.settle(lambda: len(LOG_LINE.findall(server.stdout())) >= count, timeout)
    return out


def split_failure(message, with_dump):
    """Splits a failure report's message into (dump, error, trace); checks the fixed parts."""
    caught = CAUGHT.match(message)
    assert caught, message
    rest = message[caught.end():]
    dump = b""
    if with_dump:
        dump, rest = rest.split(b"\r\n\r\n\n", 1)
        dump += b"\r\n\r\n"
    error, trace = rest.split(b"\n", 1)
    assert trace.endswith(b"\x1b[0m"), trace
    trace = trace[: -len(b"\x1b[0m")]
    assert FRAME.sub(b"", trace) == b"", trace
    return dump, error, trace


@pytest.mark.parametrize("mode", ["debug", "release", "test"])
def test_failure_before_output_is_500_with_html_type_and_a_report_per_mode(start, mode):
    server = start(mode=mode, templates=login_template("{{len 3}}"))
    head, body = ask(get(PAGE + "?Authorization:%20x", CREDENTIALS))
    assert head == HTML_500 and body == b""
    (message,) = reports(server, 1)
    dump, error, trace = split_failure(message, with_dump=(mode == "debug"))
    if mode == "debug":
        assert dump == MASKED_DUMP
    assert b"top-secret" not in message and b"session=abc" not in message
    assert b"error calling len" in error
    # The stack where the render raised it, the web layer's frames among them, with source lines.
    assert trace.count(b"(0x") >= 3, trace
    assert re.search(rb"/src/web/[^\n]+\.cpp:\d+ \(0x[0-9a-f]+\)\n\t[^\n]+: \S", trace), trace
    out = log_lines(server, 1)
    assert [m.group(1) for m in LOG_LINE.finditer(out)] == [b"500"]
    assert b"Error #" not in out
    assert b"Headers were already written" not in out


@pytest.mark.parametrize("request_bytes, dump", [
    (b"GET /authentication/login HTTP/1.0\r\n\r\n",
     b"GET /authentication/login HTTP/1.0\r\nConnection: close\r\n\r\n"),
    (b"GET /authentication/login HTTP/1.1\r\nHost: h\r\nconnection: Close\r\n\r\n",
     b"GET /authentication/login HTTP/1.1\r\nHost: h\r\nConnection: close\r\nConnection: Close\r\n\r\n"),
    (b"GET http://gate.example/authentication/login HTTP/1.1\r\nHost: gate.example\r\nAccept: */*\r\n\r\n",
     b"GET http://gate.example/authentication/login HTTP/1.1\r\nAccept: */*\r\n\r\n"),
    (b"GET /authentication/login HTTP/1.1\r\nHost: h\r\nPragma: no-cache\r\n\r\n",
     b"GET /authentication/login HTTP/1.1\r\nHost: h\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n"),
    (b"GET /authentication/login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
     b"0\r\n\r\n",
     b"GET /authentication/login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"),
])
def test_debug_report_dumps_the_request_as_the_server_parsed_it(start, request_bytes, dump):
    server = start(mode="debug", templates=login_template("{{len 3}}"))
    assert ask(request_bytes)[0].split(b"\r\n", 1)[0].endswith(b" 500 Internal Server Error")
    (message,) = reports(server, 1)
    assert split_failure(message, with_dump=True)[0] == dump


def test_debug_render_without_templates_is_500_without_content_type(start):
    server = start(mode="debug", templates=login_template("<p>fine</p>"))
    assert ask(get())[1] == b"<p>fine</p>"
    shutil.rmtree(os.path.join(server.workdir, "templates"))
    assert ask(get()) == (b"HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", b"")
    reports(server, 1)
    out = log_lines(server, 2)
    assert [m.group(1) for m in LOG_LINE.finditer(out)] == [b"200", b"500"]


@pytest.mark.parametrize("mode", ["debug", "release"])
def test_failure_after_output_keeps_the_committed_200_and_logs_500(start, mode):
    server = start(mode=mode, templates=login_template("<p>partial</p>{{len 3}}<p>never</p>"))
    head, body = ask(get())
    assert head == (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nDate: <date>\r\n"
                    b"Content-Length: 14\r\n\r\n")
    assert body == b"<p>partial</p>"
    reports(server, 1)
    out = log_lines(server, 1)
    assert [m.group(1) for m in LOG_LINE.finditer(out)] == [b"500"]
    note = b"[WARNING] Headers were already written. Wanted to override status code 200 with 500\n"
    assert (note in out) == (mode == "debug"), out
    if mode == "debug":
        assert out.index(note) < LOG_LINE.search(out).start()


def test_failure_after_a_page_went_out_in_chunks_ends_the_chunked_body(start):
    page = "<p>" + "x" * 9993 + "</p>"
    server = start(mode="release", templates=login_template(page + "{{len 3}}"))
    with connect() as sock:
        sock.sendall(get())
        head, chunked = read_response(sock)
        assert strip_date(head) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                    b"Date: <date>\r\nTransfer-Encoding: chunked\r\n\r\n")
        assert decode_chunked(chunked) == page.encode()
        # The connection is still usable: the failure did not take it down.
        sock.sendall(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")
        assert read_response(sock)[1] == b"healthy"
    reports(server, 1)
    out = log_lines(server, 2)
    assert [m.group(1) for m in LOG_LINE.finditer(out)] == [b"500", b"200"]


def decode_chunked(data):
    body = b""
    while True:
        size_line, data = data.split(b"\r\n", 1)
        size = int(size_line, 16)
        if size == 0:
            assert data == b"\r\n"
            return body
        body, data = body + data[:size], data[size + 2:]


def test_preparation_failure_is_500_and_stays_in_release_mode(start):
    server = start(mode="release", templates=login_template('{{if .orgURL}}<a href="{{end}}x'))
    for _ in range(2):
        assert ask(get()) == (HTML_500, b"")
    messages = reports(server, 2)
    for message in messages:
        _, error, _ = split_failure(message, with_dump=False)
        assert b"branches end in different contexts" in error, error
    out = log_lines(server, 2)
    assert [m.group(1) for m in LOG_LINE.finditer(out)] == [b"500", b"500"]


def test_undefined_template_is_500(start):
    server = start(mode="release", templates=login_template('{{template "nope"}}'))
    assert ask(get()) == (HTML_500, b"")
    (message,) = reports(server, 1)
    assert b'no such template \\"nope\\"' in message or b'no such template "nope"' in message, message


def test_health_keeps_answering_while_the_page_fails(start):
    server = start(mode="release", templates=login_template("{{len 3}}"))
    assert ask(get())[0] == HTML_500
    head, body = ask(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")
    assert body == b"healthy" and head.startswith(b"HTTP/1.1 200 OK\r\n")
    reports(server, 1)


def test_concurrent_failures_write_whole_reports(start):
    server = start(mode="debug", templates=login_template("{{len 3}}"))
    count = 24
    answers = []

    def one():
        answers.append(ask(get(extra=b"X-Padding: " + b"p" * 3000 + b"\r\n")))

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert answers == [(HTML_500, b"")] * count
    for message in reports(server, count, timeout=15.0):
        dump, error, _ = split_failure(message, with_dump=True)
        assert dump.endswith(b"X-Padding: " + b"p" * 3000 + b"\r\n\r\n")
        assert b"error calling len" in error


# A page (32 MiB) far larger than the socket buffers can hold, built from nested calls so that the
# template stays small; it is rendered only until the first write fails.
BIG_PAGE = {LOGIN: (
    '{{define "k"}}<p>' + "y" * 1017 + "</p>{{end}}"
    '{{define "m"}}' + '{{template "k"}}' * 16 + "{{end}}"
    '{{define "g"}}' + '{{template "m"}}' * 16 + "{{end}}"
    '{{define "authentication/login.tmpl"}}' + '{{template "g"}}' * 128 + "{{end}}")}


def reset_while_reading(request):
    """Reads the first bytes of the answer, then resets the connection; returns the client's port."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(5.0)
    sock.connect(("127.0.0.1", 8080))
    port = sock.getsockname()[1]
    sock.sendall(request)
    first = b""
    while len(first) < 17:  # the page has begun: the handler is writing
        chunk = sock.recv(1024)
        assert chunk, first
        first += chunk
    assert first.startswith(b"HTTP/1.1 200 OK\r\n")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
    return port


@pytest.mark.parametrize("mode", ["debug", "release"])
def test_reset_connection_is_recorded_not_answered(start, mode):
    server = start(mode=mode, templates=BIG_PAGE)
    port = reset_while_reading(get(extra=b"Cookie: session=abc\r\n"))
    (message,) = reports(server, 1, timeout=10.0)
    error = re.match(rb"(write tcp \S+->127\.0\.0\.1:%d: write: (?:broken pipe|connection reset by peer))\n"
                     % port, message)
    assert error, message
    assert message[error.end():] == (b"GET /authentication/login HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                                     b"Cookie: *\r\n\r\n\x1b[0m")
    out = log_lines(server, 1)
    line = LOG_LINE.search(out)
    assert line.group(1) == b"200"
    assert out[line.end():] == b"Error #01: " + error.group(1) + b"\n"
    assert b"Headers were already written" not in out
    # The server goes on serving.
    assert ask(b"GET /health HTTP/1.1\r\nHost: h\r\n\r\n")[1] == b"healthy"
