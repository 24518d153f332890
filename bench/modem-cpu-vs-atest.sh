#!/usr/bin/env bash
# modem-cpu-vs-atest.sh — CPU time of our AFSK decoder at maximum effort against Dire Wolf's
# `atest -B <baud> -F 1` (its default demodulator with one-bit repair) over a corpus.
#
# Usage:  bench/modem-cpu-vs-atest.sh [CORPUS_DIR]
#   CORPUS_DIR  as for modem-vs-peers.sh (manifest.tsv, NAME.wav); made by make-modem-corpus.sh
#               in a scratch folder when not given
# Environment:
#   AFSK_DECODE  our decoder (default: build/tools/afsk-decode/afsk-decode under the project)
#   ROUNDS       whole passes over the corpus (default 3); each prints its totals and ratio
#   REPEAT       runs of each decode per file; the least CPU counts (default 3)
# Files are decoded one after another, ours right after atest on the same file, so both see the
# same load. CPU is the task clock of perf stat (user and system, nanosecond resolution).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
: "${AFSK_DECODE:=$root/build/tools/afsk-decode/afsk-decode}"
: "${ROUNDS:=3}"
: "${REPEAT:=3}"

die() { echo "modem-cpu-vs-atest: $*" >&2; exit 1; }
for tool in atest perf awk; do command -v "$tool" > /dev/null || die "missing tool: $tool"; done
[ -x "$AFSK_DECODE" ] || die "no decoder at $AFSK_DECODE (build the afsk-decode target, or set AFSK_DECODE)"

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
dir="${1:-}"
if [ -z "$dir" ]; then
  dir="$tmp/corpus"
  "$root/bench/make-modem-corpus.sh" "$dir" > /dev/null
fi
[ -f "$dir/manifest.tsv" ] || die "no corpus with a manifest.tsv in $dir"

# least CMD... -> the least task clock in seconds of REPEAT runs
least() {
  local r best="" t
  for ((r = 0; r < REPEAT; r++)); do
    perf stat -x, -e task-clock -o "$tmp/stat" "$@" > /dev/null 2>&1 || die "failed: $*"
    t=$(awk -F, '$3 == "task-clock" { printf "%.6f", $1 / 1000 }' "$tmp/stat")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

ratios=()
for ((round = 1; round <= ROUNDS; round++)); do
  dw=0 ours=0
  while IFS=$'\t' read -r file baud _ rate _; do
    [ "$file" = file ] && continue
    opts=(--max-effort)
    [ "$baud" -lt 600 ] && opts+=(--hf300)
    # atest refuses 1200 bd AFSK above about 48 kHz unless it decimates.
    dec=()
    if [ "$rate" -gt 48000 ]; then dec=(-D $(( (rate + 47999) / 48000 ))); fi
    dw=$(awk -v a="$dw" -v b="$(least atest -B "$baud" "${dec[@]}" -F 1 "$dir/$file")" 'BEGIN { print a + b }')
    ours=$(awk -v a="$ours" -v b="$(least "$AFSK_DECODE" "$dir/$file" "${opts[@]}")" 'BEGIN { print a + b }')
  done < "$dir/manifest.tsv"
  ratio=$(awk -v a="$ours" -v b="$dw" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  printf 'round %d: atest -F 1 %.2f s, ours --max-effort %.2f s, ratio %s\n' "$round" "$dw" "$ours" "$ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "median ratio of %d rounds: %s (target at most 0.6)\n", NR, r[int((NR + 1) / 2)] }'
