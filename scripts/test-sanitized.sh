#!/usr/bin/env bash
# The g++ tests (unit, service, secret-store and fault cases) and the whole-program
# WebDriver tests, built with AddressSanitizer and UndefinedBehaviorSanitizer in every
# target in build-asan (with automation compiled in), and run. scripts/test.sh runs it
# after the main pass, so it must fit CI's time beside that pass: -O0 halves the compile
# against -O1, and -g1 is enough for file and line. Measured on the 2-core machine with
# both sanitizers everywhere: build 968 s, tests 403 s, before the WebDriver tests joined
# (about 100 s more of tests). OSTRANE_SANITIZE_UNDEFINED_EVERYWHERE=OFF puts
# UndefinedBehaviorSanitizer in the core library only (the readers of outside input, the
# framing, the QUIC client), which nearly halves the compile, for a quick local run.
#
# What it leaves to the main pass:
#   - the page tests (label page): Chromium and Node, no code of ours compiled;
#   - the fuzz targets (not built here): built with clang's sanitizers already;
#   - cases that mostly wait out real time or start processes, in code the other cases
#     run: the 100 server endings (about 500 s of reconnect waits), the half-open
#     connection (its keep-alive bound, in a network namespace) and the two crash-safety
#     cases (1,000 killed writers each; 271 s under the sanitizers).
#
# Extra arguments go to ctest (e.g. -R bridge_test).
set -euo pipefail
cd "$(dirname "$0")/.."

# Any finding ends the process with an error: the test that met it fails. Leaks inside
# GTK, WebKit and GLib (loaded, not built here) are suppressed; ours are not. GLib is
# built without frame pointers, so the fast unwinder stops at g_malloc: a GLib block our
# code forgets cannot be told from GLib's own without the slow unwinder.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/sanitizers/ubsan.supp"

start=$(date +%s)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
  -DOSTRANE_SANITIZE=ON -DOSTRANE_SANITIZE_UNDEFINED_EVERYWHERE="${OSTRANE_SANITIZE_UNDEFINED_EVERYWHERE:-ON}" \
  -DOSTRANE_AUTOMATION=ON -DOSTRANE_BUILD_BENCH=OFF -DOSTRANE_BUILD_FUZZ=OFF
cmake --build build-asan -j2
built=$(date +%s)
cd build-asan
status=0
ctest --output-on-failure --no-tests=error -j2 --timeout 900 -L '^(core|gui|shell|keyring|faults|webdriver)$' \
  -E '^(faults\.(ws_hundred_closes|ws_half_open)|CrashSafety\..*)$' "$@" || status=$?
echo "sanitized pass: build $((built - start)) s, tests $(($(date +%s) - built)) s"
exit "$status"
