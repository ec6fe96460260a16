#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and warnings as errors
# into build/test and runs every test; exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/bootstrap.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCUADRIX_SANITIZE=ON -DCUADRIX_WERROR=ON
cmake --build build/test -j2

# ---- Further steps before the test run (fuzz smoke build, UI tests) go here. ----

# Last, so that the output ends with CTest's summary line.
ctest --test-dir build/test --output-on-failure -j2
