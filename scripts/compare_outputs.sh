#!/usr/bin/env bash
# Runs two builds of cuadrix over the same inputs and compares what they write: ledger and
# export of the samples and of generated projects, import of the corpus's evidence, audit,
# repair and review of its books. Identifiers and times that a run draws anew (import) are
# replaced by their order of appearance before comparing; everything else must be identical.
# Usage: scripts/compare_outputs.sh OLD_CUADRIX NEW_CUADRIX [PROJECT.json…]
# The corpus is read from ../shared/corpus beside the sources when it is there.
set -euo pipefail

[ $# -ge 2 ] || { echo "Uso: scripts/compare_outputs.sh CUADRIX_ANTERIOR CUADRIX_NUEVO [PROYECTO.json…]" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2")
shift 2
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$root/../shared/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

same=0 differ=0
# compare NAME: the outputs of both builds under $work/old/NAME and $work/new/NAME.
compare() {
  if cmp -s "$work/old/$1" "$work/new/$1"; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    echo "DIFERENTE: $1" >&2
  fi
}

# run NAME ARG…: runs the build with ARG… for both builds, keeping standard output and the exit
# code; @SIDE@ in an argument is the build's own folder. Standard input: $input, or nothing.
run() {
  local name=$1 side bin
  shift
  for side in old new; do
    bin=${!side}
    local args=()
    for arg in "$@"; do args+=("${arg//@SIDE@/$work/$side}"); done
    (cd "$work/$side" && "$bin" "${args[@]}" < "${input:-/dev/null}" > "$work/$side/$name" 2>/dev/null; echo "exit $?" >> "$work/$side/$name") || true
    # The folder each build writes into is its own, and a written workbook's size follows its
    # write time (compared by its parts instead); the rest of the text must agree.
    sed -i -E "s|$work/$side|OUT|g; s/\"bytes\": [0-9]+/\"bytes\": N/" "$work/$side/$name"
  done
  compare "$name"
}

# Import results carry new identifiers and the time of the run.
steady() {
  python3 - "$1" <<'EOF'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8", errors="surrogateescape").read()
seen = {}
def token(match):
    return seen.setdefault(match.group(0), "<%d>" % len(seen))
text = re.sub(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", token, text)
text = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z", "<time>", text)
open(path, "w", encoding="utf-8", errors="surrogateescape").write(text)
EOF
}

# A workbook's parts as one text, the write time of its properties left out.
parts() {
  python3 - "$1" <<'EOF'
import re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as book:
    for name in sorted(book.namelist()):
        text = book.read(name).decode("utf-8", "surrogateescape")
        text = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z", "<time>", text)
        sys.stdout.write("== %s\n%s\n" % (name, text))
EOF
}

# compare_book NAME: two workbooks by their parts.
compare_book() {
  local side
  for side in old new; do
    if [ -f "$work/$side/$1" ]; then parts "$work/$side/$1" > "$work/$side/$1.parts"; else echo "sin archivo" > "$work/$side/$1.parts"; fi
  done
  compare "$1.parts"
}

mkdir -p "$work/old" "$work/new"
projects=()
for mode in student business individual; do
  "$new" sample "$mode" > "$work/sample-$mode.json"
  projects+=("$work/sample-$mode.json")
done
projects+=("$@")

for project in "${projects[@]}"; do
  base=$(basename "$project" .json)
  run "ledger-$base" ledger "$project"
  run "export-$base" export "$project" -o "@SIDE@/export-$base.xlsx"
  compare_book "export-$base.xlsx"
  echo "{\"op\":\"buildLedger\",\"args\":{\"project\":$(cat "$project")}}" > "$work/request-$base.json"
  input="$work/request-$base.json" run "engine-ledger-$base" engine
done

if [ -d "$corpus" ]; then
  evidence=()
  while IFS= read -r -d '' file; do evidence+=("$file"); done < <(
    find "$corpus/cfdi" "$corpus/bank" "$corpus/extra/intake" -type f \( -name '*.xml' -o -name '*.csv' \) -print0 | sort -z)
  for file in "${evidence[@]}"; do
    base=$(basename "$file")
    run "import-$base" import "${projects[1]}" "$file" -o "@SIDE@/import-$base.cuadrix"
    for side in old new; do
      [ -f "$work/$side/import-$base.cuadrix" ] && steady "$work/$side/import-$base.cuadrix"
      steady "$work/$side/import-$base"
    done
    compare "import-$base"
    compare "import-$base.cuadrix"
  done
  run "import-all" import "${projects[1]}" "${evidence[@]}" -o "@SIDE@/import-all.cuadrix"
  for side in old new; do steady "$work/$side/import-all.cuadrix"; steady "$work/$side/import-all"; done
  compare "import-all.cuadrix"

  while IFS= read -r -d '' book; do
    base=$(basename "$book" .xlsx)
    run "audit-$base" audit "$book"
    run "repair-$base" repair "$book" -o "@SIDE@/repair-$base.xlsx"
    compare_book "repair-$base.xlsx"
    run "review-$base" review "$book" -o "@SIDE@/review-$base.xlsx"
    compare_book "review-$base.xlsx"
  done < <(find "$corpus/xlsx" "$corpus/extra/xlsx" -name '*.xlsx' -print0 | sort -z)
else
  echo "Sin corpus en $corpus: solo se comparan los proyectos." >&2
fi

echo "Salidas iguales: $same; diferentes: $differ"
[ "$differ" -eq 0 ]
