"""Route matching, trailing-slash redirects and the not-found answer, on the wire."""
import re

import pytest

from conftest import connect, exchange, read_response, strip_date

NOT_FOUND_BODY = b"404 page not found"


def get(sock, target, method=b"GET", extra=b""):
    sock.sendall(method + b" " + target + b" HTTP/1.1\r\nHost: x\r\n" + extra + b"\r\n")
    return read_response(sock)


def status_of(head):
    return int(head.split(b" ", 2)[1])


def field(head, name):
    match = re.search(rb"\r\n" + name + rb": ([^\r]*)\r\n", head, re.I)
    return match.group(1) if match else None


@pytest.fixture
def server(start):
    return start(mode="release")


# Request targets for GET, the status expected and, for 200, which page answers.
MATCHING = [
    (b"/health", 200, b"healthy"),
    (b"/health?x=1&y", 200, b"healthy"),             # the query plays no part
    (b"/%68ealth", 200, b"healthy"),                  # an escaped letter
    (b"/%68%65%61%6C%74%68", 200, b"healthy"),        # upper-case hex digits
    (b"/authentication%2Flogin", 200, b"<!doctype html>"),  # an escaped slash is a slash
    (b"/authentication%2flogin", 200, b"<!doctype html>"),
    (b"/authentication/login", 200, b"<!doctype html>"),
    (b"/", 404, None),                                # the root has no route and is not redirected
    (b"/HEALTH", 404, None),                          # letter case is not folded
    (b"/Health", 404, None),
    (b"//health", 404, None),                         # repeated slashes are not cleaned
    (b"/authentication//login", 404, None),
    (b"/./health", 404, None),                        # dot segments are not cleaned
    (b"/x/../health", 404, None),
    (b"/health/.", 404, None),
    (b"/health//", 404, None),                        # two slashes appended: no redirect
    (b"/healthz", 404, None),
    (b"/health%20", 404, None),
    (b"/authentication", 404, None),
    (b"/authentication/", 404, None),
    (b"/authentication/login.tmpl", 404, None),
    (b"/templates/authentication/login.tmpl", 404, None),
]


@pytest.mark.parametrize("target,status,start_of_body", MATCHING)
def test_get_matches_the_decoded_path_exactly(server, target, status, start_of_body):
    with connect() as sock:
        head, body = get(sock, target)
    assert status_of(head) == status
    if status == 200:
        if field(head, b"Transfer-Encoding") == b"chunked":
            body = body.partition(b"\r\n")[2]
        assert body.startswith(start_of_body)
    else:
        assert body == NOT_FOUND_BODY
        assert field(head, b"Content-Type") == b"text/plain"


# Every method other than GET gets the not-found answer on either path; never 405 or 307.
OTHER_METHODS = [b"POST", b"PUT", b"DELETE", b"PATCH", b"OPTIONS", b"get", b"Get", b"PRI", b"X-CUSTOM"]


@pytest.mark.parametrize("path", [b"/health", b"/authentication/login", b"/health/", b"/authentication/login/"])
@pytest.mark.parametrize("method", OTHER_METHODS)
def test_other_methods_get_not_found(server, method, path):
    with connect() as sock:
        head, body = get(sock, path, method=method, extra=b"Content-Length: 0\r\n")
    assert head.startswith(b"HTTP/1.1 404 Not Found\r\n")
    assert body == NOT_FOUND_BODY


