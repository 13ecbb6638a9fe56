#!/usr/bin/env bash
# Load test: GET /health with keep-alive at 64 and 512 connections (wrk), printing requests/s and latency percentiles.
#
# Starts the release binary from the repository root in release mode with demo settings, on the
# loopback only. Where it may, it runs in a private network namespace, so port 8080 is free.
# Usage: bench/wrk-health.sh   (GATEHOUSE_BIN, BENCH_SECONDS and BENCH_THREADS may be set)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${WRK_HEALTH_ISOLATED:-}" ]; then
  export WRK_HEALTH_ISOLATED=1
  exec "$root/tests/wire/run-isolated" bash "${BASH_SOURCE[0]}" "$@"
fi

binary="${GATEHOUSE_BIN:-$root/build/release/gatehouse}"
seconds="${BENCH_SECONDS:-10}"
threads="${BENCH_THREADS:-4}"
url="http://127.0.0.1:8080/health"

command -v wrk >/dev/null || { echo "wrk-health: wrk is not installed (apt-get install wrk)" >&2; exit 1; }
[ -x "$binary" ] || { echo "wrk-health: no binary at $binary (build the release preset first)" >&2; exit 1; }

cd "$root"
GATEHOUSE_MODE=release CLIENT_ID=bench-client CLIENT_SECRET=bench-secret \
  ORG_URL=https://sign-in.example.invalid KUBE_APISERVER=https://api.example.invalid:6443 \
  KUBE_CA=bench-ca "$binary" >/dev/null 2>/tmp/wrk-health.$$.err &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f /tmp/wrk-health.$$.err' EXIT

for _ in $(seq 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then break; fi
  kill -0 "$server" 2>/dev/null || { echo "wrk-health: server exited: $(cat /tmp/wrk-health.$$.err)" >&2; exit 1; }
  sleep 0.05
done

for connections in 64 512; do
  echo "== GET /health, keep-alive, $connections connections, $threads threads, ${seconds}s"
  wrk --latency -t "$threads" -c "$connections" -d "${seconds}s" "$url" |
    grep -E '^ +(Latency|50%|75%|90%|99%) |Requests/sec|Transfer/sec|requests in|Socket errors|Non-2xx'
done
