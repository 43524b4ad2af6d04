#!/usr/bin/env bash
# Installs the npm packages of every folder with a committed lock file, as locked.
set -euo pipefail
cd "$(dirname "$0")/.."
for dir in test-server ostrane-gui/ui; do
  if [[ -f "$dir/package-lock.json" ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
