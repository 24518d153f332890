#!/usr/bin/env bash
# modem-vs-peers.sh — our AFSK decoder beside Dire Wolf and multimon-ng on the same corpus.
#
# Usage:  bench/modem-vs-peers.sh [CORPUS_DIR [TSV_OUT]]
#   CORPUS_DIR  a folder with manifest.tsv (file and baud in its first two columns), NAME.wav and
#               NAME.txt (the frames sent); without one, bench/make-modem-corpus.sh makes one in a
#               scratch folder first
#   TSV_OUT     optional: also write the raw per-file numbers there
# Environment:
#   AFSK_DECODE   our decoder (default: build/tools/afsk-decode/afsk-decode under the project)
#   JOBS          files decoded in parallel (default: nproc)
#   REPEAT        runs of each decode; the least CPU counts (default 1)
#   DW_BEST_1200, DW_BEST_300   atest options of "DW best" (defaults below)
# Needs atest (Debian package direwolf), multimon-ng, sox, GNU time.
#
# Per file: Dire Wolf's atest with its default demodulator and with DW_BEST, multimon-ng (1200 bd
# only), then our decoder with the default and the maximum-effort profile sets. Every decoded
# frame is checked against NAME.txt: "N (ok G)" means only G of the N are distinct sent frames
# (the rest are duplicates or wrong frames that passed the FCS). CPU is user+system seconds from
# GNU time, children included (multimon-ng runs sox). The closing lines check the targets: on
# every file at least as many distinct sent frames as Dire Wolf best, at least 887 in total on
# the 1090-frame corpus that bench/make-modem-corpus.sh makes, and with maximum effort no more
# CPU than Dire Wolf best over the corpus.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
: "${AFSK_DECODE:=$root/build/tools/afsk-decode/afsk-decode}"
: "${REPEAT:=1}"
: "${JOBS:=$(nproc 2>/dev/null || echo 2)}"
: "${DW_BEST_1200:=-P E+ -F 1}"   # E demodulator, several slicers, one-bit repair
: "${DW_BEST_300:=-P DE+ -F 1}"   # D and E demodulators, several slicers, one-bit repair
export AFSK_DECODE REPEAT DW_BEST_1200 DW_BEST_300

die() { echo "modem-vs-peers: $*" >&2; exit 1; }

# timed N OUT CMD... -> least user+sys seconds of N runs (stdout and stderr to OUT)
timed() {
  local n="$1" out="$2" r best="" c; shift 2
  for ((r = 0; r < n; r++)); do
    "$TIME_BIN" -f '%U %S' -o "$out.time" "$@" > "$out" 2>&1 || true
    c=$(awk 'NF >= 2 && $1 ~ /^[0-9.]+$/ { printf "%.2f", $1 + $2 }' "$out.time")
    [ -n "$c" ] || c=ERR
    if [ -z "$best" ] || { [ "$c" != ERR ] && awk -v a="$c" -v b="$best" 'BEGIN { exit !(b == "ERR" || a < b) }'; }; then best="$c"; fi
  done
  echo "$best"
}

# score SENT FRAMES -> "count ok bad": lines decoded, distinct sent frames among them, the others
score() {
  awk 'NR == FNR { sent[$0] = 1; next }
       { n++; if (($0 in sent) && !($0 in got)) { got[$0] = 1; ok++ } else bad++ }
       END { printf "%d %d %d\n", n, ok, bad }' "$1" "$2"
}

# one DIR FILE BAUD TMP -> TMP/NAME.row: per decoder "count ok bad cpu", n/a where it does not apply
one() {
  local dir="$1" wav="$2" baud="$3" tmp="$4" t row=() rate dec=() best cpu set opts
  t="$tmp/${wav%.wav}"
  local sent="$dir/${wav%.wav}.txt"
  # atest refuses 1200 bd AFSK above about 48 kHz unless it decimates.
  rate=$(soxi -r "$dir/$wav")
  if [ "$rate" -gt 48000 ]; then dec=(-D $(( (rate + 47999) / 48000 ))); fi
  if [ "$baud" -lt 600 ]; then best=$DW_BEST_300; else best=$DW_BEST_1200; fi

  for set in default best; do
    opts=()
    # shellcheck disable=SC2206
    [ "$set" = best ] && opts=($best)
    cpu=$(timed "$REPEAT" "$t.dw_$set.out" atest -B "$baud" "${dec[@]}" "${opts[@]}" "$dir/$wav")
    sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$t.dw_$set.out" | sed -n 's/^\[[0-9][0-9.]*\] //p' | sed 's/<0x0a>$//' > "$t.dw_$set.frames"
    # shellcheck disable=SC2207
    row+=($(score "$sent" "$t.dw_$set.frames") "$cpu")
  done

  if [ "$baud" -ge 600 ] && [ "$baud" -lt 1800 ]; then
    # -r: repeatable dither in the sox that multimon-ng runs to resample.
    cpu=$(timed "$REPEAT" "$t.mm.out" multimon-ng -r -q -A -t wav -a AFSK1200 "$dir/$wav")
    sed -n 's/^APRS: //p' "$t.mm.out" > "$t.mm.frames"
    # shellcheck disable=SC2207
    row+=($(score "$sent" "$t.mm.frames") "$cpu")
  else
    row+=(n/a - - n/a)
  fi

  for set in default max; do
    opts=()
    [ "$baud" -lt 600 ] && opts+=(--hf300)
    [ "$set" = max ] && opts+=(--max-effort)
    cpu=$(timed "$REPEAT" "$t.ours_$set.out" "$AFSK_DECODE" "$dir/$wav" "${opts[@]}")
    awk -F'\t' 'NF >= 3 { sub(/<0x0a>$/, "", $3); print $3 }' "$t.ours_$set.out" > "$t.ours_$set.frames"
    # shellcheck disable=SC2207
    row+=($(score "$sent" "$t.ours_$set.frames") "$cpu")
  done
  echo "${row[*]}" > "$t.row"
}

