#!/usr/bin/env bash
# The g++ tests (unit, service and whole-program) built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan, and run. The page tests (Chromium, no code
# of ours compiled) and the fuzz targets (sanitized already) are left to the main build.
# -O1 keeps the stacks readable and the build short; -g1 is enough for file and line.
set -euo pipefail
cd "$(dirname "$0")/.."

# Any finding ends the process with an error: the test that met it fails. Leaks inside
# GTK, WebKit and GLib (loaded, not built here) are suppressed; ours are not.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DOSTRANE_SANITIZE=ON -DOSTRANE_AUTOMATION=ON -DOSTRANE_BUILD_BENCH=OFF -DOSTRANE_BUILD_FUZZ=OFF
cmake --build build-asan -j2
cd build-asan
ctest --output-on-failure --no-tests=error -j2 --timeout 900 -LE '^page$' "$@"
