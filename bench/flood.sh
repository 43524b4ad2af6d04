#!/usr/bin/env bash
# Usage: bench/flood.sh [BUILD_DIR] [ALERTS] [ROUNDS]
#
# CPU per alert of the whole program under a flood (not part of CI; prints figures,
# judges nothing). The monitor runs in its real window under Xvfb, in its own D-Bus session
# and a fresh HOME, with WEBKIT_DISABLE_COMPOSITING_MODE=1 as in the whole-program tests,
# against the alert-server double. Each round the double sends ALERTS copies of one full
# "Alert" message (the one bench/ws_feed_bench.cpp uses, emit with seed 7, its tier set to
# A) to the program's alert WebSocket only, then the same number to a plain Node `ws`
# client (bench/ws_node_client.mjs: parse and re-serialise, nothing else) on a connection
# of its own.
#
# Program: utime+stime of the ostrane-gui process (all its threads) from /proc/<pid>/stat,
# read right before the first send and when the flood is done; the difference divided by
# the alerts sent. The program reports no count of handled alerts, so "done" is read from
# the outside: (1) the double has handed every byte of the connection to the kernel (its
# buffered amount is 0), then (2) neither the program nor its web process (the page gets
# the alerts in batches and may still be busy with them after the program has passed them
# on) has used more than FLOOD_QUIET_TICKS clock ticks in one whole second; the end is the
# reading that opened that second, polled every 0.1 s. The program's socket must then hold no unread bytes
# (else the round is marked). The alert cache's delayed write (5 s after a change) falls in
# the span or after it depending on timing: a few ticks either way. WebKit's web and
# network processes and the X server are given beside it over the same span
# (informative: the page and its drawing). Wall time runs from the first send request to
# the end. Node: its own process.cpuUsage() and time from its first alert to its last.
#
# ALERTS (default 60000, or FLOOD_ALERTS), ROUNDS (default 3, or FLOOD_ROUNDS); each
# round prints a line, then the medians and the ratio program / Node.
# Environment: FLOOD_CHUNK (alerts per control request, default 5000; the next goes
# once the double holds less than half a chunk for the connection), FLOOD_QUIET_TICKS
# (default 2, of 1/CLK_TCK s each), FLOOD_TIMEOUT (seconds a round may take, default
# 600), KEEP_LOGS=1 keeps the run folder (program, double, bus and X logs, and every
# round's readings in ticks-N.tsv) and prints its path.
# BUILD_DIR (default build) must hold ostrane-gui/src/app/ostrane-gui:
#   cmake --build BUILD_DIR --target ostrane-gui
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "flood: $*" >&2
  exit 1
}

build_dir=${1:-$root/build}
alerts=${2:-${FLOOD_ALERTS:-60000}}
rounds=${3:-${FLOOD_ROUNDS:-3}}
chunk=${FLOOD_CHUNK:-5000}
quiet_ticks=${FLOOD_QUIET_TICKS:-2}
round_timeout=${FLOOD_TIMEOUT:-600}
if ! [[ "$alerts" =~ ^[1-9][0-9]*$ ]] || ((alerts < 2)); then
  die "ALERTS must be an integer >= 2, got '$alerts'"
fi
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive integer, got '$rounds'"
[[ "$chunk" =~ ^[1-9][0-9]*$ ]] || die "FLOOD_CHUNK must be a positive integer, got '$chunk'"
[[ "$quiet_ticks" =~ ^[0-9]+$ ]] || die "FLOOD_QUIET_TICKS must be an integer, got '$quiet_ticks'"
[[ -d "$build_dir" ]] || die "no build directory $build_dir"
build_dir=$(cd "$build_dir" && pwd)
program=$build_dir/ostrane-gui/src/app/ostrane-gui
[[ -x "$program" ]] || die "missing $program; build it with: cmake --build $build_dir --target ostrane-gui"
for tool in Xvfb dbus-run-session node curl jq ss; do
  command -v "$tool" >/dev/null || die "missing '$tool' (scripts/setup.sh installs it)"
