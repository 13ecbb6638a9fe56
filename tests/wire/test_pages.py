"""The health check and the login page: exact heads, framing, escaping, and no client secret."""
import base64
import hashlib
import html.parser
import json
import re

import pytest

from conftest import SETTINGS, connect, exchange, read_response, strip_date


def get(sock, target, version=b"HTTP/1.1", extra=b""):
    sock.sendall(b"GET " + target + b" " + version + b"\r\nHost: x\r\n" + extra + b"\r\n")
    return read_response(sock)


HEALTH = (b"HTTP/1.1 200 OK\r\n"
          b"Content-Type: text/plain; charset=utf-8\r\n"
          b"Date: <date>\r\n"
          b"Content-Length: 7\r\n"
          b"\r\n"
          b"healthy")


@pytest.mark.parametrize("mode", ["release", "debug"])
def test_health_exact_answer_and_keep_alive(start, mode):
    start(mode=mode)
    with connect() as sock:
        first = get(sock, b"/health")
        second = get(sock, b"/health?verbose=1", extra=b"Cookie: a=b\r\nAccept: */*\r\n")
    assert strip_date(b"".join(first)) == HEALTH
    assert strip_date(b"".join(second)) == HEALTH


def test_health_ignores_query_headers_and_body(start):
    start()
    request = (b"GET /health?x=<y> HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\nContent-Length: 5\r\n\r\nhello"
               b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    answer = strip_date(exchange(request))
    assert answer == HEALTH + HEALTH.replace(b"Content-Length: 7\r\n", b"Content-Length: 7\r\nConnection: close\r\n")


def test_health_over_http_1_0(start):
    start()
    answer = strip_date(exchange(b"GET /health HTTP/1.0\r\n\r\n"))
    assert answer == HEALTH.replace(b"HTTP/1.1", b"HTTP/1.0")


def login_page(sock=None):
    if sock is None:
        with connect() as own:
            return get(own, b"/authentication/login")
    return get(sock, b"/authentication/login")


def test_login_page_is_chunked_over_http_1_1(start):
    start()
    head, body = login_page()
    assert strip_date(head) == (b"HTTP/1.1 200 OK\r\n"
                                b"Content-Type: text/html; charset=utf-8\r\n"
                                b"Date: <date>\r\n"
                                b"Transfer-Encoding: chunked\r\n"
                                b"\r\n")
    page = dechunk(body)
    assert len(page) > 2048
    assert page.startswith(b"<!doctype html>")
    assert page.rstrip().endswith(b"</html>")


def test_login_page_over_http_1_0_is_unframed(start):
    start()
    answer = exchange(b"GET /authentication/login HTTP/1.0\r\n\r\n")
    head, _, page = answer.partition(b"\r\n\r\n")
    assert strip_date(head + b"\r\n\r\n") == (b"HTTP/1.0 200 OK\r\n"
                                              b"Content-Type: text/html; charset=utf-8\r\n"
                                              b"Date: <date>\r\n"
                                              b"\r\n")
    assert page.startswith(b"<!doctype html>") and page.rstrip().endswith(b"</html>")


def dechunk(body):
    page, rest = b"", body
    while True:
        size_line, _, rest = rest.partition(b"\r\n")
        size = int(size_line, 16)
        if size == 0:
            assert rest == b"\r\n"
            return page
        page, rest = page + rest[:size], rest[size + 2:]


class PageReader(html.parser.HTMLParser):
    """What a browser makes of the page: elements, attribute values, texts, script bodies."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs, self.texts, self.scripts, self.styles = [], [], [], [], []
        self._open = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.attrs.extend((tag, name, value) for name, value in attrs)
        self._open.append((tag, dict(attrs), []))

    def handle_endtag(self, tag):
        if self._open and self._open[-1][0] == tag:
            name, attrs, text = self._open.pop()
            if name == "script":
                self.scripts.append((attrs, "".join(text)))
            if name == "style":
                self.styles.append("".join(text))

    def handle_data(self, data):
        self.texts.append(data)
        if self._open:
            self._open[-1][2].append(data)


def read_page(page):
    reader = PageReader()
    reader.feed(page.decode("utf-8"))
    reader.close()
    return reader


def csp_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def test_login_page_places_every_value_and_its_csp_matches(start):
    start()
    _, body = login_page()
    page = read_page(dechunk(body))
    config = [json.loads(text) for attrs, text in page.scripts if attrs.get("type") == "application/json"]
    assert config == [{"issuer": SETTINGS["ORG_URL"], "clientID": SETTINGS["CLIENT_ID"],
                       "server": SETTINGS["KUBE_APISERVER"], "ca": SETTINGS["KUBE_CA"]}]
    copies = [value for tag, name, value in page.attrs if name == "data-copy"]
    assert copies == [SETTINGS["KUBE_APISERVER"], SETTINGS["ORG_URL"], SETTINGS["CLIENT_ID"]]
    assert ("a", "href", SETTINGS["ORG_URL"]) in page.attrs
    for key in ("KUBE_APISERVER", "ORG_URL", "CLIENT_ID", "KUBE_CA"):
        assert SETTINGS[key] in page.texts
    policy = [value for tag, name, value in page.attrs if name == "content" and "default-src" in (value or "")]
    assert len(policy) == 1
    executable = [text for attrs, text in page.scripts if "type" not in attrs]
    assert len(executable) == 1 and len(page.styles) == 1
    assert "script-src " + csp_hash(executable[0]) + ";" in policy[0]
    assert "style-src " + csp_hash(page.styles[0]) + ";" in policy[0]


HOSTILE = {
    "ORG_URL": "https://idp.example/?a=1&b=\"><script>alert(1)</script>'",
    "CLIENT_ID": "<b>client</b>\"'&</script><!--",
    "KUBE_APISERVER": "https://api.example:6443/\u2028</textarea><img src=x onerror=alert(1)>",
    "KUBE_CA": "</textarea><script>alert('ca')</script>\\\"",
}


def test_values_with_markup_are_escaped_for_each_context(start):
    start(env=HOSTILE)
    _, body = login_page()
    raw = dechunk(body)
    page = read_page(raw)
    # No value opened an element or ended one early: the same elements as with harmless values.
    assert "img" not in page.tags and "b" not in page.tags
    assert page.tags.count("script") == 2
    config = [json.loads(text) for attrs, text in page.scripts if attrs.get("type") == "application/json"]
    assert config == [{"issuer": HOSTILE["ORG_URL"], "clientID": HOSTILE["CLIENT_ID"],
                       "server": HOSTILE["KUBE_APISERVER"], "ca": HOSTILE["KUBE_CA"]}]
    copies = [value for tag, name, value in page.attrs if name == "data-copy"]
    assert copies == [HOSTILE["KUBE_APISERVER"], HOSTILE["ORG_URL"], HOSTILE["CLIENT_ID"]]
    for key in ("KUBE_APISERVER", "ORG_URL", "CLIENT_ID", "KUBE_CA"):
        assert HOSTILE[key] in page.texts, key
    # The URL context normalises the link instead of passing markup through.
    hrefs = [value for tag, name, value in page.attrs if tag == "a" and name == "href"]
    assert len(hrefs) == 1 and "<" not in hrefs[0] and '"' not in hrefs[0]
    for value in HOSTILE.values():
        assert value.encode() not in raw


def test_script_urls_are_neutralised_in_the_link(start):
    start(env={"ORG_URL": "javascript:alert(1)"})
    _, body = login_page()
    page = read_page(dechunk(body))
    assert [v for t, n, v in page.attrs if t == "a" and n == "href"] == ["#ZgatehouseZ"]


@pytest.mark.parametrize("mode", ["debug", "release"])
def test_client_secret_never_leaves_the_process(start, mode):
    server = start(mode=mode)
    seen = b""
    with connect() as sock:
        for target in (b"/authentication/login", b"/health", b"/nope", b"/health/"):
            head, body = get(sock, target)
            seen += head + body
    out = server.settle()
    secret = SETTINGS["CLIENT_SECRET"].encode()
    assert secret not in seen
    assert secret not in out
    assert secret not in server.stderr()


def test_single_blank_settings_reach_the_page_unchanged(start):
    start(env={"CLIENT_ID": " ", "KUBE_CA": " "})
    _, body = login_page()
    page = read_page(dechunk(body))
    config = [json.loads(text) for attrs, text in page.scripts if attrs.get("type") == "application/json"]
    assert config[0]["clientID"] == " " and config[0]["ca"] == " "
