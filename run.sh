#!/usr/bin/env bash
# Installs what is missing, builds Cuadrix into build/ and starts it: the desktop window when a
# display exists, otherwise browser mode on 127.0.0.1 with its address printed.
set -euo pipefail
cd "$(dirname "$0")"
# Compiler cache hits across clones and build folders of this tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target cuadrix host_window -j "$(nproc)"

# A first look at the engine: the demonstration company's ledger, in short.
build/cuadrix sample business > build/muestra.json
echo "Resultados del proyecto de demostración (build/cuadrix ledger build/muestra.json):" >&2
build/cuadrix ledger build/muestra.json | grep -A5 '"incomeStatement"' >&2 || true

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/cuadrix app
fi
echo "Sin pantalla: Cuadrix abre en modo navegador. Abre la dirección que aparece abajo; Ctrl-C lo detiene." >&2
exec build/cuadrix serve
