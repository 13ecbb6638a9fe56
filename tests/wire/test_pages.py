"""The health check and the login page: exact heads, framing, escaping, and no client secret."""
import base64
import hashlib
import html.parser
import json
import os
import re
import shutil
import subprocess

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


# Runs the page's own script under node against a fake browser (DOM, location, storage) and a fake
# identity provider, through a sign-in and its callback, and reports what the page did.
BROWSER_HARNESS = r"""
"use strict";
const fs = require("fs");
const [scriptPath, configPath] = process.argv.slice(2);
const script = fs.readFileSync(scriptPath, "utf8");
const configText = fs.readFileSync(configPath, "utf8");
const config = JSON.parse(configText);
const ISSUER = config.issuer;
const DOC = {
  issuer: ISSUER,
  authorization_endpoint: "https://idp.example/authorize",
  token_endpoint: "https://idp.example/token",
  jwks_uri: "https://idp.example/keys",
  response_modes_supported: ["query", "fragment"],
  code_challenge_methods_supported: ["S256"],
  scopes_supported: ["openid", "email", "profile", "groups"],
};

function element(id) {
  return {
    id, textContent: "", hidden: false, disabled: false, className: "", attributes: {}, listeners: {},
    setAttribute(name, value) { this.attributes[name] = String(value); },
    getAttribute(name) { return this.attributes[name]; },
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); },
    click() { (this.listeners.click || []).forEach((fn) => fn()); },
    remove() {},
  };
}

function makePage(hash, search) {
  const elements = {};
  const page = { elements, assigned: null, replaced: null, fetches: [], tokenAnswer: null };
  const byId = (id) => (elements[id] = elements[id] || element(id));
  for (const id of ["signin", "result", "token-note"]) byId(id).hidden = true;
  byId("gh-config").textContent = configText;
  globalThis.document = {
    getElementById: byId,
    querySelectorAll: () => [],
    createElement: () => element(""),
    body: { appendChild() {} },
  };
  globalThis.location = {
    origin: "https://login.example", pathname: "/authentication/login", hash, search,
    assign(url) { page.assigned = url; },
  };
  globalThis.history = { replaceState(state, title, url) { page.replaced = url; location.hash = ""; location.search = ""; } };
  globalThis.window = { addEventListener() {} };
  globalThis.fetch = async (url, options) => {
    page.fetches.push({ url: String(url), options });
    if (String(url) === ISSUER.replace(/\/$/, "") + "/.well-known/openid-configuration") {
      return { ok: true, status: 200, json: async () => DOC };
    }
    if (String(url) === DOC.token_endpoint) return { ok: true, status: 200, json: async () => page.tokenAnswer };
    return { ok: false, status: 404, json: async () => ({}) };
  };
  return page;
}

const storage = new Map();
globalThis.sessionStorage = {
  getItem: (k) => (storage.has(k) ? storage.get(k) : null),
  setItem: (k, v) => storage.set(k, String(v)),
  removeItem: (k) => storage.delete(k),
};
Object.defineProperty(globalThis, "navigator", { value: { clipboard: { writeText: async () => {} } }, configurable: true });

const until = async (test) => { for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 5)); };
const b64url = (text) => Buffer.from(text).toString("base64url");
const idToken = (claims) => b64url(JSON.stringify({ alg: "RS256" })) + "." + b64url(JSON.stringify(claims)) + ".sig";

async function callback(hash, claims) {
  const page = makePage(hash, "");
  const pending = JSON.parse(storage.get("gatehouse.sign-in") || "null");
  page.tokenAnswer = { id_token: idToken(claims(pending)), token_type: "Bearer" };
  eval(script);
  await until(() => page.elements.status.textContent && !page.elements.status.textContent.startsWith("Finishing"));
  return page;
}

(async () => {
  const result = {};
  const start = makePage("", "");
  eval(script);
  result.signinShown = !start.elements.signin.hidden;
  start.elements.signin.click();
  await until(() => start.assigned);
  result.authorize = start.assigned;
  result.pending = JSON.parse(storage.get("gatehouse.sign-in"));
  const now = Math.floor(Date.now() / 1000);
  const good = (p) => ({ iss: ISSUER, aud: config.clientID, exp: now + 3600, iat: now, nonce: p.nonce,
                         email: "alice@example.com", name: "Alice", groups: ["dev", "ops"] });
  const params = new URL(start.assigned).searchParams;
  const back = await callback("#code=the-code&state=" + params.get("state") + "&iss=" + encodeURIComponent(ISSUER), good);
  result.replaced = back.replaced;
  result.storageAfter = storage.get("gatehouse.sign-in") || null;
  result.tokenRequest = back.fetches.filter((f) => f.url === DOC.token_endpoint).map((f) => String(f.options.body));
  result.status = back.elements.status.textContent;
  result.who = back.elements.who.textContent;
  result.execConfig = back.elements.kubeconfig.textContent;
  back.elements["tab-token"].click();
  result.tokenConfig = back.elements.kubeconfig.textContent;
  result.mergeSh = back.elements["merge-sh"].textContent;

  const failures = {};
  async function failing(name, hash, claims) {
    storage.set("gatehouse.sign-in", JSON.stringify({ ...result.pending, created: Date.now() }));
    const page = await callback(hash, claims);
    failures[name] = { status: page.elements.status.textContent, error: page.elements.status.className === "error",
                       tokenFetched: page.fetches.some((f) => f.url === DOC.token_endpoint),
                       kubeconfig: (page.elements.kubeconfig || {}).textContent || "" };
  }
  const state = result.pending.state;
  await failing("wrong state", "#code=c&state=forged", good);
  await failing("wrong issuer in answer", "#code=c&state=" + state + "&iss=https%3A%2F%2Fevil.example", good);
  await failing("provider error", "#error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E&state=" + state, good);
  await failing("nonce mismatch", "#code=c&state=" + state, (p) => ({ ...good(p), nonce: "other" }));
  await failing("wrong audience", "#code=c&state=" + state, (p) => ({ ...good(p), aud: "someone-else" }));
  await failing("expired", "#code=c&state=" + state, (p) => ({ ...good(p), exp: now - 3600 }));
  await failing("other issuer in token", "#code=c&state=" + state, (p) => ({ ...good(p), iss: "https://evil.example" }));
  result.failures = failures;
  process.stdout.write(JSON.stringify(result));
})().catch((e) => { process.stdout.write(JSON.stringify({ crashed: String(e && e.stack || e) })); });
"""