@pytest.mark.parametrize("path", [b"/health", b"/authentication/login", b"/health/", b"/nope"])
def test_head_gets_not_found_head_without_body(server, path):
    answer = exchange(b"HEAD " + path + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: ")
    assert body == b""


def test_not_found_answer_exact_bytes(server):
    answer = exchange(b"GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert strip_date(answer) == (b"HTTP/1.1 404 Not Found\r\n"
                                  b"Content-Type: text/plain\r\n"
                                  b"Date: <date>\r\n"
                                  b"Content-Length: 18\r\n"
                                  b"Connection: close\r\n"
                                  b"\r\n"
                                  b"404 page not found")


def redirect_bytes(location, body):
    return (b"HTTP/1.1 301 Moved Permanently\r\n"
            b"Content-Type: text/html; charset=utf-8\r\n"
            b"Location: " + location + b"\r\n"
            b"Date: <date>\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n"
            b"\r\n" + body)


# Request target -> (Location, the href in the body).
REDIRECTS = [
    (b"/health/", b"/health", b"/health"),
    (b"/authentication/login/", b"/authentication/login", b"/authentication/login"),
    (b"/health/?", b"/health?", b"/health?"),                       # a bare "?" is kept
    (b"/health/?a=1&b=2", b"/health?a=1&b=2", b"/health?a=1&amp;b=2"),
    (b"/authentication/login/?next=%2Fx&q=%3Cb%3E", b"/authentication/login?next=%2Fx&q=%3Cb%3E",
     b"/authentication/login?next=%2Fx&amp;q=%3Cb%3E"),            # the query stays encoded as received
    (b"/health/?q=<'\">", b"/health?q=<'\">", b"/health?q=&lt;&#39;&#34;&gt;"),
    (b"/health/?q=\xc3\xa9", b"/health?q=%c3%a9", b"/health?q=\xc3\xa9"),  # high bytes: encoded in Location only
    (b"/%68ealth/", b"/health", b"/health"),                        # escaped letters redirect as decoded
    (b"/health%2F", b"/health", b"/health"),                        # an escaped trailing slash counts
    (b"/authentication%2Flogin%2F", b"/authentication/login", b"/authentication/login"),
    (b"http://elsewhere.example/health/?a=1", b"/health?a=1", b"/health?a=1"),  # absolute form: path only
]


@pytest.mark.parametrize("target,location,href", REDIRECTS)
def test_trailing_slash_redirect(server, target, location, href):
    with connect() as sock:
        head, body = get(sock, target)
    expected_body = b'<a href="' + href + b'">Moved Permanently</a>.\n\n'
    assert strip_date(head + body) == redirect_bytes(location, expected_body)


def test_redirect_bodies_have_their_fixed_lengths(server):
    with connect() as sock:
        _, health = get(sock, b"/health/")
        _, login = get(sock, b"/authentication/login/")
    assert (len(health), len(login)) == (42, 56)


def test_redirect_ignores_request_headers(server):
    with connect() as sock:
        head, _ = get(sock, b"/health/", extra=b"X-Forwarded-Host: evil.example\r\nX-Forwarded-Prefix: /evil\r\n")
    assert field(head, b"Location") == b"/health"


def test_access_log_has_lines_for_chains_but_not_for_redirects(start):
    server = start(mode="release")
    with connect() as sock:
        get(sock, b"/health/")
        get(sock, b"/nope")
        get(sock, b"/health")
    out = server.settle(lambda: server.stdout().count(b"\n") >= 2)
    lines = out.splitlines()
    assert len(lines) == 2
    assert b"404" in lines[0] and b'"/nope"' in lines[0]
    assert b"200" in lines[1] and b'"/health"' in lines[1]
    assert b"/health/" not in out


def test_debug_mode_notes_each_redirect(start):
    server = start(mode="debug")
    before = server.stdout()
    with connect() as sock:
        get(sock, b"/health/?a=1")
    out = server.settle(lambda: b"redirecting" in server.stdout())
    assert out[len(before):] == b"[GATEHOUSE-debug] redirecting request 301: /health --> /health?a=1\n"


def test_keep_alive_across_redirect_and_not_found(server):
    with connect() as sock:
        statuses = [status_of(get(sock, t)[0]) for t in (b"/health/", b"/nope", b"/health", b"/health/")]
    assert statuses == [301, 404, 200, 301]
