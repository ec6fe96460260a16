# Sourced by the window tests inside their dbus-run-session: an unencrypted login keyring, so no
# prompt (which needs a display of its own) is ever shown; the empty password then unlocks it.
unlock_keyring() {
    mkdir -p "$XDG_DATA_HOME/keyrings"
    printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
        >"$XDG_DATA_HOME/keyrings/login.keyring"
    echo login >"$XDG_DATA_HOME/keyrings/default"
    eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets)" || fail "gnome-keyring-daemon"
    export GNOME_KEYRING_CONTROL
}
