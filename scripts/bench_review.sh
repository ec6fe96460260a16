#!/usr/bin/env bash
# Review benchmark: a Release build in build/bench-release, a generated practice of about
# 200,000 formula cells (a 20,000-line journal with its running-balance chain, whole-column
# sums in the trial balance, empty T-accounts to link), and the hyperfine median of
# `cuadrix review`, which runs in its own worker process as it does for the screens.
# Environment: HYPERFINE_RUNS (default 5), PRACTICE_ROWS (default 20000).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-release"
data="$build/review"
runs="${HYPERFINE_RUNS:-5}"
rows="${PRACTICE_ROWS:-20000}"

source "$root/scripts/bench_common.sh"
require_tools cmake ninja hyperfine /usr/bin/time

release_build "$root" "$build" cuadrix cuadrix_make_practice

mkdir -p "$data"
book="$data/practica-$rows.xlsx"
"$build/bench/cuadrix_make_practice" --rows "$rows" --out "$book"
cd "$data"
"$build/cuadrix" review "$book" -o revisada.xlsx > resultado.json
formulas=$("$build/cuadrix" audit "$book" | awk -F': ' '/"formulaCount"/ { gsub(/,/, "", $2); print $2 }')
echo "Libro: $(du -k "$book" | cut -f1) KB, $formulas fórmulas" >&2

hyperfine --warmup 1 --runs "$runs" --export-csv review.csv \
  -n "review $rows" "$build/cuadrix review $book -o revisada.xlsx > /dev/null" \
  -n "audit $rows" "$build/cuadrix audit $book > /dev/null" >&2
review_ms=$(awk -F, 'NR == 2 { printf "%.0f", $4 * 1000 }' review.csv)
audit_ms=$(awk -F, 'NR == 3 { printf "%.0f", $4 * 1000 }' review.csv)
# Peak resident memory: the largest of the command and its worker, which waits for it.
peak_mb=$( /usr/bin/time -v "$build/cuadrix" review "$book" -o revisada.xlsx 2>&1 >/dev/null \
           | awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }')
echo
echo "Revisión de una práctica de $formulas fórmulas (hyperfine, mediana de $runs corridas)"
echo "  cuadrix review: $review_ms ms (objetivo: menos de 10000 ms)"
echo "  cuadrix audit:  $audit_ms ms"
echo "  memoria máxima de la revisión: $peak_mb MB"
