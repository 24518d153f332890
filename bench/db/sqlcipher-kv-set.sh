#!/usr/bin/env bash
# sqlcipher-kv-set.sh — the kv_set workload of db_storage_bench run by SQLCipher, the field's
# usual encrypted SQLite, keyed and unkeyed: its encrypted throughput as a share of its own plain
# one, to set beside ours.
#
# Usage:  bench/db/sqlcipher-kv-set.sh
# Environment:
#   ROUNDS   pairs of runs, keyed then unkeyed (default 5); each prints its share, then the median
#   TMPDIR   where the database goes (default /dev/shm when it exists: the cipher's cost, not the
#            disk's, as for db_storage_bench)
# Needs sqlcipher (Debian package sqlcipher) and perf. Debian 12's SQLCipher is 3.4 (SQLite 3.15,
# no upsert), so each set is a plain INSERT of a new key: what our kv_set does on 10,000 distinct
# keys. Both sides use 4 KiB pages, as ours do. CPU is the task clock of the whole sqlcipher run
# (statements read from a file); the keyed run's key derivation is in it (well under 1 %).
set -euo pipefail
export LC_ALL=C

: "${ROUNDS:=5}"
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ]; then TMPDIR=/dev/shm; fi
export TMPDIR

die() { echo "sqlcipher-kv-set: $*" >&2; exit 1; }
for tool in sqlcipher perf awk; do command -v "$tool" > /dev/null || die "missing tool: $tool"; done

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

awk 'BEGIN {
  pad = sprintf("%40s", ""); gsub(/ /, "v", pad)
  for (i = 0; i < 10000; i++) printf "INSERT INTO kv (key, value) VALUES (\x27key-%d\x27, \x27value %d%s\x27);\n", i, i, pad
}' > "$tmp/sets.sql"
{
  echo "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\";"
  echo "PRAGMA cipher_page_size = 4096;"
} > "$tmp/keyed.sql"
echo "PRAGMA page_size = 4096;" > "$tmp/plain.sql"

# cpu MODE -> task clock in ms of 10,000 sets into a fresh database
cpu() {
  rm -f "$tmp/kv.db" "$tmp/kv.db-journal"
  { cat "$tmp/$1.sql"
    echo "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    cat "$tmp/sets.sql"; } > "$tmp/in.sql"
  perf stat -x, -e task-clock -o "$tmp/stat" sqlcipher "$tmp/kv.db" < "$tmp/in.sql" > /dev/null 2>&1 || die "sqlcipher failed"
  awk -F, '$3 == "task-clock" { printf "%.1f", $1 }' "$tmp/stat"
}

shares=()
for ((round = 1; round <= ROUNDS; round++)); do
  keyed=$(cpu keyed)
  plain=$(cpu plain)
  share=$(awk -v p="$plain" -v k="$keyed" 'BEGIN { printf "%.1f", 100 * p / k }')
  shares+=("$share")
  printf 'round %d: keyed %s ms, plain %s ms, encrypted share %s %%\n' "$round" "$keyed" "$plain" "$share"
done
printf '%s\n' "${shares[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "median share: %s %%\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
