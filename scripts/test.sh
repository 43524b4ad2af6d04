#!/usr/bin/env bash
# Installs what is missing, builds everything (with WebDriver automation compiled in for
# the whole-program tests) and runs every test through ctest, then the C++ tests again
# under the sanitizers (scripts/test-sanitized.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/npm-install.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRANE_AUTOMATION=ON
cmake --build build -j2
(cd build && ctest --output-on-failure --no-tests=error -j2 --timeout 900)
# The C++ tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
bash scripts/test-sanitized.sh