done
[[ -d "$root/test-server/node_modules" ]] ||
  die "the alert-server double has no node_modules; run scripts/npm-install.sh"
((BASH_VERSINFO[0] >= 5)) || die "needs bash 5 (for EPOCHREALTIME)"

if [[ -z "${FLOOD_WORK:-}" ]]; then
  FLOOD_WORK=$(mktemp -d "${TMPDIR:-/tmp}/flood.XXXXXX")
  export FLOOD_WORK
  # A fresh home, set before the bus starts so that the services it activates keep their
  # files there too.
  export HOME="$FLOOD_WORK/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
  export XDG_RUNTIME_DIR="$FLOOD_WORK/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY
  # The bus and the services it starts write their chatter to bus.log; this script keeps
  # the caller's stdout and stderr, handed over on fds 4 and 3.
  exec dbus-run-session -- "$0" "$build_dir" "$alerts" "$rounds" 3>&2 4>&1 >"$FLOOD_WORK/bus.log" 2>&1
fi
exec 1>&4 2>&3 3>&- 4>&-
work=$FLOOD_WORK

xvfb_pid=
server_pid=
server_in=
program_pid=
client_pid=
driver_pid=

# descendants, start_xvfb, start_double, stop_harness.
source "$root/bench/harness.sh"

cleanup() {
  local pid
  for pid in "$driver_pid" "$client_pid"; do
    if [[ -n "$pid" ]]; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  stop_harness
  if [[ "${KEEP_LOGS:-0}" == 1 ]]; then
    echo "flood: logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_xvfb "$work"
# No demo and no history: the flood is all the feed carries.
start_double "$work" --history-hours 0

control() { # METHOD PATH [JSON]: the answer's body; fails on an HTTP error
  curl -sS --fail-with-body -X "$1" -H 'content-type: application/json' \
    ${3:+--data-binary "$3"} "$base/_control/$2"
}

# The message: the very alert bench/ws_feed_bench.cpp sends (same seed and time), with its
# tier set to A so that it passes any tier filter; asked for before any client is
# connected, so it goes to nobody.
control POST alerts/emit '{"seed": 7, "time_ms": 1767000000000, "set": {"tier": "A", "tier_display": "A"}}' |
  jq -r '.messages[0]' >"$work/message.txt" || die "could not get a sample alert from the double"
message_bytes=$(($(wc -c <"$work/message.txt") - 1))
message_tier=$(jq -r 'select(.type == "Alert") | .data.tier' "$work/message.txt")
[[ "$message_tier" == A ]] || die "the sample message is not a tier A alert: $(head -c 200 "$work/message.txt")"

# Sends COUNT copies of the message to one connection, CHUNK per request, the next once
# the double holds less than half a chunk for it, and returns once it holds nothing: every
# byte is then in the kernel's hands (or the client has closed: the Node client leaves once
# it has them all). One process does it, so no shell loop polls with curl.
cat >"$work/drive.mjs" <<'EOF'
import { readFileSync } from 'node:fs';
const [base, connArg, countArg, chunkArg, file, fromArg] = process.argv.slice(2);
const conn = Number(connArg), count = Number(countArg), chunk = Number(chunkArg), from = Number(fromArg);
const text = readFileSync(file, 'utf8').replace(/\n$/, '');
const low = (chunk * Buffer.byteLength(text)) / 2;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function buffered() {
  const res = await fetch(`${base}/_control/alerts?received=0`);
  const c = (await res.json()).connections.find((x) => x.id === conn);
  return c && c.open ? c.buffered_amount : -1;
}
for (let sent = 0; sent < count;) {
  const n = Math.min(chunk, count - sent);
  // The wall time runs from here, not from this process's start.
  if (sent === 0) console.log(((performance.timeOrigin + performance.now()) / 1000).toFixed(6));
  const res = await fetch(`${base}/_control/alerts/send`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    // distinct: each copy an alert of its own (the program lists one alert once), going on
    // from the last chunk and the last round, so no copy repeats an earlier one.
    body: JSON.stringify({ text, repeat: n, conn, distinct: true, distinct_from: from + sent }),
  });
  const body = await res.json();
  if (!res.ok || body.connections !== 1) throw new Error(`send: HTTP ${res.status} ${JSON.stringify(body)}`);
  sent += n;
  // A closed connection reads -1: the next request then reaches no connection and fails.
  while (sent < count && (await buffered()) > low) await sleep(10);
}
while ((await buffered()) > 0) await sleep(10);
EOF

