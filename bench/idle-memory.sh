#!/usr/bin/env bash
# Memory of idle keep-alive connections: opens many, each after one login-page render, and prints the growth per connection.
#
# Starts the release binary from the repository root in release mode with demo settings, on the
# loopback only, in a private network namespace where it may. The target is at most 1 KiB of
# resident memory per idle connection. Usage: bench/idle-memory.sh  (GATEHOUSE_BIN, IDLE_CONNECTIONS)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${IDLE_MEMORY_ISOLATED:-}" ]; then
  export IDLE_MEMORY_ISOLATED=1
  exec "$root/tests/wire/run-isolated" bash "${BASH_SOURCE[0]}" "$@"
fi
binary="${GATEHOUSE_BIN:-$root/build/release/gatehouse}"
[ -x "$binary" ] || { echo "idle-memory: no binary at $binary (build the release preset first)" >&2; exit 1; }
count="${IDLE_CONNECTIONS:-10000}"
ulimit -n "$(( count + 1000 ))" 2>/dev/null || ulimit -n "$(ulimit -Hn)"

cd "$root"
BINARY="$binary" COUNT="$count" python3 - <<'PY'
import os, socket, subprocess, time

env = dict(os.environ, GATEHOUSE_MODE="release", CLIENT_ID="bench-client", CLIENT_SECRET="bench-secret",
           ORG_URL="https://sign-in.example.invalid", KUBE_APISERVER="https://api.example.invalid:6443",
           KUBE_CA="bench-ca")
server = subprocess.Popen([os.environ["BINARY"]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
count = int(os.environ["COUNT"])
request = b"GET /authentication/login HTTP/1.1\r\nHost: bench\r\n\r\n"

def resident_kib():
    with open(f"/proc/{server.pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))

def one_answer(sock):
    """Reads one answer, framed by Content-Length or by chunks."""
    data = b""
    while True:
        part = sock.recv(65536)
        if not part:
            raise SystemExit("idle-memory: the server closed a connection")
        data += part
        head, found, body = data.partition(b"\r\n\r\n")
        if not found:
            continue
        if b"Transfer-Encoding: chunked" in head:
            if body.endswith(b"\r\n0\r\n\r\n"):
                return
            continue
        length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
        if len(body) >= length:
            return

try:
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", 8080)).close()
            break
        except OSError:
            time.sleep(0.05)
    warm = [socket.create_connection(("127.0.0.1", 8080)) for _ in range(64)]
    for sock in warm:
        sock.sendall(request)
        one_answer(sock)
    time.sleep(0.5)
    before = resident_kib()
    idle = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", 8080))
        sock.sendall(request)
        one_answer(sock)
        idle.append(sock)
    time.sleep(1.0)
    after = resident_kib()
    print(f"== {count} idle keep-alive connections, each after one login-page render")
    print(f"resident before {before} KiB, after {after} KiB: {(after - before) * 1024 / count:.0f} bytes per connection")
finally:
    server.kill()
PY