def b64url_sha256(text):
    return base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node to run the page's script")
def test_page_script_signs_in_with_pkce_state_and_nonce(start, tmp_path):
    start()
    _, body = login_page()
    page = read_page(dechunk(body))
    (tmp_path / "script.js").write_text([text for attrs, text in page.scripts if "type" not in attrs][0])
    (tmp_path / "config.json").write_text([text for attrs, text in page.scripts if "type" in attrs][0])
    (tmp_path / "harness.js").write_text(BROWSER_HARNESS)
    run = subprocess.run(["node", "harness.js", "script.js", "config.json"], cwd=tmp_path,
                         capture_output=True, timeout=60, check=True)
    result = json.loads(run.stdout)
    assert "crashed" not in result, result.get("crashed")
    assert result["signinShown"]
    query = dict(re.findall(r"[?&]([^=]+)=([^&]*)", result["authorize"]))
    pending = result["pending"]
    assert result["authorize"].startswith("https://idp.example/authorize?")
    assert {k: query[k] for k in ("response_type", "client_id", "redirect_uri", "scope", "code_challenge_method",
                                  "response_mode")} == {
        "response_type": "code", "client_id": "test-client",
        "redirect_uri": "https%3A%2F%2Flogin.example%2Fauthentication%2Flogin",
        "scope": "openid+email+profile+groups", "code_challenge_method": "S256", "response_mode": "fragment"}
    assert query["state"] == pending["state"] and query["nonce"] == pending["nonce"]
    assert len(pending["verifier"]) == 43 and re.fullmatch(r"[A-Za-z0-9_-]+", pending["verifier"])
    assert query["code_challenge"] == b64url_sha256(pending["verifier"])
    assert len({pending["state"], pending["nonce"], pending["verifier"]}) == 3
    # The callback: the code leaves the address bar, the pending entry is single-use, no secret.
    assert result["replaced"] == "/authentication/login"
    assert result["storageAfter"] is None
    assert result["tokenRequest"] == [
        "grant_type=authorization_code&code=the-code"
        "&redirect_uri=https%3A%2F%2Flogin.example%2Fauthentication%2Flogin"
        "&client_id=test-client&code_verifier=" + pending["verifier"]]
    assert result["status"] == "Signed in."
    assert result["who"] == "Alice (alice@example.com)"
    exec_config = result["execConfig"]
    assert '    server: "https://api.example.invalid:6443"\n' in exec_config
    assert '    certificate-authority-data: "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t"\n' in exec_config
    assert '"--oidc-issuer-url=https://sign-in.example.invalid", "--oidc-client-id=test-client"' in exec_config
    assert "token:" not in exec_config and '- name: "alice@example.com@api"' in exec_config
    assert '    token: "ey' in result["tokenConfig"]
    assert "test-secret" not in json.dumps(result)
    # Every answer that does not belong to this sign-in is refused before a kubeconfig is made;
    # those refused on the answer itself never reach the token endpoint.
    failures = result["failures"]
    for name, outcome in failures.items():
        assert outcome["error"] and outcome["kubeconfig"] == "", name
    assert not failures["wrong state"]["tokenFetched"]
    assert not failures["wrong issuer in answer"]["tokenFetched"]
    assert not failures["provider error"]["tokenFetched"]
    assert failures["provider error"]["status"] == "The identity provider refused the sign-in: access_denied (<b>no</b>)."
