#!/usr/bin/env bash
# Export benchmark: a Release build, a generated month of 10,000 operations and 50 articles,
# the whole-process median of `cuadrix export` with its peak memory, and Google Benchmark
# medians of its phases (ledger, workbook build, serialisation).
# Environment: BENCH_BUILD (default build/bench-release), BENCH_REPETITIONS (default 5),
# HYPERFINE_RUNS (default 10).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench-release}"
data="$build/data"
repetitions="${BENCH_REPETITIONS:-5}"
runs="${HYPERFINE_RUNS:-10}"

source "$root/scripts/bench_common.sh"
require_tools cmake ninja hyperfine /usr/bin/time

release_build "$root" "$build" cuadrix cuadrix_make_project bench_export

mkdir -p "$data"
if [[ ! -s "$data/p10k.json" ]]; then
  echo "Generando 10000 operaciones (data/p10k.json)" >&2
  "$build/bench/cuadrix_make_project" --operations 10000 --seed 1 --out "$data/p10k.json"
fi

echo "Google Benchmark, $repetitions repeticiones" >&2
"$build/bench/bench_export" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$data/bench_export.json" --benchmark_out_format=json | tee "$data/bench_export.txt" >&2

cd "$build"
out="$(mktemp --suffix=.xlsx)"
trap 'rm -f "$out"' EXIT
hyperfine --warmup 1 --runs "$runs" --export-csv data/hyperfine-export.csv \
  "./cuadrix export data/p10k.json -o $out" >&2
# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
median=$(awk -F, 'NR == 2 { printf "%.0f", $4 * 1000 }' data/hyperfine-export.csv)
peak=$(/usr/bin/time -v ./cuadrix export data/p10k.json -o "$out" 2>&1 >/dev/null |
  awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }')

echo
echo "Fases (Google Benchmark, mediana de $repetitions repeticiones, ms; CPU de todo el proceso)"
printf "  %-28s %10s %10s\n" "" "real" "CPU"
awk '/_median/ { sub(/\/process_time\/real_time_median$/, "", $1); printf "  %-28s %10.1f %10.1f\n", $1, $2, $4 }' data/bench_export.txt
echo
echo "cuadrix export, 10 000 operaciones / 50 artículos: mediana $median ms ($runs corridas), memoria máxima $peak MB"
echo "Meta: menos de 1500 ms y menos de 300 MB"
