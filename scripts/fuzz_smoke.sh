#!/usr/bin/env bash
# Builds the project fuzz target with clang in build/fuzz and runs it for a number of seconds
# on a copy of the seed corpus. Exits non-zero when it finds a crash, a leak or a timeout;
# the input that caused it is left in build/fuzz/artifacts/.
# Usage: scripts/fuzz_smoke.sh [SECONDS] [LIBFUZZER_FLAGS...]   (SECONDS defaults to 30)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${1:-30}"
shift || true

command -v clang++ >/dev/null || { echo "Falta clang; ejecuta scripts/bootstrap.sh." >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCUADRIX_FUZZ=ON -DCUADRIX_TESTS=OFF -DCUADRIX_BENCH=OFF >/dev/null
ninja -C "$build" -j2 fuzz_project

rm -rf "$build/corpus-run"
cp -r "$root/fuzz/corpus" "$build/corpus-run"
mkdir -p "$build/artifacts"

# UBSan only reports and goes on unless told to stop; a report must fail the run.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
"$build/fuzz/fuzz_project" -max_total_time="$seconds" -max_len=20000 -rss_limit_mb=4096 -timeout=60 \
  -dict="$root/fuzz/project.dict" -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
  "$@" "$build/corpus-run"
