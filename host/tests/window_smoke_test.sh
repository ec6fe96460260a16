#!/bin/bash
# The screens' smoke run in the real window: virtual display, session bus, unlocked
# gnome-keyring and a fresh data folder. The first start explores the sample company, creates
# a project and records an expense through the capture dialog until the host has saved it; the
# second start, on the same store, must find that project and show its figures.
set -u
binary=${1:?usage: window_smoke_test.sh PATH_TO_CUADRIX}
binary=$(readlink -f "$binary")
# GTK and WebKit keep their allocations to the end, and LeakSanitizer's exit scan crashes among
# WebKit's threads; leaks of our own code are watched by the other tests.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

if [ -z "${2:-}" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
        XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    dbus-run-session -- "$0" "$binary" session || exit 1
    echo "PASS"
    exit 0
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "$0")/desktop_session.sh"
unlock_keyring

run_app() {
    CUADRIX_APP_SELFTEST=smoke timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" "$binary" app \
        >"$XDG_RUNTIME_DIR/out" 2>"$XDG_RUNTIME_DIR/err"
    status=$?
    out=$(grep '^selftest ' "$XDG_RUNTIME_DIR/out")
    echo "run $1: exit $status: $out"
    [ "$status" -eq 0 ] || { cat "$XDG_RUNTIME_DIR/out" "$XDG_RUNTIME_DIR/err" >&2; fail "run $1 exited with $status"; }
}

run_app 1
[ "$out" = "selftest smoke first ventas=\$16,000.00 resultado=\$6,000.00 guardado=1 movimientos=1" ] ||
    fail "first start: $out"
grep -q "Prueba de humo" "$XDG_DATA_HOME/mx.cuadrix.desktop/cuadrix.sqlite" && fail "the project is stored in clear text"

run_app 2
# The sample company was saved too; the smoke project holds only its expense.
[ "$out" = "selftest smoke second proyecto=Prueba de humo gastos=\$2,500.00 operaciones=1" ] || fail "second start: $out"
exit 0
