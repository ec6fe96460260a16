#!/usr/bin/env bash
# Growth of a project's history: twenty 2 MB PDFs imported one at a time and 30 confirmations,
# and 30 confirmations on 10,000 operations (sizes, step times, peak memory), on a Release build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/bench_common.sh"
build="$root/build/bench-release"
release_build "$root" "$build" bench_revision_growth
"$build/bench/bench_revision_growth"
