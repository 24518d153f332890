#!/bin/sh
# Runs a command with an unlocked Secret Service keyring on the current session bus.
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
exec "$@"
