#!/usr/bin/env bash
# modem-vs-peers.sh — our AFSK decoder beside Dire Wolf and multimon-ng on the same corpus.
#
# Usage:  bench/modem-vs-peers.sh CORPUS_DIR [TSV_OUT]
#   CORPUS_DIR  folder made by ../shared/bench/make-modem-corpus.sh (manifest.tsv, NAME.wav, NAME.txt)
#   TSV_OUT     optional: also write the raw per-file numbers there
# Environment:
#   AFSK_DECODE   our decoder (default: build/tools/afsk-decode/afsk-decode under the project)
#   PEERS_SCRIPT  the peers' script (default: ../shared/bench/modem-peers.sh beside the project)
#   JOBS, REPEAT, DW_BEST_*, DW_MAX_*   as for modem-peers.sh, used for both halves
#
# First runs modem-peers.sh (Dire Wolf's atest default and best, multimon-ng), then our decoder
# with the default and the maximum-effort profile sets, file by file with the same JOBS and
# REPEAT, and prints one table. Every decoded frame is checked against NAME.txt: "N (ok G)"
# means only G of the N are distinct sent frames (the rest are duplicates or wrong frames
# that passed the FCS). CPU is user+system seconds from GNU time, the least of REPEAT runs.
# The closing lines check the targets: on every file at least as many distinct sent frames
# as Dire Wolf best, at least 887 in total, and with maximum effort no more CPU than Dire Wolf
# best over the corpus.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
: "${AFSK_DECODE:=$root/build/tools/afsk-decode/afsk-decode}"
: "${PEERS_SCRIPT:=$root/../shared/bench/modem-peers.sh}"
: "${REPEAT:=1}"
: "${JOBS:=$(nproc 2>/dev/null || echo 2)}"
export AFSK_DECODE REPEAT JOBS

die() { echo "modem-vs-peers: $*" >&2; exit 1; }

# timed N OUT CMD... -> least user+sys seconds of N runs (stdout to OUT)
timed() {
  local n="$1" out="$2" r best="" c; shift 2
  for ((r = 0; r < n; r++)); do
    "$TIME_BIN" -f '%U %S' -o "$out.time" "$@" > "$out" 2>"$out.err" || true
    c=$(awk 'NF >= 2 && $1 ~ /^[0-9.]+$/ { printf "%.2f", $1 + $2 }' "$out.time")
    [ -n "$c" ] || c=ERR
    if [ -z "$best" ] || { [ "$c" != ERR ] && awk -v a="$c" -v b="$best" 'BEGIN { exit !(b == "ERR" || a < b) }'; }; then best="$c"; fi
  done
  echo "$best"
}

# ours DIR FILE BAUD TMP -> "count ok bad cpu count ok bad cpu" (default set, maximum effort)
ours() {
  local dir="$1" wav="$2" baud="$3" tmp="$4" t row=() set opts cpu
  t="$tmp/${wav%.wav}"
  for set in default max; do
    opts=()
    [ "$baud" -lt 600 ] && opts+=(--hf300)
    [ "$set" = max ] && opts+=(--max-effort)
    cpu=$(timed "$REPEAT" "$t.$set.out" "$AFSK_DECODE" "$dir/$wav" "${opts[@]}")
    awk -F'\t' 'NF >= 3 { sub(/<0x0a>$/, "", $3); print $3 }' "$t.$set.out" > "$t.$set.frames"
    row+=("$(wc -l < "$t.$set.frames" | tr -d ' ')")
    # shellcheck disable=SC2046
    row+=($(awk 'NR == FNR { sent[$0] = 1; next }
                 { if (($0 in sent) && !($0 in got)) { got[$0] = 1; good++ } else bad++ }
                 END { printf "%d %d\n", good, bad }' "$dir/${wav%.wav}.txt" "$t.$set.frames"))
    row+=("$cpu")
  done
  echo "${row[*]}" > "$t.ours"
}

main() {
  [ $# -ge 1 ] || { sed -n '2,20p' "$0"; exit 2; }
  local dir="${1%/}" tsv_out="${2:-}"
  [ -d "$dir" ] && [ -f "$dir/manifest.tsv" ] || die "no corpus with a manifest.tsv in $dir"
  [ -x "$AFSK_DECODE" ] || die "no decoder at $AFSK_DECODE (build the afsk-decode target, or set AFSK_DECODE)"
  [ -x "$PEERS_SCRIPT" ] || [ -f "$PEERS_SCRIPT" ] || die "no peers' script at $PEERS_SCRIPT"
  TIME_BIN=$(type -P time) || die "missing GNU time (Debian package time)"
  export TIME_BIN
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

  echo "running the peers ($PEERS_SCRIPT) ..." >&2
  bash "$PEERS_SCRIPT" "$dir" "$tmp/peers.tsv" > "$tmp/peers.md"
  echo "running ours ($AFSK_DECODE) ..." >&2
  export -f ours timed
  awk -F'\t' -v t="$tmp" 'NR > 1 { print $1, $2, t }' "$dir/manifest.tsv" |
    xargs -P "$JOBS" -L 1 bash -c 'ours "$0" "$1" "$2" "$3"' "$dir"

  # One row per file: the peers' columns (count, ok, bad, cpu per decoder), then ours.
  awk -F'\t' -v t="$tmp" '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    {
      name = $1; sub(/ \(-D [0-9]+\)$/, "", name); base = name; sub(/\.wav$/, "", base)
      getline o < (t "/" base ".ours"); split(o, v, " ")
      printf "%s\t%s", name, $2
      n = split("dw_default dw_best multimon", peers, " ")
      for (p = 1; p <= n; p++) {
        c = col[peers[p]]
        printf "\t%s\t%s\t%s\t%s", $c, $(c + 1), $(c + 2), $(c + 3)
      }
      printf "\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]
    }' "$tmp/peers.tsv" > "$tmp/all.tsv"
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
      printf "Target, at least 887 distinct sent frames in total (ours max): %d, %s\n", ok[4], verdict
      verdict = (t[4] <= t[1]) ? "met" : "NOT met"
      printf "Target, CPU of ours max at most that of DW best: %.2f s vs %.2f s, %s\n", t[4], t[1], verdict
    }' "$tmp/all.tsv"
  echo
  sed -n '/^DW best = /,$p' "$tmp/peers.md"
  echo "ours = \`afsk-decode FILE\` / \`afsk-decode FILE --hf300\`; ours max adds \`--max-effort\` ($(basename "$AFSK_DECODE"), $JOBS file(s) in parallel, least CPU of $REPEAT run(s))"
}

main "$@"
