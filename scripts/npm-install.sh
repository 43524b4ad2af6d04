#!/usr/bin/env bash
# Installs the npm packages of every folder with a committed lock file, as locked; with
# --run, without the packages only the tests use (devDependencies).
set -euo pipefail
cd "$(dirname "$0")/.."
omit=()
[[ "${1:-}" == --run ]] && omit=(--omit=dev)
for dir in test-server ostrane-gui/ui; do
  if [[ -f "$dir/package-lock.json" ]]; then
    # npm ci refuses a lock that lacks optional packages for other platforms (the QUIC
    # server's native builds); npm install --no-save then installs the locked versions
    # without rewriting the lock.
    (cd "$dir" && { npm ci "${omit[@]}" --no-audit --no-fund --loglevel=error 2>/dev/null ||
                    npm install "${omit[@]}" --no-save --no-audit --no-fund --loglevel=error; })
  fi
done
