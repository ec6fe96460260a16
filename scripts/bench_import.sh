#!/usr/bin/env bash
# Import benchmark: 1,000 CFDI files made from a corpus invoice with fresh folios, imported
# by `cuadrix import` into one project (Release build in build/bench), and one bank statement
# of 1,000,000 rows. Reports hyperfine medians and peak memory.
# Usage: scripts/bench_import.sh [CORPUS_DIR]   (default: ../shared/corpus beside the clone)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
build="$root/build/bench-release"
data="$build/import"
runs="${HYPERFINE_RUNS:-5}"
template="$corpus/cfdi/satcfdi-I-iva16-ppd-amp-stamped.xml"

[ -f "$template" ] || { echo "No se encontró el CFDI de muestra: $template" >&2; exit 1; }
source "$root/scripts/bench_common.sh"
release_build "$root" "$build" cuadrix

rm -rf "$data" && mkdir -p "$data/cfdi"
uuid=$(grep -o 'UUID="[^"]*"' "$template" | head -1 | cut -d'"' -f2)
for i in $(seq -w 1 1000); do
  sed "s/$uuid/6d7434a6-e3f2-47ad-9e4c-00000000$i/" "$template" > "$data/cfdi/f$i.xml"
done
"$build/cuadrix" sample business > "$data/project.json"

{
  echo "Fecha,Concepto,Importe"
  for i in $(seq 1 1000000); do echo "2026-01-$(( i % 28 + 1 )),Movimiento $i,$(( i % 977 )).50"; done
} > "$data/statement.csv"

cd "$data"
hyperfine --runs "$runs" --export-json import.json \
  -n "import 1000 CFDI" "$build/cuadrix import project.json cfdi/*.xml -o out.cuadrix > /dev/null" \
  -n "import CSV 1,000,000 rows" "$build/cuadrix import project.json statement.csv -o out-csv.cuadrix > /dev/null"
for cmd in "cfdi/*.xml" "statement.csv"; do
  peak=$( /usr/bin/time -v bash -c "$build/cuadrix import project.json $cmd -o peak.cuadrix > /dev/null" 2>&1 \
          | awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }')
  echo "Memoria máxima ($cmd): $peak MB"
done
