#!/bin/sh
# Builds the SSTV benchmarks and prints the figures: decoding speed as a multiple of real time,
# the peak memory of a PD290 picture, the lowest SNR that still gives a good picture, and the
# edge columns and noisy pictures of an independent transmitter's sound, and every mode's clean
# pictures from that transmitter at 44.1 and 48 kHz.
#   bench/sstv-modem/figures.sh [BUILD_DIR]
set -eu
build=${1:-build}
cmake --build "$build" --target sstv_modem_decode_bench sstv_modem_memory_bench sstv_modem_snr_sweep sstv_modem_peer_sweep \
  sstv_modem_clean_table >/dev/null
"$build/bench/sstv-modem/sstv_modem_decode_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
"$build/bench/sstv-modem/sstv_modem_memory_bench"
"$build/bench/sstv-modem/sstv_modem_snr_sweep"
"$build/bench/sstv-modem/sstv_modem_peer_sweep"
"$build/bench/sstv-modem/sstv_modem_clean_table"
