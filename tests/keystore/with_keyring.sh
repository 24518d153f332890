#!/bin/sh
# Runs a command on a private session bus with gnome-keyring's Secret Service, its login
# keyring unlocked, all in a throw-away home folder.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export PELLUCOR_TEST_KEYRING=1
dbus-run-session -- sh -c '
  printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon forks; wait until it owns the service name so that no second one is activated.
  # The limit only ends a run whose daemon never comes up.
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1))
    if [ $i -gt 600 ]; then echo "with_keyring.sh: gnome-keyring never took its name" >&2; exit 1; fi
    sleep 0.1
  done
  exec "$@"' sh "$@"
