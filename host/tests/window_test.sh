#!/bin/bash
# Starts `cuadrix app` for real: virtual display, session bus, unlocked gnome-keyring and a
# fresh data folder. The page saves a project through the bridge on the first start and must
# find it on the second; then, with the same database but a keyring without its key, start-up
# must fail with the fatal sentence and leave the database untouched. Then, in a fresh store,
# the screens open the sample company, show its figures and save it through the bridge. Last,
# two exports go through the real file chooser: the sample's Excel workbook accepted in
# Downloads, then one cancelled.
set -u
binary=${1:?usage: window_test.sh PATH_TO_CUADRIX}
binary=$(readlink -f "$binary")
# GTK and WebKit keep their allocations to the end, and LeakSanitizer's exit scan crashes among
# WebKit's threads; leaks of our own code are watched by the other tests.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

phase=${2:-}
if [ -z "$phase" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    session() {  # session NAME PHASE: its own home, data folder and keyring
        export HOME="$work/$1/home" XDG_DATA_HOME="$work/$1/data" XDG_CONFIG_HOME="$work/$1/config" \
            XDG_CACHE_HOME="$work/$1/cache" XDG_RUNTIME_DIR="$work/$1/run"
        mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
        chmod 700 "$XDG_RUNTIME_DIR"
        dbus-run-session -- "$0" "$binary" "$2"
    }
    session first roundtrip || exit 1
    # The same database next to a keyring that never held its key.
    mkdir -p "$work/second/data"
    cp -a "$work/first/data/mx.cuadrix.desktop" "$work/second/data/" || exit 1
    session second missing-key || exit 1
    session third screens || exit 1
    session fourth save || exit 1
    echo "PASS"
    exit 0
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "$0")/desktop_session.sh"
unlock_keyring

run_app() {
    CUADRIX_APP_SELFTEST=${kind:-1} timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" "$binary" app \
        >"$XDG_RUNTIME_DIR/out" 2>"$XDG_RUNTIME_DIR/err"
    status=$?
    out=$(grep '^selftest ' "$XDG_RUNTIME_DIR/out")
    echo "run $1: exit $status: $out"
}

database="$XDG_DATA_HOME/mx.cuadrix.desktop/cuadrix.sqlite"

if [ "$phase" = screens ]; then
    # The screens themselves on the real bridge, in a fresh store: the welcome page, the sample
    # company's figures, and its save.
    kind=ui run_app ui
    [ "$status" -eq 0 ] || { cat "$XDG_RUNTIME_DIR/out" "$XDG_RUNTIME_DIR/err" >&2; fail "screens run exited with $status"; }
    [ "$out" = "selftest ui ventas=\$16,000.00 resultado=\$6,000.00 guardado=1" ] || fail "screens run: $out"
    exit 0
fi

if [ "$phase" = save ]; then
    # The chooser starts in Downloads when it exists, with the suggested name and the Excel filter.
    mkdir -p "$HOME/Downloads"
    kind=save run_app save
    [ "$status" -eq 0 ] || { cat "$XDG_RUNTIME_DIR/out" "$XDG_RUNTIME_DIR/err" >&2; fail "save run exited with $status"; }
    # The first is the screens' Excel export of the sample company named "Reporte: enero".
    [ "$out" = "selftest saved=Reporte enero__Cuadrix.xlsx cancelled=true" ] || fail "save run: $out"
    dialogs=$(grep '^dialog ' "$XDG_RUNTIME_DIR/out")
    expected="dialog name=Reporte enero__Cuadrix.xlsx folder=$HOME/Downloads filter=Libro de Excel
dialog name=Cancelar.xlsx folder=$HOME/Downloads filter=Libro de Excel"
    [ "$dialogs" = "$expected" ] || fail "file chooser: $dialogs"
    [ "$(head -c 4 "$HOME/Downloads/Reporte enero__Cuadrix.xlsx" | od -An -tu1 | tr -s ' ')" = " 80 75 3 4" ] ||
        fail "written file: $(ls -la "$HOME/Downloads")"
    [ "$(stat -c %s "$HOME/Downloads/Reporte enero__Cuadrix.xlsx")" -gt 10000 ] || fail "the workbook is too small"
    [ ! -e "$HOME/Downloads/Cancelar.xlsx" ] || fail "the cancelled export was written"
    [ "$(ls -A "$HOME/Downloads" | wc -l)" -eq 1 ] || fail "temporary files left: $(ls -A "$HOME/Downloads")"
    exit 0
fi

if [ "$phase" = missing-key ]; then
    before=$(sha256sum "$database")
    run_app 3
    [ "$status" -ne 0 ] || fail "start-up without the key succeeded"
    [ -z "$out" ] || fail "the page ran without the key: $out"
    expected="No se pudo iniciar Cuadrix. Revisa el almacén seguro del sistema y los permisos de la carpeta de datos. Falta la clave del almacén seguro para la base existente. No se generó una clave nueva ni se modificaron tus datos."
    grep -qxF "$expected" "$XDG_RUNTIME_DIR/err" || fail "unexpected message: $(cat "$XDG_RUNTIME_DIR/err")"
    [ "$(sha256sum "$database")" = "$before" ] || fail "the database changed"
    exit 0
fi

run_app 1
[ "$status" -eq 0 ] || { cat "$XDG_RUNTIME_DIR/err" >&2; fail "first start exited with $status"; }
[ "$out" = "selftest found=0 saved=1 count=1 evalBlocked=1 unknownRefused=1" ] || fail "first start: $out"
[ -s "$database" ] || fail "no database at $database"
grep -q "Prueba de la ventana" "$database" && fail "the project is stored in clear text"

run_app 2
[ "$status" -eq 0 ] || { cat "$XDG_RUNTIME_DIR/err" >&2; fail "second start exited with $status"; }
[ "$out" = "selftest found=1 name=Prueba de la ventana evalBlocked=1 unknownRefused=1" ] || fail "second start: $out"

