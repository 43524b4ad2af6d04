#!/usr/bin/env bash
# Runs one WebDriver test file against a program, each run in its own world: a private
# D-Bus session, an X server on a free display, a fresh HOME and WebKitWebDriver on a
# free port. The test file (node:test, using wd_client.mjs) finds everything in its
# environment:
#   OSTRANE_WD_URL        the driver's address
#   OSTRANE_WD_BINARY     the program to start
#   OSTRANE_WD_ARGS       its arguments, as a JSON array
#   OSTRANE_ARTIFACTS_DIR where screenshots and logs go
#   HOME, XDG_CONFIG_HOME the fresh home of this run (the program's settings live there)
#   DISPLAY               the X server (for xwininfo and the like)
#
# Usage: run.sh <test.mjs> <program> [program arguments...]
# Environment: OSTRANE_ARTIFACTS_DIR (default ./artifacts), OSTRANE_WD_KEYRING=1 to start
# an unlocked Secret Service (gnome-keyring) in the session.
set -euo pipefail

if [[ -z "${OSTRANE_WD_IN_SESSION:-}" ]]; then
  export OSTRANE_WD_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

if (($# < 2)); then
  echo "usage: $0 <test.mjs> <program> [arguments...]" >&2
  exit 2
fi
test_file=$(realpath "$1")
binary=$(realpath "$2")
shift 2
args_json=$(node -e 'process.stdout.write(JSON.stringify(process.argv.slice(1)))' -- "$@")

artifacts=${OSTRANE_ARTIFACTS_DIR:-$PWD/artifacts}
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
name=$(basename "$test_file" .mjs)
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrane-wd.XXXXXX")
pids=()

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh home: nothing of the user's settings, keys or caches leaks into a test.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
unset XDG_RUNTIME_DIR WAYLAND_DISPLAY
# The bus started before this home existed: services it starts on demand (the secret
# store, accessibility) must use this home too, not the caller's.
dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

# Xvfb chooses a free display number itself and reports it once it accepts clients. It
# must not reset when the program, its last client, exits: a look at the display right
# then (xwininfo) could be refused.
mkfifo "$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$artifacts/$name-xvfb.log" 2>&1 &
pids+=($!)
display=""
if ! read -r -t 20 display <"$work/display" || [[ -z "$display" ]]; then
  echo "Xvfb did not start; see $artifacts/$name-xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

if [[ "${OSTRANE_WD_KEYRING:-}" == 1 ]]; then
  # Secret Service on this session's bus, unlocked with a throwaway password.
  eval "$(echo -n ostrane-test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi

# A test may stand in for system services (logind) on its private session bus.
if [[ "${OSTRANE_WD_SESSION_AS_SYSTEM_BUS:-}" == 1 ]]; then
  export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
fi

# Compositing off saves about 75 MB per web process; nothing here needs it.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_COLOR=1
# No accessibility bus: it only adds two daemons per run.
export NO_AT_BRIDGE=1

# shellcheck source=start_driver.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/start_driver.sh"
driver_log="$artifacts/$name-driver.log"
: >"$driver_log"
if ! start_webdriver "$driver_log"; then
  echo "WebKitWebDriver did not start; see $driver_log" >&2
  exit 1
fi
pids+=("$webdriver_pid")
port=$webdriver_port

export OSTRANE_WD_URL="http://127.0.0.1:$port"
export OSTRANE_WD_BINARY="$binary"
export OSTRANE_WD_ARGS="$args_json"
export OSTRANE_ARTIFACTS_DIR="$artifacts"

# A sanitized build (test-sanitized.sh sets ASAN_OPTIONS): the program's reports go to
# files here, since nobody sees its exit status under the driver; any report fails the run.
if [[ -n "${ASAN_OPTIONS:-}" ]]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$work/sanitizer"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$work/sanitizer"
fi

status=0
node --test-reporter=spec "$test_file" || status=$?
if ((status != 0)); then
  echo "---- driver and program output ($driver_log) ----" >&2
  tail -n 200 "$driver_log" >&2 || true
fi
# The driver ends the program it started; their last words are in before the checks.
kill "$webdriver_pid" 2>/dev/null || true
wait "$webdriver_pid" 2>/dev/null || true
if compgen -G "$work/sanitizer.*" >/dev/null; then
  for report in "$work"/sanitizer.*; do
    echo "---- sanitizer report $report ----" >&2
    head -n 100 "$report" >&2
    cp "$report" "$artifacts/$name-$(basename "$report").txt"
  done
  status=1
fi
# The test key must be nowhere the program wrote (its secret store aside): this run's
# home, and its logs, screenshots and page documents in the artifacts.
if [[ -n "${OSTRANE_MARKER_KEY_HEAD:-}" ]]; then
  mapfile -t produced < <(find "$artifacts" -maxdepth 1 -name "$name-*")
  bash "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../../scripts/secret-scan.sh" \
    "$OSTRANE_MARKER_KEY_HEAD" "$OSTRANE_MARKER_KEY_TAIL" "$HOME" "$XDG_CONFIG_HOME" "${produced[@]}" \
    || status=1
fi
exit "$status"
