#!/usr/bin/env bash
# Builds every fuzz target with clang in build/fuzz and runs each for a number of seconds:
# the project target on a copy of its seed corpus, the file readers on seeds from the shared
# corpus when it is present. Exits non-zero when a target finds a crash, a leak or a timeout;
# the input that caused it is left in build/fuzz/artifacts/.
# Usage: scripts/fuzz_smoke.sh [SECONDS_PER_TARGET] [LIBFUZZER_FLAGS...]   (default 30)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${1:-30}"
shift || true
targets=(fuzz_project fuzz_delta fuzz_cfdi fuzz_delimited fuzz_workbook_package fuzz_package_round_trip
         fuzz_scan_references fuzz_model_formula fuzz_import_workbook fuzz_identity_token fuzz_event_stream)

command -v clang++ >/dev/null || { echo "Falta clang; ejecuta scripts/bootstrap.sh." >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCUADRIX_FUZZ=ON -DCUADRIX_TESTS=OFF -DCUADRIX_BENCH=OFF >/dev/null
ninja -C "$build" -j2 "${targets[@]}"

mkdir -p "$build/artifacts"
# UBSan only reports and goes on unless told to stop; a report must fail the run.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
shared="$root/../shared/corpus"

for target in "${targets[@]}"; do
  corpus="$build/corpus-run/$target"
  rm -rf "$corpus" && mkdir -p "$corpus"
  case "$target" in
    fuzz_project) cp "$root"/fuzz/corpus/* "$corpus/" ;;
    fuzz_delta) cp "$root"/fuzz/corpus-delta/* "$corpus/" ;;
    fuzz_cfdi) [ -d "$shared/cfdi" ] && cp "$shared"/cfdi/*.xml "$corpus/" ;;
    fuzz_delimited) [ -d "$shared/bank" ] && cp "$shared"/bank/*.csv "$corpus/" ;;
    fuzz_package_round_trip)
      # The workbook part and first worksheet of each producer's book, split by a NUL byte.
      for book in "$shared"/xlsx/*.xlsx "$shared"/extra/xlsx/*.xlsx; do
        [ -f "$book" ] || continue
        first=$(unzip -Z1 "$book" 2>/dev/null | grep -m1 '^xl/worksheets/[^/]*\.xml$') || continue
        { unzip -p "$book" xl/workbook.xml; printf '\000'; unzip -p "$book" "$first"; } \
          >"$corpus/$(basename "$book" .xlsx)" 2>/dev/null || true
      done ;;
    fuzz_import_workbook)
      # One cell per line after a first byte that picks the sheets (see the target).
      data="$root/intake/tests/data"
      { printf '\002'; tr ',' '\n' <"$data/Ingresos.csv"; } >"$corpus/ingresos"
      { printf '\003'; tr ',' '\n' <"$data/Gastos.csv"; } >"$corpus/gastos"
      { printf '\000'; awk -F, 'NR > 4 { for (i = 1; i <= 14; i++) print $i }' "$data/Operaciones.csv"; } \
        >"$corpus/operaciones" ;;
    fuzz_model_formula)
      printf '%s' '=SUM(C5:C9)' >"$corpus/sum"
      printf '%s' 'SUMIF(B5:B9,"Bancos",C5:C9)' >"$corpus/sumif"
      printf '%s' "ROUND('Balanza de comprobación'!D6*H200,2)^-C5%" >"$corpus/round"
      printf '%s' 'el asiento en Diario!C1 y la celda c5' >"$corpus/note" ;;
  esac
  extra=()
  [ "$target" = fuzz_project ] && extra+=(-dict="$root/fuzz/project.dict")
  echo "== $target, $seconds s ==" >&2
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=20000 -rss_limit_mb=4096 -timeout=60 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "${extra[@]}" "$@" "$corpus"
done
