#!/bin/sh
# A start-up step that fails shows the "Pellucor could not start" dialog; after Close the
# program ends with the step's message on standard error and leaves the files as they were.
#   startup_failure_test.sh <path to pellucor>
set -u
program=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home" NO_AT_BRIDGE=1
data="$home/com.vessmark.pellucor.desktop"

# Viewable windows titled "Pellucor": the dialog, or the main window of a start that worked.
dialog_window() {
  xwininfo -root -tree 2>/dev/null | grep '"Pellucor"' | awk '{print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done | head -1
}

# Starts the program, waits for the dialog, closes it and checks what the program said.
#   expect_dialog <name of the case> <text the message must hold>
expect_dialog() {
  "$program" >"$home/out.log" 2>&1 &
  pid=$!
  window=""
  i=0
  while [ $i -lt 600 ] && [ -z "$window" ] && kill -0 $pid 2>/dev/null; do
    sleep 0.1
    window=$(dialog_window)
    i=$((i + 1))
  done
  if [ -z "$window" ]; then
    fail "$1: no dialog; the program said: $(cat "$home/out.log")"
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    return
  fi
  sleep 0.5
  kill -0 $pid 2>/dev/null || fail "$1: the program ended while its dialog was up"
  xdotool windowfocus --sync "$window" key Return
  i=0
  while [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  if kill -0 $pid 2>/dev/null; then
    fail "$1: the program did not end after Close"
    kill $pid
  fi
  wait $pid
  rc=$?
  [ $rc -ne 0 ] || fail "$1: a failed start ended with status 0"
  grep -q "Failed to setup app: .*$2" "$home/out.log" || fail "$1: standard error lacks '$2': $(cat "$home/out.log")"
}

# A key file of 31 bytes.
mkdir -p "$data"
head -c 31 /dev/urandom >"$data/key.plain"
expect_dialog "short key file" "the stored database key is 31 bytes, expected 32"

# state.db written with another key: the file stays as it was.
rm -rf "$data"
mkdir -p "$data"
head -c 32 /dev/urandom >"$data/key.plain"
chmod 600 "$data/key.plain"
# The main window is made after state.db has been made and its table committed.
"$program" >"$home/first.log" 2>&1 &
pid=$!
i=0
while [ $i -lt 600 ] && [ -z "$(dialog_window)" ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
kill $pid
wait $pid 2>/dev/null
[ -s "$data/state.db" ] || fail "the first start made no state.db: $(cat "$home/first.log")"
head -c 32 /dev/urandom >"$data/key.plain"
before=$(sha256sum "$data/state.db")
expect_dialog "state.db with another key" "wrong key, or the file is not a SQLite3-Multiple-Ciphers database"
[ "$(sha256sum "$data/state.db")" = "$before" ] || fail "state.db changed"

# The data folder's place taken by a file.
rm -rf "$data"
echo "not a folder" >"$data"
expect_dialog "data folder is a file" "failed to create $data: "

[ $failures -eq 0 ] && echo "start-up failure tests passed"
exit $failures
