#!/usr/bin/env bash
# Documents benchmark in browser mode: a selection of 200 CFDI files (the corpus invoices with
# fresh folios) imported into a generated project of 10,000 operations through the engine ops of
# the documents screen (its own flow code, run by vite-node against a Release `cuadrix serve`).
# Prints every run and the medians.
# Environment: BENCH_DOCUMENTS_RUNS (default 7), BENCH_DOCUMENTS_FILES (default 200),
# BENCH_DOCUMENTS_OPERATIONS (default 10000), BENCH_DOCUMENTS_BUILD (default build/bench-release).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_DOCUMENTS_BUILD:-$root/build/bench-release}"
runs="${BENCH_DOCUMENTS_RUNS:-7}"
count="${BENCH_DOCUMENTS_FILES:-200}"
operations="${BENCH_DOCUMENTS_OPERATIONS:-10000}"
corpus="$root/../shared/corpus/cfdi"

source "$root/scripts/bench_common.sh"
require_tools cmake ninja node
[ -d "$corpus" ] || { echo "No se encontró el corpus de CFDI: $corpus" >&2; exit 1; }
[ -x "$root/ui/node_modules/.bin/vite-node" ] || { echo "Falta ui/node_modules; ejecuta scripts/bootstrap.sh." >&2; exit 1; }
release_build "$root" "$build" cuadrix cuadrix_make_project

data="$build/documents"
rm -rf "$data" && mkdir -p "$data/cfdi"
project="$data/p$operations.json"
"$build/bench/cuadrix_make_project" --operations "$operations" --seed 1 --out "$project" 2>/dev/null

# Every corpus invoice or credit note with a folio, in turn, each copy with a folio of its own.
templates=()
for file in "$corpus"/*-I-*.xml "$corpus"/*-E-*.xml; do
  grep -q 'UUID="' "$file" && templates+=("$file")
done
for i in $(seq 1 "$count"); do
  template="${templates[$(( (i - 1) % ${#templates[@]} ))]}"
  uuid=$(grep -o 'UUID="[^"]*"' "$template" | head -1 | cut -d'"' -f2)
  printf -v name 'factura-%03d.xml' "$i"
  printf -v fresh '6d7434a6-e3f2-47ad-9e4c-%012d' "$i"
  printf -v day '%02d' $(( (i - 1) % 28 + 1 ))
  # Dated in the generated project's month (2026-01), so that the proposals can be confirmed.
  sed -e "s/$uuid/$fresh/" -e "0,/ Fecha=\"[0-9-]*T/s// Fecha=\"2026-01-${day}T/" "$template" > "$data/cfdi/$name"
done

log="$data/serve.log"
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

cd "$root/ui"
BENCH_SERVER_PID="$server" npx vite-node --root .. ../scripts/bench_documents.ts "$url" "$project" "$runs" "$data"/cfdi/*.xml
