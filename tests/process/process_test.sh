#!/bin/sh
# The program as a process: the fingerprint option without a display, and a second start
# handing over to the first instance. Runs on its own session bus.
#   process_test.sh <path to pellucor>
set -u
program=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the fingerprint works with no display and no bus ---
for args in "--host-fingerprint" "x --host-fingerprint" "--host-fingerprint --autostart y"; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$program" $args 2>/dev/null)
  rc=$?
  [ $rc -eq 0 ] || fail "'$args' ended with $rc"
  echo "$out" | grep -Eqx '[0-9a-f]{64}' || fail "'$args' printed '$out'"
done
for args in "--host-fingerprint=1" "--HOST-FINGERPRINT" "--host-fingerprin"; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" $args 2>&1)
  rc=$?
  [ $rc -ne 0 ] || fail "'$args' was taken for the fingerprint option"
  echo "$out" | grep -q "error while running the Pellucor desktop application" || fail "'$args' did not try to start: $out"
done

# --- a second start hands over and shows the first instance's window ---
data=$(mktemp -d)
trap 'kill $first 2>/dev/null; rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data"

viewable_windows() {
  xwininfo -root -tree 2>/dev/null | grep '"Pellucor"' | awk '{print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
}

bus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:com.vessmark.pellucor.desktop.SingleInstance 2>/dev/null | grep -q "boolean true"
}

# Waits for a condition; the limit only ends a test whose condition never comes.
wait_until() {
  i=0
  while [ $i -lt 600 ]; do
    if "$@"; then return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

has_viewable() { [ -n "$(viewable_windows)" ]; }

# The tray icon is made right after the main window, on the same display connection: once it
# is there, a window the start meant to show has been mapped.
tray_made() { xwininfo -root -tree 2>/dev/null | grep -q '"Pellucor": ("main-tray"'; }

# The first instance answers a hand-over before acting on it, and acts through its main loop.
# Each of three more hand-overs at sign-in is handled on that loop after the one before it;
# the last comes a turn of the loop after whatever the second start queued, so once it is
# answered, a window that start showed would be on the display.
hand_overs_settled() {
  for _ in 1 2 3; do
    dbus-send --session --print-reply --dest=com.vessmark.pellucor.desktop.SingleInstance \
      /com/vessmark/pellucor/SingleInstance com.vessmark.pellucor.SingleInstance.Hand \
      array:string:--autostart string:/ >/dev/null || return 1
  done
}

"$program" --autostart >"$data/first.log" 2>&1 &
first=$!
wait_until bus_name_owned || fail "the first instance never took its bus name"
wait_until tray_made || fail "the first instance never made its tray icon"
[ -z "$(viewable_windows)" ] || fail "a start at sign-in showed the window"

timeout 60 "$program" --autostart >/dev/null 2>&1
rc=$?
[ $rc -eq 0 ] || fail "a second start at sign-in ended with $rc"
hand_overs_settled || fail "the first instance did not answer hand-overs"
[ -z "$(viewable_windows)" ] || fail "a second start at sign-in showed the window"

# --- a second start with an argument and a working folder that are not UTF-8 ---
odd_folder="$data/$(printf 'caf\351')"
mkdir "$odd_folder"
(cd "$odd_folder" && timeout 60 "$program" --autostart "$(printf 'na\357ve')") >"$data/odd.log" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "a second start with odd bytes ended with $rc"
! grep -q CRITICAL "$data/odd.log" || fail "a second start with odd bytes complained: $(cat "$data/odd.log")"
hand_overs_settled || fail "the first instance did not answer hand-overs"
[ -z "$(viewable_windows)" ] || fail "a second start at sign-in with odd bytes showed the window"
! grep -q CRITICAL "$data/first.log" || fail "the first instance complained: $(cat "$data/first.log")"

timeout 60 "$program" >/dev/null 2>&1
rc=$?
[ $rc -eq 0 ] || fail "a second start ended with $rc"
wait_until has_viewable || fail "a second start did not show the first instance's window"
kill -0 $first 2>/dev/null || fail "the first instance ended"

kill $first 2>/dev/null
wait $first 2>/dev/null

# --- without a session bus the program still starts ---
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$program" >"$data/nobus.log" 2>&1 &
first=$!
wait_until has_viewable || fail "without a session bus the window never showed: $(cat "$data/nobus.log")"
kill -0 $first 2>/dev/null || fail "without a session bus the program ended"

[ $failures -eq 0 ] && echo "process tests passed"
exit $failures
