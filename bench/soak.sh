#!/usr/bin/env bash
# Usage: bench/soak.sh [BUILD_DIR] [OUT_DIR]
#
# A long run of the whole program (not part of CI): the monitor in its real window
# under Xvfb, fed by the alert-server double at a steady 50 alerts/s with pattern signals
# (one every 2 s), articles and news contexts (one each every 10 s), and every 5 minutes
# a server-side end of all three feed connections (a closing frame 1001 and a dropped
# socket in turn), so every feed reconnects. Every minute it samples, for each process of
# the program's tree (the program and WebKit's web and network processes):
#   - PSS (smaps_rollup), in kB;
#   - anonymous PSS (Pss_Anon: the malloc heap, thread arenas and anonymous maps), in kB;
#   - open file descriptors; threads.
# At the end it prints the growth of each figure after minute 10 (the first minutes hold
# start-up, caches filling and the alert list growing to its bound): last sample against
# that minute's, mean of the last ten minutes against the mean of minutes 10 to 19, and a
# least-squares slope; and it plots every series to OUT_DIR/soak.png with gnuplot.
#
# Environment: SOAK_MINUTES (default 60), SOAK_RATE (alerts/s, default 50),
# SOAK_RECONNECT_SECONDS (default 300), SOAK_SAMPLE_SECONDS (default 60),
# SOAK_BASELINE_MINUTE (default 10); SOAK_REPORT=OUT_DIR/samples.tsv only prints the
# figures and redraws the plot of an earlier run.
# BUILD_DIR (default build) must hold ostrane-gui/src/app/ostrane-gui:
#   cmake --build BUILD_DIR --target ostrane-gui
# OUT_DIR (default a new folder under /tmp) keeps samples.tsv, soak.png, the program's
# log and the double's and the feed driver's output.
# Needs gnuplot for the plot (Debian: apt-get install gnuplot-nox); without it the figures
# are still printed.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "soak: $*" >&2
  exit 1
}

build_dir=${1:-$root/build}
[[ -d "$build_dir" ]] || die "no build directory $build_dir"
build_dir=$(cd "$build_dir" && pwd)
program=$build_dir/ostrane-gui/src/app/ostrane-gui
[[ -x "$program" ]] || die "missing $program; build it with: cmake --build $build_dir --target ostrane-gui"
for tool in Xvfb dbus-run-session node; do
  command -v "$tool" >/dev/null || die "missing '$tool' (scripts/setup.sh installs it)"
done
[[ -d "$root/test-server/node_modules" ]] ||
  die "the alert-server double has no node_modules; run scripts/npm-install.sh"

minutes=${SOAK_MINUTES:-60}
rate=${SOAK_RATE:-50}
reconnect=${SOAK_RECONNECT_SECONDS:-300}
interval=${SOAK_SAMPLE_SECONDS:-60}
baseline=${SOAK_BASELINE_MINUTE:-10}