main() {
  local dir="${1:-}" tsv_out="${2:-}" tool
  for tool in atest multimon-ng sox soxi awk xargs; do command -v "$tool" > /dev/null || die "missing tool: $tool"; done
  TIME_BIN=$(type -P time) || die "missing GNU time (Debian package time)"
  export TIME_BIN
  [ -x "$AFSK_DECODE" ] || die "no decoder at $AFSK_DECODE (build the afsk-decode target, or set AFSK_DECODE)"
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
  if [ -z "$dir" ]; then
    dir="$tmp/corpus"
    "$root/bench/make-modem-corpus.sh" "$dir"
  fi
  dir="${dir%/}"
  [ -f "$dir/manifest.tsv" ] || die "no corpus with a manifest.tsv in $dir"

  echo "decoding with the peers and ours ..." >&2
  export -f one timed score
  awk -F'\t' -v t="$tmp" 'NR > 1 { print $1, $2, t }' "$dir/manifest.tsv" |
    xargs -P "$JOBS" -L 1 bash -c 'set -euo pipefail; one "$0" "$1" "$2" "$3"' "$dir"

  # One row per file: name, frames sent, then count, ok, bad, cpu for each of the five decoders.
  awk -F'\t' -v t="$tmp" -v d="$dir" 'NR > 1 {
      base = $1; sub(/\.wav$/, "", base)
      sent = 0; while ((getline line < (d "/" base ".txt")) > 0) sent++
      getline o < (t "/" base ".row"); gsub(/ /, "\t", o)
      print $1 "\t" sent "\t" o }' "$dir/manifest.tsv" > "$tmp/all.tsv"
  if [ -n "$tsv_out" ]; then
    { printf 'file\tsent'
      for d in dw_default dw_best multimon ours ours_max; do printf '\t%s\t%s_ok\t%s_bad\t%s_cpu' "$d" "$d" "$d" "$d"; done
      printf '\n'; cat "$tmp/all.tsv"; } > "$tsv_out"
  fi

  echo "| file | sent | DW default | DW best | multimon-ng | ours | ours max | CPU s DW default | CPU s DW best | CPU s multimon-ng | CPU s ours | CPU s ours max |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk -F'\t' '
    function cell(n, ok) { if (n == "n/a" || n == "ERR") return n; return (n == ok) ? n : n " (ok " ok ")" }
    { line = "| " $1 " | " $2 " |"; cpu = ""; sent += $2
      for (i = 0; i < 5; i++) {
        c = 3 + 4 * i
        line = line " " cell($c, $(c + 1)) " |"; cpu = cpu " " $(c + 3) " |"
        if ($c != "n/a") { ok[i] += $(c + 1); bad[i] += $(c + 2); tot[i] += $2; t[i] += $(c + 3) }
      }
      print line cpu
      if ($20 + 0 < $8 + 0) short = short " " $1 " (" $20 " < " $8 ")"
    }
    END {
      line = "| **total: distinct sent frames decoded** | " sent " |"; cpu = ""
      for (i = 0; i < 5; i++) { line = line " " ok[i] (tot[i] != sent ? " of " tot[i] : "") " |"; cpu = cpu sprintf(" %.2f |", t[i]) }
      print line cpu
      printf "| wrong frames (passed the FCS, never sent) | | %d | %d | %d | %d | %d | | | | | |\n", bad[0], bad[1], bad[2], bad[3], bad[4]
      print ""
      verdict = (short == "") ? "met" : ("NOT met on" short)
      printf "Target, every file at least DW best (ours max): %s\n", verdict
      verdict = (ok[4] >= 887) ? "met" : "NOT met"
      printf "Target, at least 887 distinct sent frames in total (ours max, %d sent): %d, %s\n", sent, ok[4], verdict
      verdict = (t[4] <= t[1]) ? "met" : "NOT met"
      printf "Target, CPU of ours max at most that of DW best: %.2f s vs %.2f s, %s\n", t[4], t[1], verdict
    }' "$tmp/all.tsv"
  echo
  echo "DW default = \`atest -B <baud> FILE\`; DW best = \`atest -B 1200 $DW_BEST_1200\` / \`atest -B 300 $DW_BEST_300\` (with -D n above 48 kHz)"
  echo "multimon-ng = \`multimon-ng -r -q -A -t wav -a AFSK1200 FILE\` (1200 bd only)"
  echo "ours = \`afsk-decode FILE\` / \`afsk-decode FILE --hf300\`; ours max adds \`--max-effort\` ($JOBS file(s) in parallel, least CPU of $REPEAT run(s))"
}

main "$@"
