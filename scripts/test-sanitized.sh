#!/usr/bin/env bash
# The g++ tests (unit, service and whole-program) built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan, and run. -O1 keeps the stacks readable; -g1
# is enough for file and line. Not yet called by scripts/test.sh: measured 2026-12-15 on
# the shared 2-core machine (three other builds running), the build took 3699 s wall and
# about 2430 s of CPU (about 20 min on two free cores), too much for CI's 45 minutes.
# UndefinedBehaviorSanitizer doubles the compile: a WebSocket unit took 262 s of CPU with
# both, 140 s with AddressSanitizer alone, 127 s with both at -O0.
#
# What it leaves to the main pass:
#   - the page tests (label page): Chromium and Node, no code of ours compiled;
#   - the fuzz targets (not built here): built with clang's sanitizers already;
#   - the fault suite (label faults) but for its short cases: the 100 server endings
#     (about 500 s of reconnect waits) and the half-open connection (its keep-alive
#     bound, in a network namespace) wait out real time in the same code the short
#     cases and the consumer tests run.
#
# Extra arguments go to ctest (e.g. -R bridge_test).
set -euo pipefail
cd "$(dirname "$0")/.."

# Any finding ends the process with an error: the test that met it fails. Leaks inside
# GTK, WebKit and GLib (loaded, not built here) are suppressed; ours are not.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

start=$(date +%s)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DOSTRANE_SANITIZE=ON -DOSTRANE_AUTOMATION=ON -DOSTRANE_BUILD_BENCH=OFF -DOSTRANE_BUILD_FUZZ=OFF
cmake --build build-asan -j2
built=$(date +%s)
cd build-asan
status=0
ctest --output-on-failure --no-tests=error -j2 --timeout 900 -LE '^page$' \
  -E '^faults\.(ws_hundred_closes|ws_half_open)$' "$@" || status=$?
echo "sanitized pass: build $((built - start)) s, tests $(($(date +%s) - built)) s"
exit "$status"
