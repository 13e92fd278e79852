#!/usr/bin/env bash
# Runs the recovery procedure's command script (examples/recover.sh) as the
# README shows it: on a damaged sample table it ends 0 with the table sound,
# the lost rows listed and the index renamed; when a step cannot run it ends 1.
set -euo pipefail
bin=$1/bin
script=$(cd "$(dirname "$0")/../.." && pwd)/examples/recover.sh
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "recover.sh: $*"; exit 1; }

"$bin/vekgen" -n 600 -m 10 -M "$dir/rows.txt" -D lsn:4 -D zero:10 "$dir" >/dev/null
status=0
VEKBIN=$bin bash "$script" "$dir/SQL00001.DAT" 1 +ORDER_ID+PART_CODE+ORDER_DATE+QTY 0 "$dir" >"$dir/out.txt" || status=$?
[ $status = 0 ] || { cat "$dir/out.txt"; fail "ended $status on a recoverable table"; }
[ -s "$dir/SQL00001.DEP" ] || fail "no damaged-page list"
[ ! -s "$dir/tblverify.rpt" ] || fail "the table verifier still reports faults"
grep -q "Lost Row Report" "$dir/rebuild.rpt" || fail "no lost row report"
[ -e "$dir/SQL00001.EIX" ] && [ ! -e "$dir/SQL00001.INX" ] || fail "the index was not renamed"
grep -q "Rows were lost" "$dir/out.txt" || fail "the lost rows were not announced"

# A data file that cannot be read stops the procedure at its first step.
status=0
VEKBIN=$bin bash "$script" "$dir/SQL00009.DAT" 1 +ORDER_ID >"$dir/out2.txt" || status=$?
[ $status = 1 ] || { cat "$dir/out2.txt"; fail "ended $status on a missing data file"; }
grep -q "could not be read or written: stop" "$dir/out2.txt" || fail "no stop message for the missing file"
echo "recovery script ran"
