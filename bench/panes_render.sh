#!/usr/bin/env bash
# Usage: bench/panes_render.sh [BUILD_DIR]
#
# Main-thread time in the real window, printed as figures (judges nothing): one 5-second
# refresh of the dossier chart with 1,000 bars, and one rebuild of the news list at 200
# articles (bench/panes_render.mjs). Same world as window_render.sh: Xvfb 1280x900, its
# own D-Bus session and fresh HOME, WebKitWebDriver, WEBKIT_DISABLE_COMPOSITING_MODE=1.
# Environment: RENDER_RUNS (default 20) repetitions of each; KEEP_LOGS=1 keeps the logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINDOW_RENDER_DRIVER="$root/bench/panes_render.mjs"
exec bash "$root/bench/window_render.sh" "$@"
