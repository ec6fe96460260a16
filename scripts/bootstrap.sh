#!/usr/bin/env bash
# Installs what Cuadrix needs to build and test on Debian 12. Safe to run again:
# only missing packages are installed, and apt-get update runs at most once.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config
  # core libraries
  nlohmann-json3-dev libboost-dev libutf8proc-dev libpcre2-dev libssl-dev libcli11-dev libmimalloc-dev
  # document intake: XML, PDF text, OCR with the Spanish model
  libpugixml-dev libpoppler-cpp-dev libtesseract-dev libleptonica-dev tesseract-ocr-spa zlib1g-dev
  # workbook output and practice review
  libzip-dev
  # desktop host: record store, secret store, browser-mode server
  libsqlite3-dev libsecret-1-dev libcpp-httplib-dev
  # connected accounts: HTTPS client and the loopback listener
  libcurl4-openssl-dev libasio-dev
  # screens: built with Node and npm, tested in Debian's Chromium
  nodejs chromium
  # desktop window and its test under a virtual display with a real Secret Service
  libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils xvfb xauth dbus dbus-x11 gnome-keyring
  # tests, fuzzing and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev ledger hyperfine time unzip
  # spreadsheet recalculation checks and rendered test pictures
  libreoffice-calc-nogui python3-uno fonts-dejavu-core libfreetype-dev
  # the producer matrix of the practice review writes and reads workbooks with these
  python3-openpyxl python3-xlsxwriter
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Se necesitan permisos de administrador para instalar: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  echo "Instalando paquetes: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# NodeSource's nodejs carries npm; Debian's does not, and then its npm package is needed.
if ! command -v npm >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >&2
fi

# The screens' packages (ui/): installed when missing or older than the lock file.
ui_dir="$(cd "$(dirname "$0")/.." && pwd)/ui"
if [ -f "$ui_dir/package-lock.json" ] && { [ ! -f "$ui_dir/node_modules/.package-lock.json" ] ||
    [ "$ui_dir/package-lock.json" -nt "$ui_dir/node_modules/.package-lock.json" ]; }; then
  echo "Instalando los paquetes de las pantallas (npm ci en ui/)…" >&2
  (cd "$ui_dir" && npm ci --no-audit --no-fund --loglevel=error) >&2
fi

# SheetJS for the producer matrix (practice/tests/sheetjs/), installed when missing.
sheetjs_dir="$(cd "$(dirname "$0")/.." && pwd)/practice/tests/sheetjs"
if [ -f "$sheetjs_dir/package.json" ] && [ ! -d "$sheetjs_dir/node_modules/xlsx" ]; then
  echo "Instalando SheetJS para las pruebas de productores (npm install en practice/tests/sheetjs)…" >&2
  (cd "$sheetjs_dir" && npm install --no-audit --no-fund --loglevel=error) >&2
fi