# The figures and the plot from a samples file (also usable alone: SOAK_REPORT=FILE).
# Memory saws up and down with the web process's garbage collection, so growth is given
# three ways: the last sample against the baseline sample, the mean of the last ten
# minutes against the mean of the ten from the baseline, and a least-squares slope.
report() {
  local samples=$1 out=$2
  echo "soak: growth after minute $baseline (PSS and anonymous PSS in MB):"
  awk -F'\t' -v base="$baseline" '
    function pct(a, b) { return (a > 0 ? sprintf("%+.1f %%", 100 * (b - a) / a) : "n/a") }
    NR == 1 || $1 + 0 < base { next }
    { if ($1 + 0 > last) last = $1 + 0
      name[$3] = $2; m[$3, ++n[$3]] = $1; p[$3, n[$3]] = $4 / 1024; a[$3, n[$3]] = $5 / 1024
      f[$3, n[$3]] = $6; t[$3, n[$3]] = $7
      if (!($1 in tp)) order[++c] = $1
      tp[$1] += $4 / 1024; ta[$1] += $5 / 1024 }
    function line(label, k, cnt,   i, x, sx, sxx, sp, spx, sa, sax, d, e1p, e1a, e1n, e2p, e2a, e2n) {
      for (i = 1; i <= cnt; i++) {
        x = M[i]; sx += x; sxx += x * x; sp += P[i]; spx += x * P[i]; sa += A[i]; sax += x * A[i]
        if (x < base + 10) { e1p += P[i]; e1a += A[i]; e1n++ }
        if (x > last - 10) { e2p += P[i]; e2a += A[i]; e2n++ }
      }
      d = cnt * sxx - sx * sx
      printf "  %-22s PSS %6.1f -> %6.1f (%s), means %6.1f -> %6.1f (%s), %+.2f MB/min;", label, P[1], P[cnt], pct(P[1], P[cnt]),
        e1p / e1n, e2p / e2n, pct(e1p / e1n, e2p / e2n), (d > 0 ? (cnt * spx - sx * sp) / d : 0)
      printf " anon %6.1f -> %6.1f (%s), means %6.1f -> %6.1f (%s), %+.2f MB/min", A[1], A[cnt], pct(A[1], A[cnt]),
        e1a / e1n, e2a / e2n, pct(e1a / e1n, e2a / e2n), (d > 0 ? (cnt * sax - sx * sa) / d : 0)
    }
    END {
      for (k in n) {
        for (i = 1; i <= n[k]; i++) { M[i] = m[k, i]; P[i] = p[k, i]; A[i] = a[k, i] }
        line(name[k] " " k, k, n[k])
        printf "; fds %d -> %d, threads %d -> %d\n", f[k, 1], f[k, n[k]], t[k, 1], t[k, n[k]]
      }
      for (i = 1; i <= c; i++) { M[i] = order[i]; P[i] = tp[order[i]]; A[i] = ta[order[i]] }
      line("whole tree", "", c)
      printf "\n"
    }' "$samples"

  if ! command -v gnuplot >/dev/null; then
    echo "soak: no gnuplot, no plot (Debian: apt-get install gnuplot-nox)"
    return 0
  fi
  rm -f "$out"/series-*.tsv
  # One data file per process (its name and pid), for one line per process in each panel.
  awk -F'\t' -v dir="$out" 'NR > 1 { f = dir "/series-" $2 "-" $3 ".tsv"; print $1 "\t" $4 / 1024 "\t" $5 / 1024 "\t" $6 "\t" $7 > f }' "$samples"
  awk -F'\t' 'NR > 1 { pss[$1] += $4; anon[$1] += $5; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    END { for (i = 1; i <= n; i++) print order[i] "\t" pss[order[i]] / 1024 "\t" anon[order[i]] / 1024 }' "$samples" >"$out/series-total.tsv"
  plot_panel() {
    local title=$1 col=$2 with_total=$3 line="plot" f label
    echo "set title '$title'"
    for f in "$out"/series-*-*.tsv; do
      label=${f##*/series-}
      label=${label%.tsv}
      line+=" '$f' using 1:$col with linespoints title '$label',"
    done
    if [[ "$with_total" == 1 ]]; then line+=" '$out/series-total.tsv' using 1:$col with lines lw 2 title 'whole tree',"; fi
    echo "${line%,}"
  }
  {
    echo "set terminal pngcairo size 1400,1000 font ',10' noenhanced"
    echo "set output '$out/soak.png'"
    echo "set multiplot layout 2,2 title 'soak: ${rate} alerts/s, reconnect every ${reconnect} s'"
    echo "set xlabel 'minute'; set grid; set key left top"
    echo "set arrow from $baseline, graph 0 to $baseline, graph 1 nohead dt 2"
    plot_panel 'PSS (MB)' 2 1
    plot_panel 'anonymous PSS, heap (MB)' 3 1
    plot_panel 'open file descriptors' 4 0
    plot_panel 'threads' 5 0
    echo "unset multiplot"
  } >"$out/soak.gp"
  if gnuplot "$out/soak.gp" 2>"$out/gnuplot.log" ||
    { sed -i 's/pngcairo/png/' "$out/soak.gp" && gnuplot "$out/soak.gp" 2>"$out/gnuplot.log"; }; then
    echo "soak: plot $out/soak.png"
  else
    echo "soak: gnuplot failed: $(tail -n 3 "$out/gnuplot.log")" >&2
  fi
}

if [[ -n "${SOAK_REPORT:-}" ]]; then
  [[ -f "$SOAK_REPORT" ]] || die "no samples file $SOAK_REPORT"
  report "$SOAK_REPORT" "$(dirname "$SOAK_REPORT")"
  exit 0
fi

if [[ -z "${SOAK_OUT:-}" ]]; then
  out=${2:-$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")}
  mkdir -p "$out"
  export SOAK_OUT
  SOAK_OUT=$(cd "$out" && pwd)
  # A fresh home, set before the bus starts so that the services it activates keep their
  # files there too.
  export HOME="$SOAK_OUT/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
  export XDG_RUNTIME_DIR="$SOAK_OUT/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY
  exec dbus-run-session -- "$0" "$build_dir" "$SOAK_OUT"
fi
out=$SOAK_OUT

xvfb_pid=
server_pid=
server_in=
feed_pid=
program_pid=

# descendants, start_xvfb, start_double, stop_harness.
source "$root/bench/harness.sh"

cleanup() {
  if [[ -n "$feed_pid" ]]; then kill -TERM "$feed_pid" 2>/dev/null || true; fi
  stop_harness
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_xvfb "$out"
# No demo: the driver sets the pace.
start_double "$out" --history-hours 1

# --- the program -------------------------------------------------------------------------
start_program "$out"

echo "soak: $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "soak: program $program (pid $program_pid), double $base, ${minutes} min at ${rate} alerts/s,"
echo "      server-side reconnect every ${reconnect} s, a sample every ${interval} s; output in $out"

node "$root/bench/soak_feed.mjs" "$base" "$((minutes * 60))" "$rate" "$reconnect" >"$out/feed.log" 2>&1 &
feed_pid=$!

# --- sampling ----------------------------------------------------------------------------
samples=$out/samples.tsv
printf 'minute\tprocess\tpid\tpss_kb\tanon_kb\tfds\tthreads\n' >"$samples"
start=$SECONDS
sample() {
  local minute=$1 p name pss anon fds threads
  for p in "$program_pid" $(descendants "$program_pid"); do
    [[ -r /proc/$p/smaps_rollup ]] || continue
    { read -r name <"/proc/$p/comm"; } 2>/dev/null || continue
    read -r pss anon < <(awk '/^Pss:/ { p = $2 } /^Pss_Anon:/ { a = $2 } END { print p + 0, a + 0 }' \
      "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    fds=$(find "/proc/$p/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$p/status" 2>/dev/null)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$minute" "$name" "$p" "$pss" "$anon" "$fds" "${threads:-0}" >>"$samples"
  done
}
n=0
while :; do
  minute=$(awk -v s="$((SECONDS - start))" 'BEGIN { printf "%.1f", s / 60 }')
  kill -0 "$program_pid" 2>/dev/null || die "the program ended at minute $minute: $(tail -n 20 "$out/program.log")"
  sample "$minute"
  awk -F'\t' -v m="$minute" '$1 == m { pss += $4; anon += $5; fds += $6; thr += $7 }
    END { printf "soak: minute %5s  PSS %7.1f MB  anon %7.1f MB  fds %4d  threads %3d\n", m, pss / 1024, anon / 1024, fds, thr }' "$samples"
  ((SECONDS - start >= minutes * 60)) && break
  n=$((n + 1))
  # Sleep to the next mark, not for a fixed time, so samples stay on the minute.
  next=$((start + n * interval))
  ((next > SECONDS)) && sleep $((next - SECONDS))
done
wait "$feed_pid" 2>/dev/null || true
feed_pid=
tail -n 1 "$out/feed.log"

# --- figures -----------------------------------------------------------------------------
echo "soak: reconnects seen in the program's log: alerts $(grep -c 'Reconnecting to WebSocket' "$out/program.log" || true)," \
  "news $(grep -c 'Reconnecting to news WebSocket' "$out/program.log" || true)," \
  "patterns $(grep -c 'Reconnecting to pattern WebSocket' "$out/program.log" || true)"
report "$samples" "$out"
echo "soak: samples $samples"
