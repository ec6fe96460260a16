#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and warnings as errors
# into build/test and runs every test; exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
# Compiler cache hits across clones and build folders of this tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

bash scripts/bootstrap.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCUADRIX_SANITIZE=ON -DCUADRIX_WERROR=ON
cmake --build build/test -j2

# The fuzz targets must keep building; a short run of each catches the obvious regressions.
mkdir -p build
if ! bash scripts/fuzz_smoke.sh "${FUZZ_SECONDS:-10}" > build/fuzz-smoke.log 2>&1; then
  tail -n 60 build/fuzz-smoke.log >&2
  echo "Falló la prueba breve de fuzzing; el registro completo está en build/fuzz-smoke.log." >&2
  exit 1
fi
grep -E "^== |^Done [0-9]+ runs" build/fuzz-smoke.log || true

# ---- Further steps before the test run (UI tests) go here. ----
# The screens' unit tests (Vitest); their type check already ran with the build above.
(cd ui && npm test --silent)
# The screens' scenarios (project mode, capture, movements, …) in one browser session.
node ui/e2e/run.mjs build/test/cuadrix

# The tests whose code runs threads, again under ThreadSanitizer in build/tsan: the JSON reader's
# second thread, the engine's background freeing, change store and ledger reply, the
# browser-mode server and the sign-in listener. Only these executables are built there.
tsan_tests=(core_aside_test core_json_input_test engine_background_release_test engine_delta_test
            engine_engine_test engine_ledger_reply_test host_serve_test accounts_loopback_test)
tsan_start=$SECONDS
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCUADRIX_TSAN=ON -DCUADRIX_BENCH=OFF > /dev/null
cmake --build build/tsan -j2 --target "${tsan_tests[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan_suppressions.txt" \
  ctest --test-dir build/tsan --output-on-failure --no-tests=error -j2 -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\\."
echo "ThreadSanitizer: $((SECONDS - tsan_start)) s"

# Last, so that the output ends with CTest's summary line.
ctest --test-dir build/test --output-on-failure -j2
