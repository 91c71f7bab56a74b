#!/bin/bash
# Makes the guide store target's seeds from the store the install step wrote: the same tables and indexes with
# every 70th time slot and its episode (a few of each channel), in 512-byte pages, once for each table
# (the first byte of an input picks the table).
#   tools/fuzz/guidestore_seed.sh [Guide.db]    (default: the one in $TELVIO_PREFIX)
set -euo pipefail
command -v sqlite3 >/dev/null || { echo "guidestore_seed.sh needs the sqlite3 shell (Debian package sqlite3)" >&2; exit 1; }
prefix="${TELVIO_PREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/telvio}"
store="${1:-$prefix/drive_c/Program Files/TV Services/Guide.db}"
out="$(dirname "$0")/seeds/guidestore"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$store" "$work/small.db"
sqlite3 "$work/small.db" <<'SQL'
DELETE FROM "Time Slot" WHERE ("TS Time Slot ID" - 1) % 70 != 0;
DELETE FROM "Episode" WHERE "E Episode ID" NOT IN (SELECT "TS Episode ID" FROM "Time Slot");
PRAGMA page_size = 512;
VACUUM;
SQL
mkdir -p "$out"
i=0
for table in channel station timeslot episode rating theme genre subgenre; do
    { printf "\\x$(printf %02x $i)"; cat "$work/small.db"; } >"$out/$table"
    i=$((i + 1))
done
ls -l "$out"
