#!/usr/bin/env bash
# Usage: bench/startup_memory.sh [BUILD_DIR] [RUNS]
#
# Start-up time and memory of the monitor beside a bare WebKitGTK page on the same toolkit
# (bench/bare_webview.cpp). For each program it measures, RUNS times (default 3):
#   - the time from exec to the page's first load finished,
#   - the PSS of the process tree (the program and all its descendants: WebKit's web and
#     network processes) 2 s after that load,
# then prints the medians and the ratios monitor / bare.
#
# Both run under one Xvfb, each run in a fresh dbus-run-session and a fresh HOME, with
# WEBKIT_DISABLE_COMPOSITING_MODE=1. The monitor talks to the alert-server double in demo
# mode, as a newcomer running scripts/run.sh would see it. An untimed warm-up run of each
# program comes first so that both are measured with their files in the page cache.
#
# BUILD_DIR (default build) must hold ostrane-gui/src/app/ostrane-gui and
# bench/bare_webview:
#   cmake --build BUILD_DIR --target ostrane-gui bare_webview
# Environment: SETTLE_SECONDS (default 2), LOAD_TIMEOUT (default 60), WARMUP (default 1),
# KEEP_LOGS=1 keeps the run folder (logs, homes) and prints its path.
set -euo pipefail
# Times are read from bash's EPOCHREALTIME, whose decimal point follows the locale.
export LC_NUMERIC=C

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build}
runs=${2:-3}
settle=${SETTLE_SECONDS:-2}
load_timeout=${LOAD_TIMEOUT:-60}
warmup=${WARMUP:-1}

die() {
  echo "startup_memory: $*" >&2
  exit 1
}