# Starts sending COUNT copies to connection CONN_ID in the background (driver_pid).
# It writes the time of its first request (epoch seconds) to first_send.
drives=0
start_drive() { # CONN_ID COUNT
  node "$work/drive.mjs" "$base" "$1" "$2" "$chunk" "$work/message.txt" $((drives * $2 + 1)) >"$work/first_send" 2>>"$work/drive.log" &
  drives=$((drives + 1))
  driver_pid=$!
}
# Waits for the sender started last; fails when it failed.
end_drive() {
  local pid=$driver_pid
  driver_pid=
  wait "$pid" || die "sending to the double failed: $(tail -n 3 "$work/drive.log")"
}

# Ids of the open alert connections.
open_connections() {
  control GET 'alerts?received=0' | jq -r '.connections[] | select(.open) | .id'
}

# --- the program -------------------------------------------------------------------------
# Sounds off: a tier A flood would otherwise ask for one per alert.
start_program "$work"
control GET 'alerts/wait?open=1&timeout_ms=30000' >/dev/null ||
  die "the program did not open the alert feed within 30 s: $(tail -n 20 "$work/program.log")"
program_conn=$(open_connections)
program_port=$(control GET 'alerts?received=0' | jq -r --argjson id "$program_conn" '.connections[] | select(.id == $id) | .remote_port')

# WebKit's processes, found by name under the program (a sandbox may sit in between).
web_pid=
net_pid=
for _ in $(seq 1 100); do
  for p in $(descendants "$program_pid"); do
    { read -r name <"/proc/$p/comm"; } 2>/dev/null || continue
    case "$name" in
      WebKitWebProces*) web_pid=$p ;;
      WebKitNetworkPr*) net_pid=$p ;;
    esac
  done
  [[ -n "$web_pid" && -n "$net_pid" ]] && break
  sleep 0.1
done
[[ -n "$web_pid" ]] || die "no WebKit web process under the program (pid $program_pid)"

