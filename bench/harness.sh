# Sourced by the bench scripts that run the whole program: its process tree, the X
# server and the alert-server double. The caller defines `root` and `die`, and keeps the
# pids in xvfb_pid, server_pid, server_in and program_pid for stop_harness.
# shellcheck shell=bash disable=SC2154,SC2034  # root, die and the pids belong to the caller

# Every process below $1 (not $1 itself), from the parent links in /proc.
descendants() {
  local -A children=()
  local stat_file stat rest pid ppid
  for stat_file in /proc/[0-9]*/stat; do
    { read -r stat <"$stat_file"; } 2>/dev/null || continue
    pid=${stat%% *}
    rest=${stat##*) }
    read -r _ ppid _ <<<"$rest"
    children[$ppid]+="$pid "
  done
  local -a queue=("$1")
  local p c
  while ((${#queue[@]})); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    for c in ${children[$p]:-}; do
      echo "$c"
      queue+=("$c")
    done
  done
}

# start_xvfb DIR [SCREEN]: an X server on a free display (screen 1280x900x24 unless given),
# DISPLAY exported; its log in DIR.
start_xvfb() {
  local dir=$1 screen=${2:-1280x900x24} display_no
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$dir/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  display_no=$(tr -dc '0-9' <"$dir/display")
  [[ -n "$display_no" ]] || die "Xvfb did not start: $(tail -n 5 "$dir/xvfb.log")"
  export DISPLAY=":$display_no"
}

# start_double DIR ARGS...: the alert-server double on a free port (extra ARGS passed on),
# leaving when its standard input closes; sets `port` and `base` (its address); logs in DIR.
start_double() {
  local dir=$1
  port=
  shift
  mkfifo "$dir/server.in"
  node "$root/test-server/server.mjs" --port 0 --quiet --exit-on-stdin-close "$@" \
    <"$dir/server.in" >"$dir/server.out" 2>"$dir/server.log" &
  server_pid=$!
  exec {server_in}>"$dir/server.in"
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^LISTENING .* \([0-9]*\)$/\1/p' "$dir/server.out" | head -n1)
    [[ -n "$port" ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$port" ]] || die "the alert-server double did not start: $(tail -n 5 "$dir/server.log")"
  base="http://127.0.0.1:$port"
}

# start_program DIR: the program (path in `program`) against the double at `base`, every
# tier shown, sounds off, compositing off as in the whole-program tests; sets program_pid
# and returns once its page has loaded. Its log is DIR/program.log.
start_program() {
  local dir=$1
  mkdir -p "$XDG_CONFIG_HOME/ostrane-gui"
  printf '{\n  "min_tier": "C",\n  "max_alerts": 1000,\n  "audio_alerts": false,\n  "api_url": "%s"\n}\n' \
    "$base" >"$XDG_CONFIG_HOME/ostrane-gui/settings.json"
  WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_COLOR=1 NO_AT_BRIDGE=1 "$program" >"$dir/program.log" 2>&1 &
  program_pid=$!
  for _ in $(seq 1 600); do
    grep -q 'Page loaded: ' "$dir/program.log" 2>/dev/null && break
    kill -0 "$program_pid" 2>/dev/null || die "the program ended at start: $(tail -n 20 "$dir/program.log")"
    sleep 0.1
  done
  grep -q 'Page loaded: ' "$dir/program.log" || die "the page did not load within 60 s"
}

# stop_harness: the program (asked first, then its whole tree killed), the double and X.
stop_harness() {
  local pid
  if [[ -n "${program_pid:-}" ]]; then
    local -a tree
    mapfile -t tree < <(descendants "$program_pid")
    kill -TERM "$program_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$program_pid" 2>/dev/null || break
      sleep 0.1
    done
    for pid in "$program_pid" "${tree[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  if [[ -n "${server_in:-}" ]]; then exec {server_in}>&- || true; fi
  if [[ -n "${server_pid:-}" ]]; then kill -TERM "$server_pid" 2>/dev/null || true; fi
  if [[ -n "${xvfb_pid:-}" ]]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
