# Sourced by the bench scripts that watch the program's process tree.
# shellcheck shell=bash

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
