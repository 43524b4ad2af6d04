#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it against the built-in demo
# server. Its settings live in a separate configuration directory, so the user's own
# settings are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
bash scripts/npm-install.sh

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRANE_BUILD_TESTS=OFF \
  -DOSTRANE_BUILD_BENCH=OFF -DOSTRANE_AUTOMATION=OFF
cmake --build build-run -j2 --target ostrane-gui

config_home="${OSTRANE_DEMO_CONFIG:-$root/build-run/demo-config}"
mkdir -p "$config_home/ostrane-gui"

server_pid=
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [[ -f test-server/server.mjs ]]; then
  port_file=$(mktemp)
  node test-server/server.mjs --demo --port 0 >"$port_file" 2>"$root/build-run/demo-server.log" &
  server_pid=$!
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^LISTENING .* \([0-9]*\)$/\1/p' "$port_file" | head -n1)
    [[ -n "$port" ]] && break
    sleep 0.1
  done
  [[ -n "${port:-}" ]] || { echo "demo server did not start" >&2; exit 1; }
  settings="$config_home/ostrane-gui/settings.json"
  if [[ ! -f "$settings" ]]; then
    printf '{\n  "min_tier": "C",\n  "max_alerts": 1000,\n  "audio_alerts": true,\n  "api_url": "http://127.0.0.1:%s"\n}' "$port" >"$settings"
  else
    # The demo server takes a new port each run; point the demo settings at it.
    node -e 'const f=process.argv[1];const s=JSON.parse(require("fs").readFileSync(f,"utf8"));s.api_url="http://127.0.0.1:"+process.argv[2];require("fs").writeFileSync(f,JSON.stringify(s,null,2))' "$settings" "$port"
  fi
  echo "Demo alert server on 127.0.0.1:$port (log: build-run/demo-server.log)"
fi

XDG_CONFIG_HOME="$config_home" ./build-run/ostrane-gui/src/app/ostrane-gui
