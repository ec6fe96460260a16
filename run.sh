#!/usr/bin/env bash
# Builds Cuadrix into build/ and shows the accounting engine at work on the demonstration
# company. The executable is build/cuadrix.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target cuadrix -j "$(nproc)"

# Until the screens are part of the build, show the command line and one ledger.
build/cuadrix --help
echo >&2
echo "== build/cuadrix sample business > build/muestra.json; build/cuadrix ledger build/muestra.json ==" >&2
build/cuadrix sample business > build/muestra.json
build/cuadrix ledger build/muestra.json
