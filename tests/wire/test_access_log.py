"""The access log on standard output: exact records, which requests get one, peers, colours, pipes."""
import datetime
import os
import pty
import re
import select
import socket
import time
import tty

import pytest

from conftest import BIN, connect, exchange, read_response

# A record without colours; the time stamp and the latency are captured for separate checks.
RECORD = re.compile(
    rb"\[GATEHOUSE\] (?P<stamp>\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d) \| (?P<status>[ \d]{3}) \| "
    rb"(?P<latency>[^|]*) \| (?P<client>[^|]*) \| (?P<method>\S+ *)  (?P<path>\".*\")\n")
LATENCY = re.compile(r" *(0s|\d+ns|\d+(\.\d{1,3})?\u00b5s|\d+(\.\d{1,6})?ms|\d+(\.\d{1,9})?s)")


def records(data):
    """Splits stdout into records; every byte must belong to one."""
    found = list(RECORD.finditer(data))
    assert b"".join(m.group(0) for m in found) == data, data
    return found


def get(path, extra=b""):
    return b"GET " + path + b" HTTP/1.1\r\nHost: t\r\n" + extra + b"\r\n"


def wait_records(server, count, timeout=5.0):
    out = server.settle(lambda: len(RECORD.findall(server.stdout())) >= count, timeout=timeout)
    return records(out)


def test_health_with_query_is_recorded_exactly(start):
    server = start()
    before = time.time()
    reply = exchange(get(b"/health?x=1", b"Connection: close\r\n"))
    after = time.time()
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n")
    (record,) = wait_records(server, 1)
    stamp, latency = record.group("stamp"), record.group("latency")
    assert record.group(0) == (b"[GATEHOUSE] " + stamp + b" | 200 | " + latency +
                               b' |       127.0.0.1 | GET      "/health?x=1"\n')
    latency = latency.decode("utf-8")
    assert len(latency) == 13 and LATENCY.fullmatch(latency), latency
    stamp = datetime.datetime.strptime(record.group("stamp").decode(), "%Y/%m/%d - %H:%M:%S")
    stamp = stamp.replace(tzinfo=datetime.timezone.utc).timestamp()
    assert int(before) <= stamp <= after


@pytest.mark.parametrize("mode", ["debug", "test"])
def test_records_are_written_in_every_mode(start, mode):
    server = start(mode=mode)
    exchange(get(b"/health", b"Connection: close\r\n"))
    out = server.settle(lambda: RECORD.search(server.stdout()))
    assert [m.group("path") for m in RECORD.finditer(out)] == [b'"/health"']


def test_time_stamp_is_in_the_local_zone(start):
    server = start(env={"TZ": "IST-5:30"})
    before = time.time()
    exchange(get(b"/health", b"Connection: close\r\n"))
    after = time.time()
    (record,) = wait_records(server, 1)
    zone = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
    stamp = datetime.datetime.strptime(record.group("stamp").decode(), "%Y/%m/%d - %H:%M:%S")
    stamp = stamp.replace(tzinfo=zone).timestamp()
    assert int(before) <= stamp <= after


@pytest.mark.parametrize("target, shown", [
    (b"/health?", b'"/health"'),                                 # a lone "?" shows nothing
    (b"/health?a=1?b", b'"/health?a=1?b"'),
    (b"/x%20y?q=%20", b'"/x y?q=%20"'),                          # the query stays encoded
    (b"/x%0Ay", b'"/x\\ny"'),
    (b"/x%22y%5C", b'"/x\\"y\\\\"'),
    (b"/x%FF", b'"/x\\xff"'),
    (b"/caf%C3%A9", '"/café"'.encode()),
    (b"/%C2%A0%ED%A0%80", b'"/\\u00a0\\xed\\xa0\\x80"'),
    (b"/%7F%01", b'"/\\x7f\\x01"'),
])
def test_path_is_decoded_and_quoted(start, target, shown):
    server = start()
    reply = exchange(get(target, b"Connection: close\r\n"))
    (record,) = wait_records(server, 1)
    assert reply.startswith(b"HTTP/1.1 " + record.group("status") + b" ")
    assert record.group("path") == shown


def test_raw_non_ascii_path_prints_unchanged(start):
    server = start()
    reply = exchange(get("/café".encode(), b"Connection: close\r\n"))
    assert reply.startswith(b"HTTP/1.1 404 Not Found\r\n")
    (record,) = wait_records(server, 1)
    assert record.group("path") == '"/café"'.encode()


