#!/bin/sh
# The host's peak memory in the cases a hostile page tries (see peak_rss.py), on a display and
# a session bus of their own.
#
#   bench/limits/peak-rss.sh [BUILD_DIR] [CASE ...]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
[ -x "$build/pellucor" ] || { echo "build $build/pellucor first" >&2; exit 2; }
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
exec sh "$root/tests/support/on-own-display.sh" -s 1600x1000x24 \
  dbus-run-session --config-file="$root/tests/fixtures/bus-without-services.conf" -- \
  /usr/bin/python3 "$root/bench/limits/peak_rss.py" "$build/pellucor" "$@"
