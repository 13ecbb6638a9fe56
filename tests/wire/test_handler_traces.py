"""The call stack reported for a failure that escapes a handler starts where it was raised."""
import os
import re

import pytest

from conftest import BUILD, connect

TEST_SERVER = os.path.join(BUILD, "http_test_server")
# The handler's function, then its location; an optimised build may have moved the raising code
# into a clone of the function (and merged raising statements, so the line is not checked).
RAISER = (rb"\(anonymous namespace\)::TestHandler::serve\(gatehouse::http::Request const&, "
          rb"gatehouse::http::ResponseWriter&\)( \[clone [^\]]+\])?")
RAISER_LOCATION = rb"\t\S*/tests/support/http_test_server\.cpp:\d+"


@pytest.fixture
def server(start):
    return start(binary=TEST_SERVER, settings=False, templates=False)


# A library exception carries no stack, so its trace is the one recorded at the throw; our own
# failure captures its stack when it is made.
@pytest.mark.parametrize("path", [b"/throw", b"/fail", b"/throw-after-write"])
def test_trace_starts_at_the_raising_function(server, path):
    sock = connect()
    sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    while sock.recv(65536):
        pass
    sock.close()
    server.settle(lambda: server.stderr().count(b"\n") >= 3)
    lines = server.stderr().split(b"\n")
    assert b"http: failure serving " in lines[0], lines[0]
    assert re.fullmatch(RAISER, lines[1]), lines[1]
    assert re.fullmatch(RAISER_LOCATION, lines[2]), lines[2]
    # The connection's own frames follow the raiser, not precede it.
    assert lines[3].startswith(b"gatehouse::http::Connection::"), lines[3]
