#!/usr/bin/env bash
# Fails when the marker key appears in any of the given files or directories (searched
# whole, binary files included). Secret-store folders ("keyrings") are the one place the
# key may be, and are skipped. The key is given in two halves so that no command line,
# and so no log of one, holds it whole.
# Usage: secret-scan.sh <head> <tail> <file-or-dir>...
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 <head> <tail> <file-or-dir>..." >&2
  exit 2
fi
marker="$1$2"
shift 2
found=0
scanned=0
for target in "$@"; do
  [[ -e $target ]] || continue
  while IFS= read -r -d '' file; do
    scanned=$((scanned + 1))
    if grep -qaF -- "$marker" "$file"; then
      echo "the marker key appears in $file:" >&2
      grep -naF -- "$marker" "$file" | cut -c1-300 | sed "s/$marker/<marker>/g" | head -5 >&2
      found=1
    fi
  done < <(find "$target" -path '*/keyrings' -prune -o -type f -print0)
done
echo "secret scan: $scanned files, marker $( ((found)) && echo found || echo absent)"
exit "$found"
