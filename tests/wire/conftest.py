"""Starts the real gatehouse binary for wire tests and talks to it over real sockets.

Each test file runs in a network namespace of its own (see run-isolated), so port 8080 is free.
"""
import os
import shutil
import signal
import socket
import subprocess
import time

import pytest

BIN = os.environ.get("GATEHOUSE_BIN", os.path.join(os.path.dirname(__file__), "../../build/release/gatehouse"))
BUILD = os.environ.get("GATEHOUSE_BUILD", os.path.dirname(BIN))
SOURCE = os.environ.get("GATEHOUSE_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))
PORT = 8080

SETTINGS = {
    "CLIENT_ID": "test-client",
    "CLIENT_SECRET": "test-secret-never-shown",
    "ORG_URL": "https://sign-in.example.invalid",
    "KUBE_APISERVER": "https://api.example.invalid:6443",
    "KUBE_CA": "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t",
}


def write_tree(root, files):
    """Writes {relative path: text or bytes} under root."""
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as fh:
            fh.write(content)


class Server:
    """One run of a server binary with captured stdout and stderr (files, read at any time)."""

    def __init__(self, workdir, argv, env, stdout=None):
        self.workdir = workdir
        self.out_path = os.path.join(workdir, "stdout.log")
        self.err_path = os.path.join(workdir, "stderr.log")
        out = stdout if stdout is not None else open(self.out_path, "wb")
        err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=err)
        if stdout is None:
            out.close()
        err.close()

    def stdout(self):
        with open(self.out_path, "rb") as fh:
            return fh.read()

    def stderr(self):
        with open(self.err_path, "rb") as fh:
            return fh.read()

    def wait_listening(self, timeout=10.0, host="127.0.0.1"):
        """Waits until the port accepts; fails the test if the process exits first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"server exited with {self.proc.returncode}: {self.stderr()!r}")
            try:
                socket.create_connection((host, PORT), timeout=0.5).close()
                return self
            except OSError:
                time.sleep(0.01)
        raise AssertionError("server did not listen in time")

    def wait(self, timeout=10.0):
        return self.proc.wait(timeout=timeout)

    def settle(self, predicate=None, timeout=5.0):
        """Waits until predicate() holds (or briefly, for output to arrive); returns stdout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate is None or predicate():
                break
            time.sleep(0.01)
        if predicate is None:
            time.sleep(0.1)
        return self.stdout()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()


@pytest.fixture(scope="session", autouse=True)
def _port_to_ourselves():
    """Test files that share a network namespace (ctest runs several at once; run-isolated gives
    each its own where it may) take turns on port 8080: the lock is per namespace."""
    import fcntl
    import tempfile
    namespace = os.readlink("/proc/self/ns/net").strip("net:[]")
    path = os.path.join(tempfile.gettempdir(), f"gatehouse-wire-8080-net{namespace}.lock")
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@pytest.fixture
def start(tmp_path):
    """start(env=..., mode=..., templates=..., binary=...) -> Server, stopped after the test.

    templates: None copies the repository's templates/; a dict writes that tree instead;
    False leaves the working directory without templates.
    """
    servers = []

    def _start(env=None, mode="release", templates=None, binary=None, args=(), stdout=None,
               settings=True, listen=True):
        workdir = tmp_path / f"run{len(servers)}"
        workdir.mkdir()
        if templates is None:
            shutil.copytree(os.path.join(SOURCE, "templates"), workdir / "templates")
        elif templates:
            write_tree(str(workdir), {os.path.join("templates", k): v for k, v in templates.items()})
        full = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb", "TZ": "UTC"}
        if settings:
            full.update(SETTINGS)
        if mode is not None:
            full["GATEHOUSE_MODE"] = mode
        full.update(env or {})
        full = {k: v for k, v in full.items() if v is not None}
        argv = [binary or BIN, *args]
        server = Server(str(workdir), argv, full, stdout=stdout)
        servers.append(server)
        if listen:
            server.wait_listening()
        return server

    yield _start
    for server in servers:
        server.stop()


def exchange(data, host="127.0.0.1", timeout=5.0, shut=True):
    """Sends raw bytes, half-closes unless shut is False, and returns every byte until the server closes."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect((host, PORT))
        sock.sendall(data)
        if shut:
            sock.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            try:
                chunk = sock.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


def connect(host="127.0.0.1", timeout=5.0):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.connect((host, PORT))
    return sock


def read_response(sock):
    """Reads one answer framed by Content-Length or chunked coding; returns (head bytes, body bytes)."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed inside the head: {buf!r}")
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip()
    if b"content-length" in fields:
        length = int(fields[b"content-length"])
        while len(rest) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        return head + b"\r\n\r\n", rest[:length]
    if fields.get(b"transfer-encoding", b"").lower() == b"chunked":
        while not rest.endswith(b"0\r\n\r\n"):
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        return head + b"\r\n\r\n", rest
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n", rest


def strip_date(data):
    """Replaces the Date field's value so that exact heads can be compared."""
    import re
    return re.sub(rb"Date: [A-Za-z]{3}, \d\d [A-Za-z]{3} \d{4} \d\d:\d\d:\d\d GMT\r\n", b"Date: <date>\r\n", data)
