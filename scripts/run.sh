#!/usr/bin/env bash
# Installs what building and running need, builds the program and runs it against the
# built-in demo server, as a separate identity: the profile "demo" (its own application
# id, so it runs beside your own monitor, and its own secret-store entry, which the demo
# never needs) with its settings, cache and recordings under build-run/demo/. Nothing of
# your own set-up is read or written. Extra arguments go to the program
# (bash scripts/run.sh --record).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh --run
bash scripts/npm-install.sh --run

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRANE_BUILD_TESTS=OFF \
  -DOSTRANE_BUILD_BENCH=OFF -DOSTRANE_AUTOMATION=OFF
cmake --build build-run -j2 --target ostrane-gui

demo_home="${OSTRANE_DEMO_HOME:-$root/build-run/demo}"
export OSTRANE_PROFILE=demo
export XDG_CONFIG_HOME="$demo_home/config" XDG_DATA_HOME="$demo_home/data" \
  XDG_CACHE_HOME="$demo_home/cache"
settings="$XDG_CONFIG_HOME/ostrane-gui-demo/settings.json"
mkdir -p "$(dirname "$settings")" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

server_pid=
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

# The demo server's control routes stay off (no --control): nothing else on the machine
# can steer it or read what the monitor sent it.
port_file=$(mktemp)
node test-server/server.mjs --demo --port 0 >"$port_file" 2>"$root/build-run/demo-server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  port=$(sed -n 's/^LISTENING .* \([0-9]*\)$/\1/p' "$port_file" | head -n1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
rm -f "$port_file"
[[ -n "${port:-}" ]] || { echo "demo server did not start (build-run/demo-server.log)" >&2; exit 1; }
if [[ ! -f "$settings" ]]; then
  printf '{\n  "min_tier": "C",\n  "max_alerts": 1000,\n  "audio_alerts": true,\n  "api_url": "http://127.0.0.1:%s"\n}' "$port" >"$settings"
else
  # The demo server takes a new port each run; point the demo settings at it.
  node -e 'const f=process.argv[1];const s=JSON.parse(require("fs").readFileSync(f,"utf8"));s.api_url="http://127.0.0.1:"+process.argv[2];require("fs").writeFileSync(f,JSON.stringify(s,null,2))' "$settings" "$port"
fi
echo "Demo alert server on 127.0.0.1:$port (log: build-run/demo-server.log)"

./build-run/ostrane-gui/src/app/ostrane-gui "$@"
