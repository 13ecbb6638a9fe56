"""Loading the page templates: selection, definition rules, start-up failures, debug-mode reloads."""
import os
import re
import shutil

import pytest

from conftest import BIN, connect, read_response, strip_date

LOGIN = "authentication/login.tmpl"
# A login page that shows the template x.tmpl between brackets.
SHOW_X = {LOGIN: '{{define "authentication/login.tmpl"}}[{{template "x.tmpl"}}]{{end}}'}


def get(sock, target):
    sock.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    return read_response(sock)


def login_body():
    with connect() as sock:
        head, body = get(sock, b"/authentication/login")
    assert head.startswith(b"HTTP/1.1 200 OK\r\n"), head
    return body


def start_with_links(start, files, links, mode="release", listen=True):
    """Starts the service in a tree of files plus symbolic links {link path: link target}."""
    script = "".join(f"mkdir -p '{os.path.dirname(link) or '.'}' && ln -s '{target}' '{link}' && "
                     for link, target in links.items())
    return start(mode=mode, templates=files or False, binary="/bin/sh",
                 args=("-c", script + 'exec "$0"', BIN), listen=listen)


# Trees that load; the login page then shows which definition of x.tmpl stands.
LOADING = [
    ("later file wins", {"a/x.tmpl": "A", "b/x.tmpl": "B"}, "[B]"),
    ("empty later file never displaces", {"a/x.tmpl": "A", "b/x.tmpl": " \n\t{{/* note */}}\n"}, "[A]"),
    ("first-level name orders, not the full path", {"a/x.tmpl": "first", "a-b/x.tmpl": "second"}, "[second]"),
    ("second-level names sorted byte by byte", {"a/B.tmpl": '{{define "x.tmpl"}}B{{end}}',
                                                "a/a.tmpl": '{{define "x.tmpl"}}a{{end}}'}, "[a]"),
    ("define in a later file replaces", {"a/1.tmpl": '{{define "x.tmpl"}}one{{end}}',
                                         "b/2.tmpl": '{{define "x.tmpl"}}two{{end}}'}, "[two]"),
    ("files directly in templates are ignored", {"x.tmpl": "top", "a/x.tmpl": "A"}, "[A]"),
    ("an empty file is a template", {"a/x.tmpl": ""}, "[]"),
    ("hidden files are read", {"a/.x.tmpl": "hidden", "a/x.tmpl": "{{template \".x.tmpl\"}}"}, "[hidden]"),
    ("bytes are taken unchanged", {"a/x.tmpl": b"\xff\xfe<p>caf\xc3\xa9</p>"}, "[\udcff\udcfe<p>caf\xe9</p>]"),
]


@pytest.mark.parametrize("name,files,page", LOADING, ids=[c[0] for c in LOADING])
def test_page_template_set_building(start, name, files, page):
    start(templates={**SHOW_X, **files})
    assert login_body() == page.encode("utf-8", "surrogateescape")


def test_first_level_links_are_followed_and_dangling_ones_skipped(start):
    start_with_links(start, {**SHOW_X, "../elsewhere/x.tmpl": "linked"},
                     {"templates/l": "../elsewhere", "templates/zz": "/nonexistent/dir"})
    assert login_body() == b"[linked]"


def fatal_text(server):
    assert server.wait() == 2
    err = server.stderr()
    assert err.startswith(b"fatal: "), err
    return err.split(b"\n", 1)[0][len(b"fatal: "):]


NO_FILES = b"template: pattern matches no files: `templates/**/*`"

# Trees that stop start-up, with the fatal report's error text.
FAILING = [
    ("no templates directory", False, NO_FILES),
    ("files only", {"base.tmpl": "x", "other.tmpl": "y"}, NO_FILES),
    ("a second-level directory", {"a/b/c.tmpl": "x"}, b"read templates/a/b: is a directory"),
    ("parse error names file and line", {"a/ok.tmpl": "fine", "a/bad.tmpl": "a\n{{end}}"},
     b"template: bad.tmpl:2: unexpected {{end}}"),
    ("hidden file that does not parse", {"a/.x.tmpl.swp": "{{nosuch}}"},
     b'template: .x.tmpl.swp:1: function "nosuch" not defined'),
    ("two definitions in one file",
     {"a/x.tmpl": 'a\n{{define "x"}}1{{end}}\n{{define "x"}}2{{end}}'},
     b'template: x.tmpl:3: template: multiple definition of template "x"'),
]


@pytest.mark.parametrize("name,files,text", FAILING, ids=[c[0] for c in FAILING])
@pytest.mark.parametrize("mode", ["release", "debug"])
def test_templates_that_cannot_load_stop_start_up(start, mode, name, files, text):
    server = start(mode=mode, templates=files, listen=False)
    assert fatal_text(server) == text
    out = server.stdout()
    if mode == "release":
        assert out == b""
    else:
        assert b"Loaded HTML Templates" not in out and b"-->" not in out


def test_dangling_second_level_link_stops_start_up(start):
    server = start_with_links(start, {"a/ok.tmpl": "ok"}, {"templates/a/x.tmpl": "/nonexistent/file"},
                              listen=False)
    assert fatal_text(server) == b"open templates/a/x.tmpl: no such file or directory"


def test_an_earlier_read_failure_stops_before_later_files(start):
    server = start(templates={"a/b/c.tmpl": "x", "z/bad.tmpl": "{{end}}"}, listen=False)
    assert fatal_text(server) == b"read templates/a/b: is a directory"