[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive integer, got '$runs'"
[[ -d "$build_dir" ]] || die "no build directory $build_dir"
build_dir=$(cd "$build_dir" && pwd)
program=$build_dir/ostrane-gui/src/app/ostrane-gui
bare=$build_dir/bench/bare_webview
build_hint="build them with: cmake --build $build_dir --target ostrane-gui bare_webview"
[[ -x "$program" ]] || die "missing $program; $build_hint"
[[ -x "$bare" ]] || die "missing $bare; $build_hint"
for tool in Xvfb dbus-run-session node; do
  command -v "$tool" >/dev/null || die "missing '$tool' (scripts/setup.sh installs it)"
done
[[ -f "$root/test-server/server.mjs" ]] || die "missing $root/test-server/server.mjs"
[[ -d "$root/test-server/node_modules" ]] ||
  die "the alert-server double has no node_modules; run scripts/npm-install.sh"
((BASH_VERSINFO[0] >= 5)) || die "needs bash 5 (for EPOCHREALTIME)"

work=$(mktemp -d "${TMPDIR:-/tmp}/startup-memory.XXXXXX")
xvfb_pid=
server_pid=
server_in=
run_pid=   # the current run's dbus-run-session
run_dir=   # and its folder
declare -a run_tree=()

# descendants and start_xvfb.
source "$root/bench/harness.sh"

# Every process of one run carries the run's folder in STARTUP_MEMORY_RUN, services the
# session bus started for it included, so none is missed even once its parent has gone.
marked_pids() {
  grep -Fxzls -- "STARTUP_MEMORY_RUN=$1" /proc/[0-9]*/environ 2>/dev/null |
    sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' || true
}

stop_run() {
  [[ -n "$run_pid" ]] || return 0
  local pid
  # The program first, so that it closes its window and its WebKit processes end with it.
  if ((${#run_tree[@]})); then kill -TERM "${run_tree[0]}" 2>/dev/null || true; fi
  for _ in $(seq 1 50); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  for pid in "${run_tree[@]}" $(descendants "$run_pid") "$run_pid" $(marked_pids "$run_dir"); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait "$run_pid" 2>/dev/null || true
  run_pid=
  run_dir=
  run_tree=()
}

cleanup() {
  stop_run
  if [[ -n "$server_in" ]]; then exec {server_in}>&- || true; fi
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ "${KEEP_LOGS:-0}" == 1 ]]; then
    echo "startup_memory: logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- one X server for all runs --------------------------------------------------------
start_xvfb "$work" 1920x1080x24

# --- the alert-server double in demo mode ----------------------------------------------
# It leaves by itself when its standard input closes, so it cannot outlive this script.
mkfifo "$work/server.in"
node "$root/test-server/server.mjs" --port 0 --demo --exit-on-stdin-close \
  <"$work/server.in" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
exec {server_in}>"$work/server.in"
port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/^LISTENING .* \([0-9]*\)$/\1/p' "$work/server.out" | head -n1)
  [[ -n "$port" ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$port" ]] || die "the demo server did not start: $(tail -n 5 "$work/server.log")"

# --- one measured run ------------------------------------------------------------------
# measure_once KIND LABEL: sets run_seconds, run_pss_kb, run_breakdown.
measure_once() {
  local kind=$1 label=$2
  local dir="$work/$label"
  local home="$dir/home"
  mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/.local/state" "$dir/runtime"
  chmod 700 "$dir/runtime"
  local -a cmd
  local ready_pattern
  if [[ "$kind" == program ]]; then
    mkdir -p "$home/.config/ostrane-gui"
    printf '{\n  "min_tier": "C",\n  "max_alerts": 1000,\n  "audio_alerts": true,\n  "api_url": "http://127.0.0.1:%s"\n}\n' \
      "$port" >"$home/.config/ostrane-gui/settings.json"
    cmd=("$program")
    ready_pattern='^[0-9.]+ .* Page loaded: '
  else
    cmd=("$bare")
    ready_pattern='^[0-9.]+ LOAD_FINISHED$'
  fi

  # The launcher records its pid and the time, then execs the program in its place, so
  # the time runs from exec and the pid is the program's. Each stdout line is stamped
  # with the time it arrives.
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
    export XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state"
    export XDG_RUNTIME_DIR="$dir/runtime" WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_COLOR=1
    export STARTUP_MEMORY_RUN="$dir"
    # shellcheck disable=SC2016 # expanded by the launcher, not here
    exec dbus-run-session -- bash -c 'printf "%s %s\n" "$$" "$EPOCHREALTIME" >"$0" && exec "$@"' \
      "$dir/start" "${cmd[@]}" \
      2>"$dir/stderr.log" \
      > >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done \
            >"$dir/stdout.log")
  ) &
  run_pid=$!
  run_dir=$dir

  local deadline=$((SECONDS + load_timeout)) found=
  local pid t0
  while ((SECONDS < deadline)); do
    if [[ -z "${pid:-}" && -s "$dir/start" ]]; then
      read -r pid t0 <"$dir/start"
      run_tree=("$pid")
    fi
    if [[ -n "${pid:-}" ]] && found=$(grep -m1 -E "$ready_pattern" "$dir/stdout.log" 2>/dev/null); then
      break
    fi
    found=
    if ! kill -0 "$run_pid" 2>/dev/null; then break; fi
    sleep 0.02
  done
  if [[ -z "$found" ]]; then
    echo "startup_memory: $label: no load-finished line within ${load_timeout}s" >&2
    echo "--- stdout (last lines) ---" >&2
    tail -n 20 "$dir/stdout.log" >&2 || true
    echo "--- stderr (last lines) ---" >&2
    tail -n 20 "$dir/stderr.log" >&2 || true
    exit 1
  fi
  local t1=${found%% *}
  run_seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')

  sleep "$settle"
  mapfile -t run_tree < <(echo "$pid"; descendants "$pid")
  local p kb name total=0
  local -A by_name=()
  for p in "${run_tree[@]}"; do
    kb=$(awk '/^Pss:/ { print $2; exit }' "/proc/$p/smaps_rollup" 2>/dev/null) || kb=
    [[ -n "$kb" ]] || continue
    { read -r name <"/proc/$p/comm"; } 2>/dev/null || name='?'
    total=$((total + kb))
    by_name[$name]=$((${by_name[$name]:-0} + kb))
  done
  ((total > 0)) || die "$label: could not read the PSS of pid $pid"
  run_pss_kb=$total
  run_breakdown=
  for name in "${!by_name[@]}"; do
    run_breakdown+=$(awk -v n="$name" -v k="${by_name[$name]}" 'BEGIN { printf "%s %.1f, ", n, k / 1024 }')
  done
  run_breakdown=${run_breakdown%, }
  stop_run
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Start-up time and memory: the monitor vs a bare WebKitGTK page (GTK 3, webkit2gtk-4.1)"
echo "  monitor: $program"
echo "  bare:    $bare"
echo "  load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (times grow with load)"
echo "  Xvfb $DISPLAY, each run in a fresh dbus-run-session and a fresh HOME,"
echo "  WEBKIT_DISABLE_COMPOSITING_MODE=1 for both; monitor fed by the demo server on 127.0.0.1:$port"
echo "  time: exec to the page's first load finished; PSS: the process and all its descendants"
echo "  (its WebKit processes) ${settle}s after that load; the services the session bus starts on"
echo "  demand (Secret Service, accessibility bus) are not in the tree and not counted;"
echo "  $runs runs each, interleaved, median reported$( ((warmup)) && echo ', after one untimed warm-up each')"
echo

if ((warmup)); then
  measure_once program warmup-program
  measure_once bare warmup-bare
fi

declare -a prog_s=() prog_kb=() bare_s=() bare_kb=()
for i in $(seq 1 "$runs"); do
  measure_once program "program-$i"
  prog_s+=("$run_seconds")
  prog_kb+=("$run_pss_kb")
  printf '  run %d monitor: %6.3f s  PSS %7.1f MiB  (%s)\n' "$i" "$run_seconds" \
    "$(awk -v k="$run_pss_kb" 'BEGIN { print k / 1024 }')" "$run_breakdown"
  measure_once bare "bare-$i"
  bare_s+=("$run_seconds")
  bare_kb+=("$run_pss_kb")
  printf '  run %d bare:    %6.3f s  PSS %7.1f MiB  (%s)\n' "$i" "$run_seconds" \
    "$(awk -v k="$run_pss_kb" 'BEGIN { print k / 1024 }')" "$run_breakdown"
done

prog_time=$(median "${prog_s[@]}")
bare_time=$(median "${bare_s[@]}")
prog_mib=$(awk -v k="$(median "${prog_kb[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')
bare_mib=$(awk -v k="$(median "${bare_kb[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')

echo
printf '%-28s %12s %12s %8s\n' "median of $runs" monitor bare ratio
printf '%-28s %12s %12s %8s\n' "exec to load finished (s)" "$prog_time" "$bare_time" \
  "$(awk -v a="$prog_time" -v b="$bare_time" 'BEGIN { printf "%.2f", a / b }')"
printf '%-28s %12s %12s %8s\n' "process tree PSS (MiB)" "$prog_mib" "$bare_mib" \
  "$(awk -v a="$prog_mib" -v b="$bare_mib" 'BEGIN { printf "%.2f", a / b }')"
