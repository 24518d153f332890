#!/bin/sh
# Gaps in long bursts when the sound server is starved: a private PulseAudio at normal
# priority with one null sink, one busy loop per core beside it, and sound_bursts playing
# 8 s bursts into the sink through ALSA's default device while parecord records the sink's
# monitor. Every run of exact silence (1 ms or longer) inside a burst is a gap.
#
#   bench/sound/sound-gaps.sh [BUILD_DIR] [BURSTS]
set -eu
build=${1:-build}
bursts=${2:-20}
tool="$build/bench/sound/sound_bursts"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target sound_bursts)" >&2; exit 2; }
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
busy=""
cleanup() {
  for p in $busy; do kill "$p" 2>/dev/null || true; done
  [ -n "${recorder:-}" ] && kill -INT "$recorder" 2>/dev/null || true
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# No high priority and no real time: the server competes with the load like any process.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --high-priority=no --realtime=no \
  -L "module-native-protocol-unix auth-anonymous=1" -L "module-null-sink sink_name=radio" >/dev/null 2>&1 &
server=$!
i=0
until pactl info >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "PulseAudio did not start" >&2; exit 1; }; sleep 0.1
done
pactl set-default-sink radio
pactl set-default-source radio.monitor

for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  busy="$busy $!"
done
parecord --device=radio.monitor --rate=48000 --channels=1 --format=s16le --file-format=wav "$work/out.wav" &
recorder=$!
sleep 1
"$tool" "$bursts" 8 700
sleep 1
kill -INT "$recorder"; wait "$recorder" 2>/dev/null || true; recorder=""
for p in $busy; do kill "$p"; done; busy=""

python3 - "$work/out.wav" "$bursts" <<'PY'
import re, sys, wave
w = wave.open(sys.argv[1])
rate, data = w.getframerate(), w.readframes(w.getnframes())
n = len(data) // 2
# Runs of exact silence, in samples (a run of zero bytes may begin inside a sample).
runs = [((m.start() + 1) // 2, m.end() // 2) for m in re.finditer(rb"\x00{2,}", data)]
runs = [(a, b) for a, b in runs if b > a]
# Bursts are the sound between silences of 300 ms or more (and the ends of the file); gaps are
# runs of 1 ms or more inside a burst.
spans, last = [], 0
for a, b in runs:
    if b - a >= 0.3 * rate or a == 0 or b == n:
        if a > last:
            spans.append((last, a))
        last = b
if last < n:
    spans.append((last, n))
with_gaps, gaps = 0, []
for a, b in spans:
    inner = [(y - x) * 1000 / rate for x, y in runs if a < x and y < b and y - x >= rate // 1000]
    with_gaps += bool(inner)
    gaps += inner
print(f"bursts heard: {len(spans)} of {sys.argv[2]}; bursts with gaps: {with_gaps}; gaps: {len(gaps)}"
      + (f", {min(gaps):.0f} to {max(gaps):.0f} ms, {sum(gaps):.0f} ms in all" if gaps else ""))
PY
