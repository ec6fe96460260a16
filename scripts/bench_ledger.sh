#!/usr/bin/env bash
# Ledger benchmark: a Release build in build/bench, generated projects of 10,000 and 100,000
# operations, Google Benchmark medians of the engine, and `cuadrix ledger` against
# `ledger balance` (ledger-cli) over the same posted transactions, with peak memory.
# Environment: BENCH_REPETITIONS (default 5), HYPERFINE_RUNS (default 5).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
data="$build/data"
repetitions="${BENCH_REPETITIONS:-5}"
runs="${HYPERFINE_RUNS:-5}"
sizes=(10k:10000 100k:100000)

source "$root/scripts/bench_common.sh"
require_tools cmake ninja ledger hyperfine /usr/bin/time

release_build "$root" "$build" cuadrix cuadrix_make_project bench_ledger

mkdir -p "$data"
for size in "${sizes[@]}"; do
  name="${size%%:*}" operations="${size##*:}"
  echo "Generando $operations operaciones (data/p$name.json, data/j$name.ledger)" >&2
  "$build/bench/cuadrix_make_project" --operations "$operations" --seed 1 \
    --out "$data/p$name.json" --journal "$data/j$name.ledger"
done

echo "Google Benchmark, $repetitions repeticiones" >&2
"$build/bench/bench_ledger" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$data/bench_ledger.json" --benchmark_out_format=json | tee "$data/bench_ledger.txt" >&2

# Peak resident memory of one run, in MB.
peak_mb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }'
}

cd "$build"
declare -A median peak
for size in "${sizes[@]}"; do
  name="${size%%:*}"
  cuadrix_cmd="./cuadrix ledger data/p$name.json > /dev/null"
  ledger_cmd="ledger -f data/j$name.ledger balance > /dev/null"
  hyperfine --warmup 1 --runs "$runs" --export-csv "data/hyperfine-$name.csv" "$cuadrix_cmd" "$ledger_cmd" >&2
  # CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
  median[cuadrix-$name]=$(awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' "data/hyperfine-$name.csv")
  median[ledger-$name]=$(awk -F, 'NR == 3 { printf "%.1f", $4 * 1000 }' "data/hyperfine-$name.csv")
  peak[cuadrix-$name]=$(peak_mb ./cuadrix ledger "data/p$name.json")
  peak[ledger-$name]=$(peak_mb ledger -f "data/j$name.ledger" balance)
done

echo
echo "Motor (Google Benchmark, mediana de $repetitions repeticiones, ms)"
printf "  %-32s %10s %10s\n" "" "real" "CPU"
awk '/_median/ { sub(/_median$/, "", $1); printf "  %-32s %10.1f %10.1f\n", $1, $2, $4 }' data/bench_ledger.txt
echo
echo "Línea de comandos (hyperfine, mediana de $runs corridas; memoria máxima)"
printf "  %-6s %22s %22s %18s\n" "" "cuadrix ledger" "ledger balance" "cuadrix/ledger"
for size in "${sizes[@]}"; do
  name="${size%%:*}"
  c="${median[cuadrix-$name]}" l="${median[ledger-$name]}"
  printf "  %-6s %11s ms %5s MB %11s ms %5s MB %17sx\n" "$name" "$c" "${peak[cuadrix-$name]}" "$l" \
    "${peak[ledger-$name]}" "$(awk -v c="$c" -v l="$l" 'BEGIN { printf "%.2f", c / l }')"
done
