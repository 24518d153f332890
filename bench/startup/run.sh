#!/bin/sh
# Starts the host N times (default 5) on a fresh data folder, each under its own display and
# bus, and prints each run's time to the first page load and resident memory.
#   bench/startup/run.sh <build folder> [N]
set -eu
build=$1
runs=${2:-5}
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
conf=$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures/bus-without-services.conf
i=0
while [ $i -lt "$runs" ]; do
  data=$(mktemp -d)
  XDG_DATA_HOME=$data xvfb-run -a dbus-run-session --config-file="$conf" -- \
    "$build/bench/startup/startup_bench" --benchmark_format=console 2>/dev/null | grep BM_
  rm -rf "$data"
  i=$((i + 1))
done
