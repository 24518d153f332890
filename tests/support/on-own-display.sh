#!/bin/sh
# Runs a command on an X display of its own and ends the display after it.
#   on-own-display.sh [-s WIDTHxHEIGHTxDEPTH] COMMAND [ARGUMENT ...]
# Xvfb picks a free display number itself and writes it only once it accepts connections
# (-displayfd), so tests started side by side never race for a number nor connect too early,
# as guessing a number from lock files does. -noreset: a server resets when its last client
# leaves and refuses, for that moment, the clients that connect meanwhile.
set -eu
screen=1280x1024x24
if [ "${1:-}" = -s ]; then
  screen=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [-s WIDTHxHEIGHTxDEPTH] COMMAND [ARGUMENT ...]" >&2
  exit 2
fi

folder=$(mktemp -d)
server=
end() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap end EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server takes every cookie in its file, whatever the display; the client looks one up
# by display number, added once the number is known.
cookie=$(mcookie)
: >"$folder/Xauthority"
xauth -q -f "$folder/Xauthority" add :65535 . "$cookie"
mkfifo "$folder/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -auth "$folder/Xauthority" -screen 0 "$screen" \
  3>"$folder/display" >"$folder/Xvfb.log" 2>&1 &
server=$!
number=
read -r number <"$folder/display" || true
if [ -z "$number" ]; then
  echo "on-own-display: Xvfb did not start: $(cat "$folder/Xvfb.log")" >&2
  exit 1
fi
xauth -q -f "$folder/Xauthority" add ":$number" . "$cookie"

status=0
DISPLAY=":$number" XAUTHORITY="$folder/Xauthority" "$@" || status=$?
exit $status
