#!/usr/bin/env bash
# The alert feed's long run over QUIC and over WebSocket, one after the other against
# one alert-server double: resident memory every 20,000 messages, growth per message
# and message rate for each transport. Prints figures; judges nothing.
#
#   bench/quic_vs_ws.sh [BUILD_DIR] [MESSAGES]     (default: build, 200000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
messages="${2:-200000}"
bench="$build/bench/quic_long_run_bench"
[[ -x "$bench" ]] || { echo "build the target quic_long_run_bench first ($bench)" >&2; exit 2; }

certs="$build/quic-bench-certs"
bash "$root/test-server/make-certs.sh" "$certs"

out="$(mktemp)"
node "$root/test-server/server.mjs" --port 0 --quic-port 0 --quiet --history-hours 0 \
  --quic-cert "$certs/server.pem" --quic-key "$certs/server.key" >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q '^QUIC ' "$out" && break
  sleep 0.1
done
http_port="$(sed -n 's/^LISTENING .* \([0-9]*\)$/\1/p' "$out")"
quic_port="$(sed -n 's/^QUIC .* \([0-9]*\)$/\1/p' "$out")"
[[ -n "$http_port" && -n "$quic_port" ]] || { echo "the alert-server double did not start" >&2; exit 1; }

"$bench" --mode quic --url "quic://127.0.0.1:$quic_port" --ca "$certs/ca.pem" \
  --control "127.0.0.1:$http_port" --messages "$messages"
echo
"$bench" --mode ws --url "ws://127.0.0.1:$http_port/api/ws/alerts" \
  --control "127.0.0.1:$http_port" --messages "$messages"
# CPU per alert of the core (WebSocket and QUIC) beside a plain Node client, when built.
if [[ -x "$build/bench/ws_feed_bench" ]]; then
  echo
  OSTRANE_SOURCE_DIR="$root" "$build/bench/ws_feed_bench" 20000 3 5000 2>/dev/null
fi
