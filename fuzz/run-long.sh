#!/usr/bin/env bash
# Long fuzz runs (not part of CI): each target for a while, its corpus kept between runs,
# then one line per target with executions, coverage (edges, features), corpus size and
# findings. Crashes are written to <work>/<target>/crash-* with the input that caused them.
#
# Usage: fuzz/run-long.sh [-t seconds-per-target] [-j parallel-targets] [-w work-dir]
#                         [-b fuzz-build-dir] [target...]
# Default: 600 s each, 1 at a time, work in build/fuzz/long, targets built by the main build
# (build/fuzz/project); all *_fuzz targets when none is named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
jobs=1
work=$root/build/fuzz/long
bin=$root/build/fuzz/project
while getopts "t:j:w:b:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    w) work=$OPTARG ;;
    b) bin=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$root"/fuzz/project/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p "$work"

run_one() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 "$bin/$t" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$dir/" corpus "$root/fuzz/seeds/$t" >"$dir/log" 2>&1) || true
}

running=0
for t in "${targets[@]}"; do
  if [[ ! -x $bin/$t ]]; then
    echo "$t: not built in $bin" >&2
    continue
  fi
  run_one "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

printf '%-22s %12s %8s %8s %8s %9s\n' target executions cov ft corpus findings
for t in "${targets[@]}"; do
  log=$work/$t/log
  [[ -f $log ]] || continue
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # The last status line: "#N  DONE cov: C ft: F corp: K/..."
  status=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  corpus=$(find "$work/$t/corpus" -type f | wc -l)
  findings=$(find "$work/$t" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | wc -l)
  printf '%-22s %12s %8s %8s %8s %9s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$findings"
done