@pytest.mark.parametrize("mode", ["release", "debug"])
def test_missing_login_template_fails_only_the_login_page(start, mode):
    start(mode=mode, templates={"a/x.tmpl": "no login here"})
    with connect() as sock:
        login = get(sock, b"/authentication/login")
        health = get(sock, b"/health")
    assert strip_date(b"".join(login)) == (b"HTTP/1.1 500 Internal Server Error\r\n"
                                           b"Content-Type: text/html; charset=utf-8\r\n"
                                           b"Date: <date>\r\n"
                                           b"Content-Length: 0\r\n\r\n")
    assert health[1] == b"healthy"


def test_a_login_page_without_output_is_an_empty_200(start):
    start(templates={LOGIN: define_login("{{if .nope}}never{{end}}")})
    with connect() as sock:
        head, body = get(sock, b"/authentication/login")
    assert strip_date(head) == (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                b"Date: <date>\r\nContent-Length: 0\r\n\r\n")
    assert body == b""


def test_the_page_data_holds_exactly_the_four_settings_in_key_order(start):
    start(templates={LOGIN: define_login("{{range $k, $v := .}}{{$k}}={{$v}};{{end}}")})
    assert login_body() == (b"clientID=test-client;kubeAPIServer=https://api.example.invalid:6443;"
                            b"kubeCA=LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t;orgURL=https://sign-in.example.invalid;")


def write(server, rel, text):
    path = os.path.join(server.workdir, "templates", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as fh:
        fh.write(text)


def define_login(text):
    return '{{define "authentication/login.tmpl"}}' + text + "{{end}}"


def test_debug_mode_reloads_at_every_render(start):
    server = start(mode="debug", templates={LOGIN: define_login("v1")})
    assert login_body() == b"v1"
    write(server, LOGIN, define_login("v2"))
    assert login_body() == b"v2"
    write(server, "other/extra.tmpl", "{{end}}")  # a file that no longer parses
    with connect() as sock:
        head, body = get(sock, b"/authentication/login")
    assert strip_date(head) == (b"HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\n"
                                b"Content-Length: 0\r\n\r\n")
    os.remove(os.path.join(server.workdir, "templates/other/extra.tmpl"))
    assert login_body() == b"v2"


def test_debug_mode_with_files_removed_fails_only_the_login_page(start):
    server = start(mode="debug", templates={LOGIN: define_login("v1")})
    shutil.rmtree(os.path.join(server.workdir, "templates"))
    with connect() as sock:
        login = get(sock, b"/authentication/login")
        health = get(sock, b"/health")
        again = get(sock, b"/authentication/login")
    no_content_type = (b"HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n")
    assert strip_date(b"".join(login)) == no_content_type
    assert strip_date(b"".join(again)) == no_content_type
    assert health[1] == b"healthy"
    assert server.proc.poll() is None


@pytest.mark.parametrize("mode", ["release", "test"])
def test_release_and_test_modes_keep_the_start_up_set(start, mode):
    server = start(mode=mode, templates={LOGIN: define_login("v1")})
    assert login_body() == b"v1"
    write(server, LOGIN, define_login("v2"))
    assert login_body() == b"v1"
    shutil.rmtree(os.path.join(server.workdir, "templates"))
    assert login_body() == b"v1"


CREATION_NOTES = re.compile(
    rb"\[GATEHOUSE-debug\] \[WARNING\] [^\n]*\n\n"
    rb"\[GATEHOUSE-debug\] \[WARNING\] Running in \"debug\" mode\. Switch to \"release\" mode in production\.\n"
    rb" - using env:\texport GATEHOUSE_MODE=release\n"
    rb" - using code:\t[^\n]+\n\n")


@pytest.mark.parametrize("env", [{}, {"GATEHOUSE_MODE": ""}])
def test_debug_start_up_output(start, env):
    server = start(mode=None, env=env, templates={LOGIN: "\n  " + define_login("x") + "\n\n"})
    out = server.stdout()
    notes = CREATION_NOTES.match(out)
    assert notes, out
    assert out[notes.end():] == (
        b"[GATEHOUSE-debug] Loaded HTML Templates (3): \n"
        b"\t- \n"
        b"\t- authentication/login.tmpl\n"
        b"\t- login.tmpl\n"
        b"\n"
        b"[GATEHOUSE-debug] GET    /health                   --> gatehouse::serveHealth (3 handlers)\n"
        b"[GATEHOUSE-debug] GET    /authentication/login     --> gatehouse::serveLoginPage (3 handlers)\n")


def test_debug_template_list_counts_every_name(start):
    server = start(mode="debug", templates={
        LOGIN: define_login("{{template \"part\"}}"),
        "parts/p.tmpl": '{{define "part"}}p{{end}}{{block "blk" .}}b{{end}}',
    })
    out = server.stdout()
    listing = re.search(rb"Loaded HTML Templates \((\d+)\): \n((?:\t- [^\n]*\n)*)\n", out)
    assert listing, out
    names = sorted(line[3:] for line in listing.group(2).decode().splitlines())
    assert names == ["", "authentication/login.tmpl", "blk", "login.tmpl", "p.tmpl", "part"]
    assert int(listing.group(1)) == 6


@pytest.mark.parametrize("mode", ["release", "test"])
def test_release_and_test_modes_print_nothing_at_start_up(start, mode):
    server = start(mode=mode)
    assert server.settle() == b""
