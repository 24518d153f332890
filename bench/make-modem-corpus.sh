#!/usr/bin/env bash
# make-modem-corpus.sh — the AFSK test audio that modem-vs-peers.sh decodes with us and the peers.
#
# Usage:  bench/make-modem-corpus.sh OUTDIR
# Needs Dire Wolf's gen_packets (Debian package direwolf), sox and awk.
# Writes per condition NAME.wav (16-bit mono) and NAME.txt (the frames sent, one per line, in the
# monitor format gen_packets reads), and manifest.tsv with one row per file. The same run gives
# the same files.
#
# Frames: made-up APRS-like UI frames from a seeded generator, all different within a file.
# gen_packets sends each line's final line feed as the last info byte, so decoders print it.
# SNR: tone power (gen_packets -a 50: peaks at 25 % of full scale) over the power of white noise
#   in 3 kHz, so it means the same at every sample rate.
# Twist: first-order sections (a zero lifts the space tone, a pole lowers it) tilt the spectrum
#   until the space tone is TWIST dB above the mark tone, with the mean power of the two kept.
# Clock: sox speed changes tones and baud together, as a sound card's clock error does.
set -euo pipefail
export LC_ALL=C

# name baud packets seed rate fx25 twist_db snr_db clock
CONDITIONS='
a1200_44k_clean             1200  20 101 44100  0  0 inf 1
a1200_44k_snr9              1200 100 102 44100  0  0 9   1
a1200_44k_snr7              1200 100 103 44100  0  0 7   1
a1200_44k_snr6              1200 100 104 44100  0  0 6   1
a1200_44k_snr5              1200 100 105 44100  0  0 5   1
a1200_44k_twist+6_snr10     1200  40 106 44100  0  6 10  1
a1200_44k_twist-6_snr10     1200  40 107 44100  0 -6 10  1
a1200_48k_clean             1200  20 111 48000  0  0 inf 1
a1200_48k_snr9              1200  40 112 48000  0  0 9   1
a1200_48k_snr7              1200  40 113 48000  0  0 7   1
a1200_48k_snr6              1200  40 114 48000  0  0 6   1
a1200_48k_snr5              1200  40 115 48000  0  0 5   1
a1200_48k_twist+6_snr10     1200  40 116 48000  0  6 10  1
a1200_48k_twist-6_snr10     1200  40 117 48000  0 -6 10  1
a1200_48k_clock+0.5pc_snr12 1200  40 118 48000  0  0 12  1.005
h300_22k_clean               300  10 201 22050  0  0 inf 1
h300_22k_snr2                300  40 202 22050  0  0 2   1
h300_22k_snr0                300  40 203 22050  0  0 0   1
f1200_44k_fx0_snr5          1200  25 305 44100  0  0 5   1
f1200_44k_fx16_snr5         1200  25 305 44100 16  0 5   1
f1200_44k_fx32_snr5         1200  25 305 44100 32  0 5   1
f1200_44k_fx64_snr5         1200  25 305 44100 64  0 5   1
f1200_44k_fx0_snr4          1200  25 304 44100  0  0 4   1
f1200_44k_fx16_snr4         1200  25 304 44100 16  0 4   1
f1200_44k_fx32_snr4         1200  25 304 44100 32  0 4   1
f1200_44k_fx64_snr4         1200  25 304 44100 64  0 4   1
'
# Rows with the same seed send the same frames: plain AX.25 beside FX.25 at the same SNR.

# Gain of the signal and the noise while they are worked on in floating point.
HEADROOM=0.0625
export HEADROOM

die() { echo "make-modem-corpus: $*" >&2; exit 1; }

