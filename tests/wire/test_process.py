"""The service as an operator sees the process: settings, run modes, start-up output, exit statuses,
signals, broken output streams and the listener."""
import os
import signal
import socket
import sys
import time

import pytest

from conftest import BIN, BUILD, SETTINGS, connect, exchange

SPAWN_ENV = os.path.join(BUILD, "spawn_env")
NAMES = ["CLIENT_ID", "CLIENT_SECRET", "ORG_URL", "KUBE_APISERVER", "KUBE_CA"]

FIRST_NOTE = (b"[GATEHOUSE-debug] [WARNING] Creating an Engine instance with the Logger and Recovery "
              b"middleware already attached.\n\n")
SECOND_NOTE = (b"[GATEHOUSE-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
               b" - using env:\texport GATEHOUSE_MODE=release\n"
               b" - using code:\tgatehouse::web::setMode(gatehouse::web::RunMode::Release)\n\n")


def finished(server, timeout=10.0):
    """Waits for the process to end; returns (exit status or -signal, stdout, stderr)."""
    status = server.wait(timeout)
    return status, server.stdout(), server.stderr()


def health(host="127.0.0.1"):
    """One request over a fresh connection; the answer's status line, or b"" when none came."""
    answer = exchange(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", host=host)
    return answer.split(b"\r\n", 1)[0]


def without(*names):
    return {name: None for name in names}


def ignoring(*signals):
    """A start(binary=..., args=...) pair that runs the service with the given signals ignored, as
    nohup or a shell's background job leaves them: an ignored disposition survives exec."""
    names = " ".join(signal.Signals(s).name[3:] for s in signals)
    return {"binary": "/bin/sh", "args": ("-c", f"trap '' {names}; exec \"$0\"", BIN)}


def spawn_with(entries):
    """A start(binary=..., args=...) pair that gives the service exactly these environment entries."""
    return {"binary": SPAWN_ENV, "args": (BIN, *entries)}


def base_entries(**changes):
    entries = [f"{name}={value}" for name, value in SETTINGS.items() if name not in changes]
    return ["PATH=/usr/bin:/bin", "TZ=UTC", "GATEHOUSE_MODE=release", *entries]


# ---- settings -------------------------------------------------------------------------------------

@pytest.mark.parametrize("missing", NAMES)
@pytest.mark.parametrize("absent", [True, False], ids=["absent", "empty"])
def test_missing_setting_writes_its_message_alone_and_exits_1(start, missing, absent):
    for mode in (None, "debug", "release"):  # debug included: no creation note comes before it
        server = start(env={missing: None if absent else ""}, mode=mode, listen=False)
        status, out, err = finished(server)
        assert (status, out, err) == (1, f"Missing env {missing}".encode(), b""), mode


@pytest.mark.parametrize("missing, reported", [
    (NAMES,                                    "CLIENT_ID"),
    (["CLIENT_SECRET", "KUBE_CA"],             "CLIENT_SECRET"),
    (["ORG_URL", "KUBE_APISERVER", "KUBE_CA"], "ORG_URL"),
    (["KUBE_APISERVER", "KUBE_CA"],            "KUBE_APISERVER"),
    (["KUBE_CA", "CLIENT_SECRET"],             "CLIENT_SECRET"),  # the reading order counts, not the list's
])
def test_only_the_first_missing_setting_in_reading_order_is_reported(start, missing, reported):
    status, out, err = finished(start(env=without(*missing), listen=False))
    assert (status, out, err) == (1, f"Missing env {reported}".encode(), b"")


def test_lower_case_names_do_not_count(start):
    env = {**without("CLIENT_ID"), "client_id": "x", "Client_Id": "y"}
    status, out, _ = finished(start(env=env, listen=False))
    assert (status, out) == (1, b"Missing env CLIENT_ID")


@pytest.mark.parametrize("value", [" ", "a=b", "=", "x==", "\n", "\t lead and trail \t"])
def test_any_non_empty_value_passes(start, value):
    for name in NAMES:
        server = start(env={name: value})
        assert server.proc.poll() is None
        server.stop()


@pytest.mark.parametrize("entries, outcome", [
    # The first entry of a name counts, whatever follows it.
    (["CLIENT_ID=", "CLIENT_ID=later"],       "Missing env CLIENT_ID"),
    (["CLIENT_ID=first", "CLIENT_ID="],       None),
    (["KUBE_CA=", "KUBE_CA=x", "KUBE_CA=y"],  "Missing env KUBE_CA"),
    # An entry without "=" defines nothing: neither a value nor an empty one.
    (["CLIENT_ID"],                           "Missing env CLIENT_ID"),
    (["CLIENT_ID", "CLIENT_ID=x"],            None),
    # A longer name that starts with the setting's name is another variable.
    (["CLIENT_IDX=x"],                        "Missing env CLIENT_ID"),
])
def test_raw_environment_entries(start, entries, outcome):
    name = next(name for name in NAMES if entries[0].startswith(name))
    spawn = spawn_with(base_entries(**{name: None}) + entries)
    if outcome is None:
        server = start(**spawn)
        assert server.proc.poll() is None
        return
    status, out, err = finished(start(**spawn, listen=False))
    assert (status, out, err) == (1, outcome.encode(), b"")


def test_values_reach_the_page_unchanged(start):
    server = start(env={"CLIENT_ID": "a=b=", "KUBE_APISERVER": " "})
    answer = exchange(b"GET /authentication/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer[:200]
    assert b"<code>a=b=</code>" in answer
    assert b"<code> </code>" in answer
    assert SETTINGS["CLIENT_SECRET"].encode() not in answer + server.stdout() + server.stderr()


# ---- run modes ------------------------------------------------------------------------------------

UNKNOWN_MODES = ["Debug", "RELEASE", "Release", "release ", " test", "production", "debug\n", "rel\tease"]


@pytest.mark.parametrize("mode", UNKNOWN_MODES)
def test_unknown_mode_ends_start_up_with_the_fatal_report(start, mode):
    status, out, err = finished(start(mode=mode, listen=False))
    assert status == 2
    assert out == b""
    first = f"fatal: gatehouse mode unknown: {mode} (available mode: debug release test)\n\n".encode()
    assert err.startswith(first), err
    trace = err[len(first):]
    assert trace.endswith(b"\n") and b"\n\t" in trace  # at least one frame: function, then its location


@pytest.mark.parametrize("mode", ["production", "Debug"])
def test_unknown_mode_wins_over_a_missing_setting(start, mode):
    status, out, err = finished(start(mode=mode, settings=False, listen=False))
    assert (status, out) == (2, b"")
    assert err.startswith(f"fatal: gatehouse mode unknown: {mode} (".encode())


@pytest.mark.parametrize("mode", [None, ""], ids=["unset", "empty"])
def test_debug_mode_start_up_begins_with_the_two_creation_notes(start, mode):
    # The template list and route lines that follow belong to the pages' own tests.
    server = start(mode=mode)
    assert server.stdout().startswith(FIRST_NOTE + SECOND_NOTE)
    assert server.stderr() == b""


@pytest.mark.parametrize("mode", ["release", "test"])
def test_release_and_test_mode_start_silently(start, mode):
    server = start(mode=mode)
    health()
    server.settle(lambda: server.stdout() != b"")
    assert b"GATEHOUSE-debug" not in server.stdout()
    assert server.stderr() == b""


def test_command_line_arguments_change_nothing(start):
    server = start(args=("--help", "-v", "release", "CLIENT_ID="))
    assert (server.stdout(), server.stderr()) == (b"", b"")
    status, out, _ = finished(start(args=("--mode=release",), env=without("ORG_URL"), listen=False))
    assert (status, out) == (1, b"Missing env ORG_URL")


# ---- the listener ---------------------------------------------------------------------------------

@pytest.fixture
def port_taken():
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("0.0.0.0", 8080))
    holder.listen()
    yield
    holder.close()


@pytest.mark.parametrize("mode", ["release", None])
def test_port_in_use_reports_the_listener_error_and_exits_1(start, port_taken, mode):
    status, out, err = finished(start(mode=mode, listen=False))
    assert status == 1
    assert err == b"listen tcp 0.0.0.0:8080: bind: address already in use\n"
    if mode == "release":
        assert out == b""
    else:
        assert out.startswith(FIRST_NOTE + SECOND_NOTE)


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_one_listener_takes_ipv4_and_ipv6_clients(start, host):
    start()
    assert health(host).startswith(b"HTTP/1.1 ")


# ---- signals --------------------------------------------------------------------------------------

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_ending_signals_end_the_process_silently(start, sig):
    server = start()
    sock = connect()
    sock.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")  # a request in flight, head unfinished
    time.sleep(0.05)
    server.proc.send_signal(sig)
    status, out, err = finished(server)
    assert (status, out, err) == (-sig, b"", b"")
    try:
        assert sock.recv(100) == b""  # closed without a reply
    except ConnectionResetError:
        pass
    sock.close()


def test_inherited_ignored_hangup_and_interrupt_stay_ignored(start):
    server = start(**ignoring(signal.SIGHUP, signal.SIGINT, signal.SIGTERM))
    for sig in (signal.SIGHUP, signal.SIGINT):
        server.proc.send_signal(sig)
    assert health().startswith(b"HTTP/1.1 ")  # still serving
    server.proc.send_signal(signal.SIGTERM)  # ignored at start too, but termination always ends it
    assert finished(server)[0] == -signal.SIGTERM


def blocking(*signals):
    """A start(binary=..., args=...) pair that runs the service with the given signals blocked; a
    blocked signal mask, unlike a handler, survives exec."""
    numbers = ", ".join(str(int(s)) for s in signals)
    code = (f"import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, [{numbers}]); "
            "os.execv(sys.argv[1], sys.argv[1:2])")
    return {"binary": sys.executable, "args": ("-c", code, BIN)}


@pytest.mark.parametrize("sig, status", [(signal.SIGTERM, -signal.SIGTERM), (signal.SIGINT, -signal.SIGINT),
                                         (signal.SIGHUP, -signal.SIGHUP), (signal.SIGQUIT, 2)])
def test_signals_blocked_at_start_still_act(start, sig, status):
    server = start(**blocking(signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT))
    server.proc.send_signal(sig)
    assert finished(server)[0] == status


@pytest.mark.parametrize("sig", [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                                 signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGIO,
                                 signal.SIGPWR, signal.SIGPIPE])
def test_other_signals_are_ignored(start, sig):
    server = start()
    server.proc.send_signal(sig)
    assert health().startswith(b"HTTP/1.1 ")  # still serving
    assert server.proc.poll() is None


@pytest.mark.parametrize("sig", [signal.SIGQUIT, signal.SIGABRT])
def test_quit_and_abort_dump_every_thread_then_exit_2(start, sig):
    server = start()
    held = connect()  # a connection being served, so that worker threads have something to show
    health()
    server.proc.send_signal(sig)
    status, out, err = finished(server)
    held.close()
    assert status == 2
    name = signal.Signals(sig).name.encode()
    assert err.startswith(name + b": "), err[:200]
    threads = [line for line in err.split(b"\n") if line.startswith(b"thread ")]
    assert len(threads) >= 2, err  # the main thread and at least one worker
    assert b"(received the signal):" in threads[0]
    assert b"\nmain\n" in err  # the main thread's stack reaches main


# ---- broken output streams ------------------------------------------------------------------------

@pytest.fixture
def closed_pipe():
    """The writing end of a pipe whose reader is already gone."""
    reader, writer = os.pipe()
    os.close(reader)
    yield writer
    os.close(writer)


@pytest.mark.parametrize("wrapper", [{}, ignoring(signal.SIGPIPE)], ids=["default", "inherited-ignored"])
def test_missing_setting_to_a_closed_stdout_dies_by_sigpipe(start, closed_pipe, wrapper):
    server = start(env=without("CLIENT_ID"), stdout=closed_pipe, listen=False, **wrapper)
    assert server.wait(10) == -signal.SIGPIPE
    assert server.stderr() == b""


def test_debug_mode_dies_at_the_first_creation_note_before_listening(start, closed_pipe):
    server = start(mode="debug", stdout=closed_pipe, listen=False, **ignoring(signal.SIGPIPE))
    assert server.wait(10) == -signal.SIGPIPE
    with pytest.raises(OSError):
        connect()  # it never listened


@pytest.mark.parametrize("mode", ["release", "test"])
def test_release_mode_listens_and_dies_at_the_first_access_log_record(start, closed_pipe, mode):
    server = start(mode=mode, stdout=closed_pipe, **ignoring(signal.SIGPIPE))
    health()
    assert server.wait(10) == -signal.SIGPIPE
    assert server.stderr() == b""


def stderr_broken(ignore_sigpipe=True):
    """A start(binary=..., args=...) pair that runs the service with standard error the writing end of
    a pipe whose reader is gone, and SIGPIPE ignored as a supervisor may leave it."""
    code = ("import os, signal, sys; reader, writer = os.pipe(); os.close(reader); os.dup2(writer, 2); "
            f"signal.signal(signal.SIGPIPE, signal.{'SIG_IGN' if ignore_sigpipe else 'SIG_DFL'}); "
            "os.execv(sys.argv[1], sys.argv[1:2])")
    return {"binary": sys.executable, "args": ("-c", code, BIN)}


FAILING_PAGE = {"authentication/login.tmpl": '{{define "authentication/login.tmpl"}}{{len 3}}{{end}}'}


@pytest.mark.parametrize("ignore_sigpipe", [False, True], ids=["default", "inherited-ignored"])
@pytest.mark.parametrize("case", ["fatal report", "template fatal report", "failure report", "server diagnostic"])
def test_first_record_on_a_closed_stderr_dies_by_sigpipe(start, case, ignore_sigpipe):
    wrapper = stderr_broken(ignore_sigpipe)
    if case == "fatal report":
        server = start(mode="production", listen=False, **wrapper)
    elif case == "template fatal report":
        server = start(templates=False, listen=False, **wrapper)
    else:
        server = start(templates=FAILING_PAGE if case == "failure report" else None, **wrapper)
        target = b"/authentication/login" if case == "failure report" else b"/health?a;b"
        exchange(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert server.wait(10) == -signal.SIGPIPE