# --- CPU readings --------------------------------------------------------------------------
clk_tck=$(getconf CLK_TCK)
# utime+stime (fields 14 and 15) of one process, all its threads, in clock ticks; 0 when gone.
# Into a variable, not a subshell, so that polling costs no forks.
ticks_of() { # PID VAR
  local stat rest
  local -a f
  if [[ -z "$1" ]] || ! { read -r stat <"/proc/$1/stat"; } 2>/dev/null; then
    printf -v "$2" 0
    return
  fi
  rest=${stat##*) }
  read -ra f <<<"$rest"
  printf -v "$2" '%d' $((f[11] + f[12]))
}
# One reading of every process: the time and tick counts into s_t, s_prog, s_web, s_net, s_x.
s_t='' s_prog=0 s_web=0 s_net=0 s_x=0
snapshot() {
  s_t=$EPOCHREALTIME
  ticks_of "$program_pid" s_prog
  ticks_of "$web_pid" s_web
  ticks_of "$net_pid" s_net
  ticks_of "$xvfb_pid" s_x
}

# Waits until the sender (if one runs) has ended and then neither the program nor its web
# process has grown by more than quiet_ticks in one whole second; q_t, q_prog, q_web,
# q_net, q_x hold the reading that opened that second (the end of the work). Every
# reading goes to TRACE_FILE. Fails after TIMEOUT seconds.
wait_quiet() { # TIMEOUT [TRACE_FILE]
  local deadline=$((SECONDS + $1)) trace=${2:-/dev/null}
  snapshot
  printf '%s\t%s\t%s\t%s\t%s\n' "$s_t" "$s_prog" "$s_web" "$s_net" "$s_x" >>"$trace"
  q_t=$s_t q_prog=$s_prog q_web=$s_web q_net=$s_net q_x=$s_x
  while :; do
    sleep 0.1
    kill -0 "$program_pid" 2>/dev/null || die "the program ended: $(tail -n 20 "$work/program.log")"
    if [[ -n "$driver_pid" ]] && ! kill -0 "$driver_pid" 2>/dev/null; then end_drive; fi
    snapshot
    printf '%s\t%s\t%s\t%s\t%s\n' "$s_t" "$s_prog" "$s_web" "$s_net" "$s_x" >>"$trace"
    if [[ -n "$driver_pid" ]] || ((s_prog - q_prog > quiet_ticks || s_web - q_web > quiet_ticks)); then
      q_t=$s_t q_prog=$s_prog q_web=$s_web q_net=$s_net q_x=$s_x
    elif ((${s_t/./} - ${q_t/./} >= 1000000)); then # EPOCHREALTIME without its point: us
      return 0
    fi
    ((SECONDS < deadline)) || die "no quiet second within $1 s (program at $s_prog ticks)"
  done
}

# Bytes the program's alert socket has received and not read yet.
unread_bytes() {
  ss -tnH state established "( dport = :$port and sport = :$program_port )" | awk '{ s += $1 } END { print s + 0 }'
}

# --- rounds --------------------------------------------------------------------------------
us_per_alert() { awk -v t="$1" -v hz="$clk_tck" -v n="$alerts" 'BEGIN { printf "%.2f", t / hz * 1e6 / n }'; }
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Start-up work (the page's first queries, the first layout) ends before the first round.
wait_quiet 60

echo "flood: $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "flood: program $program (pid $program_pid, web $web_pid, network ${net_pid:-none}), double $base"
echo "flood: $alerts alerts per round, $rounds rounds, one ${message_bytes}-byte tier $message_tier message," \
  "sent $chunk per request to one connection at a time"
echo "flood: done = the double's buffer empty, then a second in which the program and its web process"
echo "       used at most $quiet_ticks ticks each (1 tick = $((1000 / clk_tck)) ms); CPU in us per alert"
printf '%-6s %9s %8s %8s %8s %8s %9s | %9s %8s %9s | %7s\n' round program web network Xvfb 'wall s' alerts/s \
  node 'node s' alerts/s prog/node
declare -a prog_us=() web_us=() net_us=() x_us=() walls=() rates=() node_us=() node_walls=() node_rates=() ratios=()
odd=
for round in $(seq 1 "$rounds"); do
  # The program's round: its own connection only (the last Node client's may still be
  # closing).
  control GET 'alerts/wait?open=1&timeout_ms=10000' >/dev/null || true
  [[ "$(open_connections)" == "$program_conn" ]] ||
    die "the program's alert connection $program_conn is no longer the only open one: $(open_connections | tr '\n' ' ')"
  log_lines=$(wc -l <"$work/program.log")
  wait_quiet 60
  snapshot
  t0=$s_t p0=$s_prog w0=$s_web n0=$s_net x0=$s_x
  start_drive "$program_conn" "$alerts"
  printf 'time\tprogram\tweb\tnetwork\tXvfb\n%s\t%s\t%s\t%s\t%s\n' "$t0" "$p0" "$w0" "$n0" "$x0" >"$work/ticks-$round.tsv"
  wait_quiet "$round_timeout" "$work/ticks-$round.tsv"
  open_connections | grep -qx "$program_conn" ||
    die "the program's alert connection closed during the flood: $(tail -n 20 "$work/program.log")"
  unread=$(unread_bytes)
  mark=
  if ((unread > 0)); then
    mark=" (unread $unread bytes)"
    odd+="round $round: the program's socket still held $unread unread bytes after a quiet second"$'\n'
  fi
  new_log=$(tail -n +"$((log_lines + 1))" "$work/program.log" | grep -ciE 'warn|error|reconnect|drop' || true)
  if ((new_log > 0)); then
    odd+="round $round: $new_log warning, error or reconnect lines in the program's log"$'\n'
  fi
  prog_us+=("$(us_per_alert $((q_prog - p0)))")
  web_us+=("$(us_per_alert $((q_web - w0)))")
  net_us+=("$(us_per_alert $((q_net - n0)))")
  x_us+=("$(us_per_alert $((q_x - x0)))")
  read -r first_send <"$work/first_send" || die "the sender did not report its first request"
  walls+=("$(awk -v a="$first_send" -v b="$q_t" 'BEGIN { printf "%.2f", b - a }')")
  rates+=("$(awk -v w="${walls[-1]}" -v n="$alerts" 'BEGIN { printf "%.0f", n / w }')")

  # The Node client's round: a fresh client on a connection of its own.
  node "$root/bench/ws_node_client.mjs" "ws://127.0.0.1:$port/api/ws/alerts" "$alerts" \
    >"$work/node-$round.out" 2>"$work/node-$round.err" &
  client_pid=$!
  control GET 'alerts/wait?open=2&timeout_ms=20000' >/dev/null ||
    die "the Node client did not connect: $(tail -n 3 "$work/node-$round.err")"
  client_conn=$(open_connections | grep -vx "$program_conn" | head -n1)
  start_drive "$client_conn" "$alerts"
  end_drive
  wait "$client_pid" || { client_pid=; die "the Node client failed: $(tail -n 3 "$work/node-$round.err")"; }
  client_pid=
  read -r tag got node_s _ node_cpu <"$work/node-$round.out" || true
  [[ "${tag:-}" == RESULT && "${got:-}" == "$alerts" ]] ||
    die "the Node client printed no result: $(head -c 200 "$work/node-$round.out")"
  node_us+=("$(awk -v c="$node_cpu" -v n="$alerts" 'BEGIN { printf "%.2f", c * 1e6 / n }')")
  node_walls+=("$(awk -v s="$node_s" 'BEGIN { printf "%.2f", s }')")
  node_rates+=("$(awk -v s="$node_s" -v n="$alerts" 'BEGIN { printf "%.0f", n / s }')")
  ratios+=("$(awk -v a="${prog_us[-1]}" -v b="${node_us[-1]}" 'BEGIN { printf "%.2f", a / b }')")

  printf '%-6s %9s %8s %8s %8s %8s %9s | %9s %8s %9s | %7s%s\n' "$round" "${prog_us[-1]}" "${web_us[-1]}" \
    "${net_us[-1]}" "${x_us[-1]}" "${walls[-1]}" "${rates[-1]}" "${node_us[-1]}" "${node_walls[-1]}" \
    "${node_rates[-1]}" "${ratios[-1]}" "$mark"
done
med_prog=$(median "${prog_us[@]}")
med_node=$(median "${node_us[@]}")
printf '%-6s %9s %8s %8s %8s %8s %9s | %9s %8s %9s | %7s\n' median "$med_prog" "$(median "${web_us[@]}")" \
  "$(median "${net_us[@]}")" "$(median "${x_us[@]}")" "$(median "${walls[@]}")" "$(median "${rates[@]}" | cut -d. -f1)" \
  "$med_node" "$(median "${node_walls[@]}")" "$(median "${node_rates[@]}" | cut -d. -f1)" \
  "$(awk -v a="$med_prog" -v b="$med_node" 'BEGIN { printf "%.2f", a / b }')"
echo "flood: program = the ostrane-gui process alone; web, network, Xvfb beside it over the same span;"
echo "       node = bench/ws_node_client.mjs, first alert to last; prog/node = program / node"
if [[ -n "$odd" ]]; then printf 'flood: note: %s' "$odd"; fi