# frames SEED COUNT LONGEST -> COUNT distinct monitor-format lines
frames() {
  awk -v seed="$1" -v count="$2" -v longest="$3" '
    function next_int(n) { state = (state * 48271) % 2147483647; return int(state / 2147483647 * n) }
    function pick(list,   items, n) { n = split(list, items, " "); return items[next_int(n) + 1] }
    function letters(n,   s) { s = ""; while (n-- > 0) s = s substr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", next_int(26) + 1, 1); return s }
    function station(   s) { s = pick("K W N AA KB KD VE VK DL PA G F JA") next_int(10) letters(1 + next_int(3))
                             return next_int(2) ? s "-" (1 + next_int(15)) : s }
    function position() { return sprintf("%02d%02d.%02d%s/%03d%02d.%02d%s%s", next_int(90), next_int(60), next_int(100),
                                         next_int(2) ? "N" : "S", next_int(180), next_int(60), next_int(100),
                                         next_int(2) ? "E" : "W", pick("> - _ # k u v [ O j")) }
    function info(   kind) {
      kind = next_int(4)
      if (kind == 0) return "!" position()
      if (kind == 1) return "@" sprintf("%02d%02d%02dz", 1 + next_int(28), next_int(24), next_int(60)) position()
      if (kind == 2) return ":" sprintf("%-9s", station()) ":"
      return ">"
    }
    BEGIN {
      state = seed * 7907 % 2147483646 + 1
      for (k = 1; k <= count; k++) {
        tag = " s" seed "n" k
        text = info()
        # Mostly short, as APRS traffic is: 70 % up to 50 bytes of info, 25 % up to 100.
        size = next_int(100)
        if (size < 70) want = 16 + next_int(35); else if (size < 95) want = 51 + next_int(50); else want = 101 + next_int(longest - 100)
        while (length(text) + length(tag) < want)
          text = text " " pick("packet radio beacon test mobile home station digipeater weather battery net 73 tracker")
        text = substr(text, 1, want - length(tag)) tag
        path = ""
        for (d = next_int(3); d > 0; d--) path = path "," pick("WIDE1-1 WIDE2-1 WIDE2-2 RELAY TRACE")
        line = station() ">" pick("APRS APDW16 APX219 APN391 BEACON ID") path ":" text
        if (line in sent) { k--; continue }
        sent[line] = 1
        print line
      }
    }'
}

# tilt_effects TWIST_DB RATE MARK SPACE -> sox biquad effects, nothing for no twist
tilt_effects() {
  awk -v twist="$1" -v fs="$2" -v mark="$3" -v space="$4" '
    # Power gain at angle w of one section with pole or zero c: a zero rises with frequency,
    # a pole falls, each by less than about 5 dB between the two tones.
    function gain(c, w) { g = 1 + c * c - 2 * c * cos(w); return twist > 0 ? g : 1 / g }
    function ratio_db(c) { return 10 * log(gain(c, w2) / gain(c, w1)) / log(10) * (twist > 0 ? 1 : -1) }
    BEGIN {
      if (twist == 0) exit
      pi = atan2(0, -1); w1 = 2 * pi * mark / fs; w2 = 2 * pi * space / fs
      size = twist < 0 ? -twist : twist
      sections = int(size / 4) + 1
      lo = 0; hi = 0.999
      for (i = 0; i < 100; i++) { c = (lo + hi) / 2; if (ratio_db(c) < size / sections) lo = c; else hi = c }
      scale = ((gain(c, w1) ^ sections + gain(c, w2) ^ sections) / 2) ^ (-1 / (2 * sections))
      for (i = 0; i < sections; i++) {
        if (twist > 0) printf "biquad %.12g %.12g 0 1 0 0 ", scale, -scale * c
        else printf "biquad %.12g 0 0 1 %.12g 0 ", scale, -c
      }
      printf "\n"
    }'
}

# level_db FILE -> RMS level in dB of full scale
level_db() { sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'; }

make_one() {
  local out=$1 name=$2 baud=$3 count=$4 seed=$5 rate=$6 fx25=$7 twist=$8 snr=$9 clock=${10}
  local work="$out/.work-$name" mark=1200 space=2200 longest=200 made_at=$rate
  rm -rf "$work"; mkdir -p "$work"
  if [ "$baud" -eq 300 ]; then mark=1600; space=1800; fi
  if [ "$baud" -eq 300 ] || [ "$fx25" -ne 0 ]; then longest=120; fi
  if [ "$clock" != 1 ]; then made_at=44100; fi

  frames "$seed" "$count" "$longest" > "$out/$name.txt"
  local options=(-B "$baud" -r "$made_at" -a 50 -o "$work/made.wav")
  if [ "$fx25" -ne 0 ]; then options+=(-X "$fx25"); fi
  gen_packets "${options[@]}" "$out/$name.txt" > "$work/gen_packets.log" 2>&1 || die "$name: gen_packets failed"

  # Headroom first: the tilt lifts the clicks where a transmission starts far above the tones.
  local effects=(vol "$HEADROOM")
  if [ "$clock" != 1 ]; then effects+=(speed "$clock" rate -v "$rate"); fi
  # shellcheck disable=SC2207
  effects+=($(tilt_effects "$twist" "$rate" "$mark" "$space"))
  sox -D "$work/made.wav" -e floating-point -b 32 "$work/signal.wav" "${effects[@]}"

  # Every file is brought to a peak of -1 dBFS in 16 bits.
  if [ "$snr" = inf ]; then
    sox -D "$work/signal.wav" -e signed-integer -b 16 "$out/$name.wav" gain -n -1
  else
    # White noise from a stretch of one repeatable stream that depends on the seed, scaled so
    # its power in 3 kHz is the tone power less the SNR.
    local samples skip noise_db volume
    samples=$(soxi -s "$work/signal.wav")
    skip=$(( seed % 97 * rate / 4 ))
    sox -R -D -r "$rate" -n -e floating-point -b 32 -c 1 "$work/noise.wav" \
      synth "$((skip + samples))s" whitenoise vol "$HEADROOM" trim "${skip}s" "${samples}s"
    noise_db=$(level_db "$work/noise.wav")
    volume=$(awk -v snr="$snr" -v fs="$rate" -v noise_db="$noise_db" -v headroom="$HEADROOM" 'BEGIN {
      tone_db = 20 * log(0.25 * headroom / sqrt(2)) / log(10)
      wanted_db = tone_db - snr + 10 * log(fs / 2 / 3000) / log(10)
      printf "%.9f", 10 ^ ((wanted_db - noise_db) / 20) }')
    sox -D -m -v 1 "$work/signal.wav" -v "$volume" "$work/noise.wav" -e signed-integer -b 16 "$out/$name.wav" gain -n -1
  fi
  printf '%s.wav\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$baud" "$count" "$rate" "$snr" "$twist" "$fx25" "$clock" \
    > "$work/row"
}

main() {
  [ $# -eq 1 ] || { sed -n '2,4p' "$0"; exit 2; }
  local out=$1 tool
  for tool in gen_packets sox soxi awk; do command -v "$tool" > /dev/null || die "missing tool: $tool"; done
  mkdir -p "$out"
  export -f make_one frames tilt_effects level_db die
  printf '%s\n' "$CONDITIONS" | awk 'NF == 9' |
    xargs -P "$(nproc)" -L 1 bash -c 'set -euo pipefail; make_one "$0" "$@"' "$out"
  {
    printf 'file\tbaud\tpackets\trate\tsnr3k_db\ttwist_db\tfx25\tclock\n'
    printf '%s\n' "$CONDITIONS" | awk 'NF == 9 { print $1 }' | while read -r name; do cat "$out/.work-$name/row"; done
  } > "$out/manifest.tsv"
  rm -rf "$out"/.work-*
  echo "$(($(wc -l < "$out/manifest.tsv") - 1)) files in $out" >&2
}

main "$@"
