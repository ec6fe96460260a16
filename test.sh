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

# Last, so that the output ends with CTest's summary line.
ctest --test-dir build/test --output-on-failure -j2
