#!/bin/sh
# Runs a program in a session bus of its own with an unlocked Secret Service
# keyring (password "pw") kept in a throw-away home.
set -u
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/runtime"
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
XDG_RUNTIME_DIR=$home/runtime dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    # Wait until the unlocked keyring owns the Secret Service name, so that
    # no second, locked keyring gets started on demand.
    for i in $(seq 50); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
            | grep -q "boolean true" && exec "$@"
        sleep 0.1
    done
    echo "the keyring did not start" >&2
    exit 1' sh "$@"