def read_head(sock):
    """Reads an answer that has no body (the answer to HEAD) up to its blank line."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


@pytest.mark.parametrize("request_bytes, method", [
    (b"POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", b"POST   "),
    (b"get /health HTTP/1.1\r\nHost: t\r\n\r\n", b"get    "),
    (b"HEAD /health HTTP/1.1\r\nHost: t\r\n\r\n", b"HEAD   "),
    (b"PROPFIND /health HTTP/1.1\r\nHost: t\r\n\r\n", b"PROPFIND"),
])
def test_not_found_is_recorded_before_its_body(start, request_bytes, method):
    server = start()
    with connect() as sock:
        sock.sendall(request_bytes)
        head = read_head(sock) if method.startswith(b"HEAD") else read_response(sock)[0]
        # The record was written before the answer was complete, so it is there already.
        out = server.stdout()
    assert head.startswith(b"HTTP/1.1 404 Not Found\r\n")
    (record,) = records(out)
    assert record.group("status") == b"404"
    assert record.group("method").rstrip() == method.rstrip()
    if len(method) > 7:
        assert record.group(0).endswith(b"| " + method + b'  "/health"\n')


def test_no_record_for_redirect_bad_request_or_server_answers(start):
    server = start()
    assert exchange(get(b"/health/", b"Connection: close\r\n")).startswith(b"HTTP/1.1 301 ")
    assert exchange(b"GET / HTTP/1.1\r\nHost: t\r\nno colon here\r\n\r\n").startswith(b"HTTP/1.1 400 ")
    assert exchange(b"OPTIONS * HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n").startswith(b"HTTP/1.1 200 ")
    assert exchange(get(b"/marker", b"Connection: close\r\n")).startswith(b"HTTP/1.1 404 ")
    # Records are written in the order the chains finish: only the last request ran one.
    (record,) = wait_records(server, 1)
    assert record.group("path") == b'"/marker"'


def test_one_record_per_request_on_a_keep_alive_connection(start):
    server = start()
    with connect() as sock:
        for path in (b"/health", b"/nope", b"/health?n=3"):
            sock.sendall(get(path))
            read_response(sock)
        # Two pipelined in one write; the second closes, so both answers are read up to the end.
        sock.sendall(get(b"/health?n=4") + get(b"/health?n=5", b"Connection: close\r\n"))
        rest = b""
        while chunk := sock.recv(65536):
            rest += chunk
    assert rest.count(b"HTTP/1.1 200 OK\r\n") == 2
    found = wait_records(server, 5)
    assert [m.group("path") for m in found] == [
        b'"/health"', b'"/nope"', b'"/health?n=3"', b'"/health?n=4"', b'"/health?n=5"']
    assert [m.group("status") for m in found] == [b"200", b"404", b"200", b"200", b"200"]


def ipv6_loopback_available():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.skipif(not ipv6_loopback_available(), reason="no IPv6 loopback here")
def test_ipv4_and_ipv6_peers(start):
    server = start()
    exchange(get(b"/health", b"Connection: close\r\n"), host="127.0.0.1")
    exchange(get(b"/health", b"Connection: close\r\n"), host="::1")
    first, second = wait_records(server, 2)
    assert first.group("client") == b"      127.0.0.1"   # never ::ffff:127.0.0.1
    assert second.group("client") == b" " * 12 + b"::1"


LONG_V6 = "2001:db8:1:2:3:4:5:6"
LINK_LOCAL = "fe80::1"


def peer_addresses_on_loopback():
    """Puts a long global and a link-local IPv6 address on lo and returns those it added; only
    inside a private network namespace (lo is its only interface), so no host is touched."""
    if os.geteuid() != 0 or [name for _, name in socket.if_nameindex()] != ["lo"]:
        return None
    added = []
    for address in (LONG_V6 + "/128", LINK_LOCAL + "/64"):
        if os.system(f"ip -6 addr add {address} dev lo nodad 2>/dev/null") != 0:
            break
        added.append(address)
    return added


def send_from(source, destination):
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as sock:
        sock.settimeout(5.0)
        sock.bind(source)
        sock.connect(destination)
        sock.sendall(get(b"/health", b"Connection: close\r\n"))
        while sock.recv(65536):
            pass


def test_long_and_zoned_ipv6_peers(start):
    added = peer_addresses_on_loopback()
    try:
        if added is None or len(added) < 2:
            pytest.skip("needs a private network namespace with IPv6")
        server = start()
        lo = socket.if_nametoindex("lo")
        send_from((LONG_V6, 0), (LONG_V6, 8080))
        send_from((LINK_LOCAL, 0, 0, lo), (LINK_LOCAL, 8080, 0, lo))
        first, second = wait_records(server, 2)
    finally:
        for address in added or []:
            os.system(f"ip -6 addr del {address} dev lo 2>/dev/null")
    # Longer than its field: written whole, the rest of the line moves right.
    assert first.group(0).endswith(b"| " + LONG_V6.encode() + b' | GET      "/health"\n')
    # A peer with a zone has no plain address: the field is blank.
    assert second.group("client") == b" " * 15


def test_no_colours_with_term_dumb_or_a_pipe(start):
    dumb = start(env={"TERM": "dumb"})
    exchange(get(b"/health", b"Connection: close\r\n"))
    exchange(get(b"/nope", b"Connection: close\r\n"))
    out = dumb.settle(lambda: dumb.stdout().count(b"\n") >= 2)
    assert len(records(out)) == 2 and b"\x1b" not in out
    dumb.stop()

    read_end, write_end = os.pipe()
    try:
        piped = start(env={"TERM": "xterm"}, stdout=write_end)
        os.close(write_end)
        write_end = None
        exchange(get(b"/health", b"Connection: close\r\n"))
        out = read_until(read_end, b"\n")
        assert b"[GATEHOUSE] " in out and b"\x1b" not in out
        piped.stop()
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def read_until(fd, marker, timeout=5.0):
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            data += chunk
    return data


def start_on_terminal(start, term):
    """Starts the server with a pseudo-terminal as stdout (raw, so line feeds stay as they are)."""
    primary, secondary = pty.openpty()
    tty.setraw(secondary)
    server = start(env={"TERM": term}, stdout=secondary)
    os.close(secondary)
    return server, primary


@pytest.mark.parametrize("term", ["xterm", None, ""])   # unset and empty are not "dumb"
def test_colours_on_a_terminal(start, term):
    server, primary = start_on_terminal(start, term)
    try:
        exchange(get(b"/health", b"Connection: close\r\n"))
        exchange(b"get /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        out = read_until(primary, b'"/x"\n')
    finally:
        server.stop()
        os.close(primary)
    first, second = out.split(b"\n")[:2]
    stamp = rb"\[GATEHOUSE\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d"
    assert re.fullmatch(stamp + rb' \|\x1b\[97;42m 200 \x1b\[0m\| [^|]{13,} \|       127\.0\.0\.1 '
                        rb'\|\x1b\[97;44m GET     \x1b\[0m "/health"', first), first
    assert re.fullmatch(stamp + rb' \|\x1b\[90;43m 404 \x1b\[0m\| [^|]{13,} \|       127\.0\.0\.1 '
                        rb'\|\x1b\[0m get     \x1b\[0m "/x"', second), second


def test_no_colours_on_a_terminal_with_term_dumb(start):
    server, primary = start_on_terminal(start, "dumb")
    try:
        exchange(get(b"/health", b"Connection: close\r\n"))
        out = read_until(primary, b"\n")
    finally:
        server.stop()
        os.close(primary)
    assert b"[GATEHOUSE] " in out and b"\x1b" not in out


def test_broken_stdout_pipe_ends_the_process_at_the_first_record(start):
    read_end, write_end = os.pipe()
    server = start(mode="release", stdout=write_end)
    os.close(write_end)
    os.close(read_end)
    try:
        exchange(get(b"/health", b"Connection: close\r\n"), timeout=3.0)
    except OSError:
        pass
    assert server.wait(timeout=10) == -13   # SIGPIPE's default action, with nothing reported
    assert server.stderr() == b""


@pytest.mark.parametrize("redirections, stdout_kept", [(">&-", False), ("2>&-", True), ("<&- >&- 2>&-", False)])
def test_closed_standard_streams_cost_the_records_not_the_answers(start, redirections, stdout_kept):
    # Started with a standard stream closed, the service must not let a socket take its number:
    # records and diagnostic lines would then go to the listener (ending the process) or a client.
    server = start(mode="release", binary="/bin/sh", args=("-c", f'exec "$0" {redirections}', BIN))
    for _ in range(3):
        # The semicolon in the query also has the server write a line to standard error.
        reply = exchange(get(b"/health?a;b", b"Connection: close\r\n"))
        assert reply.startswith(b"HTTP/1.1 200 OK\r\n") and reply.endswith(b"\r\n\r\nhealthy"), reply
    assert server.proc.poll() is None
    assert len(records(server.stdout())) == (3 if stdout_kept else 0)
