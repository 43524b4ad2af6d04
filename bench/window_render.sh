#!/usr/bin/env bash
# Usage: bench/window_render.sh [BUILD_DIR]
#
# Rendering of the alert table in the real window, printed as figures (judges nothing):
#   1. with 1,000 alerts in the list, 500 more from the alert-server double within one
#      second (10 sends of 50, 100 ms apart): the page's "[DIAG]" warnings about blocked or
#      slow work, and the longest and 95th-percentile frame of a requestAnimationFrame
#      loop from just before the burst to about 1 s after the page has the last alert;
#   2. a full renderAlerts of 200 alert blocks, called through the page's own module:
#      script time, style and layout, and the time to the end of the next frame.
#
#   3. the same burst with grouping on;
#   4. server send to row in the DOM (the double stamps each message's send time, the page
#      records when the row enters the table body): p50 and p99 in the burst and at a steady
#      100 alerts/s, with the web process's CPU time per second of that steady feed;
#   5. one filter click (a type pill off or on) with the list as it is: script, style and
#      layout until the end of the next frame;
#   6. the PSS of the program's process tree with the alerts loaded;
#   7. the floor of a frame that moves rows: the table's area repainted every frame with no
#      layout; and, in the steady feed, what each inserting frame spent before painting
#      (script, then style and layout) and the CPU of the program's other processes and X.
#   cost (only with PARTS=cost): with 1,000 alerts listed, the CPU in ms per second of the
#      program's own process and of the web process, idle and at 1, 5, 20 and 100 alerts/s
#      from 150 symbols, with the table at the top and scrolled down; then the native GTK
#      list (ANCHOR, default ../shared/anchors/gtk_list_anchor.py beside the repository) on
#      the same X server at the same rates, and the ratio of the two at the top.
#      COST_SECONDS (default 10) per figure, COST_RATES to pick rates.
#
# The program runs under Xvfb (1280x900) in its own D-Bus session with a fresh HOME,
# driven by WebKitWebDriver (bench/window_render.mjs), with WEBKIT_DISABLE_COMPOSITING_MODE=1
# as in the whole-program tests, or with WebKit's accelerated compositing forced on when
# COMPOSITING=1 (OSTRANE_COMPOSITING=on; these machines have no GPU: both modes paint in
# software).
#
# BUILD_DIR (default build) must hold a build with -DOSTRANE_AUTOMATION=ON:
#   cmake --build BUILD_DIR --target ostrane-gui
# Environment: RENDER_RUNS (default 20) rebuilds to time; AUDIO=1 turns the alert sounds
# on (off by default, so that only drawing is measured); STEADY_SECONDS (default 10) the
# length of the steady feed; PARTS and EXTRA_CSS (see window_render.mjs); SHOTS_DIR saves screenshots of the window there; KEEP_LOGS=1
# keeps the run folder (program, driver and X server logs) and prints its path.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "window_render: $*" >&2
  exit 1
}

build_dir=${1:-$root/build}
[[ -d "$build_dir" ]] || die "no build directory $build_dir"
build_dir=$(cd "$build_dir" && pwd)
program=$build_dir/ostrane-gui/src/app/ostrane-gui
[[ -x "$program" ]] ||
  die "missing $program; build it with: cmake --build $build_dir --target ostrane-gui (configured with -DOSTRANE_AUTOMATION=ON)"
for tool in dbus-run-session Xvfb WebKitWebDriver node; do
  command -v "$tool" >/dev/null || die "missing '$tool' (scripts/setup.sh installs it)"
done
[[ -f "$root/test-server/server.mjs" ]] || die "missing $root/test-server/server.mjs"
[[ -d "$root/test-server/node_modules" ]] ||
  die "the alert-server double has no node_modules; run scripts/npm-install.sh"

if [[ -z "${WINDOW_RENDER_WORK:-}" ]]; then
  # A fresh home, set before the bus starts so that the services it activates (secret
  # store, accessibility bus) keep their files there too, not in the user's home.
  WINDOW_RENDER_WORK=$(mktemp -d "${TMPDIR:-/tmp}/window-render.XXXXXX")
  export WINDOW_RENDER_WORK
  export HOME="$WINDOW_RENDER_WORK/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
  unset XDG_RUNTIME_DIR WAYLAND_DISPLAY
  exec dbus-run-session -- "$0" "$@"
fi
work=$WINDOW_RENDER_WORK

xvfb_pid=
driver_pid=
node_pid=

# Every process below $1, deepest last, from the parent links in /proc.
descendants() {
  local -a queue=("$1")
  local p c
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do
      echo "$c"
      queue+=("$c")
    done
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [[ -n "$node_pid" ]]; then
    # Its alert-server double leaves when the pipe to it closes.
    kill "$node_pid" 2>/dev/null || true
    wait "$node_pid" 2>/dev/null || true
  fi
  if [[ -n "$driver_pid" ]]; then
    # The driver started the program, which started WebKit's processes.
    local -a tree
    mapfile -t tree < <(descendants "$driver_pid")
    kill "$driver_pid" 2>/dev/null || true
    ((${#tree[@]})) && kill "${tree[@]}" 2>/dev/null || true
    wait "$driver_pid" 2>/dev/null || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ "${KEEP_LOGS:-}" == 1 ]]; then
    echo "logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb chooses a free display number itself and reports it once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
if ! read -r -t 20 display <"$work/display" || [[ -z "$display" ]]; then
  KEEP_LOGS=1
  die "Xvfb did not start; see $work/xvfb.log"
fi
export DISPLAY=":$display"

if [[ "${COMPOSITING:-}" == 1 ]]; then
  unset WEBKIT_DISABLE_COMPOSITING_MODE
  # The program turns compositing off by itself where WebKit would composite in software:
  # force it on to measure that mode.
  export OSTRANE_COMPOSITING=on
  compositing="accelerated compositing on (software painting)"
else
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  compositing="WEBKIT_DISABLE_COMPOSITING_MODE=1 (no accelerated compositing)"
fi
export NO_COLOR=1
export NO_AT_BRIDGE=1

# shellcheck source=../ostrane-gui/tests/webdriver/start_driver.sh
source "$root/ostrane-gui/tests/webdriver/start_driver.sh"
driver_log=$work/driver.log
if ! start_webdriver "$driver_log"; then
  KEEP_LOGS=1
  die "WebKitWebDriver did not start; see $driver_log"
fi
driver_pid=$webdriver_pid
port=$webdriver_port

export OSTRANE_WD_URL="http://127.0.0.1:$port"
export OSTRANE_WD_BINARY="$program"
export OSTRANE_WD_ARGS='[]'
export OSTRANE_ARTIFACTS_DIR="${SHOTS_DIR:-$work/artifacts}"
# The program and WebKit's processes are found below the driver (CPU time, PSS).
export WINDOW_RENDER_DRIVER_PID=$driver_pid
export WINDOW_RENDER_XVFB_PID=$xvfb_pid

echo "window_render: $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores,$(uptime | sed 's/.*load average/ load average/')"
echo "program: $program"
echo "Xvfb 1280x900x24, $compositing"
status=0
# In the background, so that a signal to this script runs the cleanup at once.
node "${WINDOW_RENDER_DRIVER:-$root/bench/window_render.mjs}" &
node_pid=$!
wait "$node_pid" || status=$?
node_pid=
if ((status != 0)); then
  echo "---- driver and program output ($driver_log) ----" >&2
  tail -n 100 "$driver_log" >&2 || true
fi
exit "$status"
