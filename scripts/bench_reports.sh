#!/usr/bin/env bash
# Reports benchmark in browser mode: a Release `cuadrix serve`, a generated project of 10,000
# operations put into the browser's project store, and headless Chromium (playwright-core,
# Debian's /usr/bin/chromium). Prints the median time from "Reportes" → "Diario" to its first
# entries on screen and from unlinking or linking a bank movement to the updated reconciliation.
# Environment: BENCH_UI_RUNS (default 10), BENCH_UI_OPERATIONS (default 10000),
# BENCH_UI_BUILD (default build/bench-release; an existing Release build dir).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_UI_BUILD:-$root/build/bench-release}"
runs="${BENCH_UI_RUNS:-10}"
operations="${BENCH_UI_OPERATIONS:-10000}"

source "$root/scripts/bench_common.sh"
require_tools cmake ninja node /usr/bin/chromium
[ -d "$root/ui/node_modules/playwright-core" ] || { echo "Falta ui/node_modules; ejecuta scripts/bootstrap.sh." >&2; exit 1; }

release_build "$root" "$build" cuadrix cuadrix_make_project

data="$build/data"
mkdir -p "$data"
project="$data/ui-p$operations.json"
"$build/bench/cuadrix_make_project" --operations "$operations" --seed 1 --out "$project" 2>/dev/null

log="$data/reports-serve.log"
"$build/cuadrix" serve --port 0 >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
url=""
for _ in $(seq 1 300); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?t=[^[:space:]]*' "$log" | head -1 || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "cuadrix serve no dio su dirección:" >&2; cat "$log" >&2; exit 1; }

node "$root/scripts/bench_reports.mjs" "$url" "$project" "$runs"
