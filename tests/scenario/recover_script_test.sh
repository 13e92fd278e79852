#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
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

# The rows whose home is the torn page 4 come back: salvaged before the
# repair through their slots, and after it by scanning the emptied page.
# Page 10 (zeroed) held overflow records: those moved rows are gone. The
# join names exactly the rows of page 4 as salvaged whole and those of page
# 10 as left to re-enter (compared by ORDER_ID, the first key part).
[ -s "$dir/salvaged-before.jsonl" ] && [ -s "$dir/salvaged.jsonl" ] || fail "no salvaged rows"
grep -q '"found":"freed-slot"' "$dir/salvaged.jsonl" || fail "no row found by scanning an emptied page"
awk -F'\t' '!/^#/ && $3 == 4 && $5 != 10 { print $10 }' "$dir/rows.txt" | sort > "$dir/expect-salvaged"
awk -F'\t' '!/^#/ && $5 == 10 { print $10 }' "$dir/rows.txt" | sort > "$dir/expect-unsalvaged"
[ -s "$dir/expect-salvaged" ] && [ -s "$dir/expect-unsalvaged" ] || fail "the sample table has no rows on pages 4 and 10"
bash "$(dirname "$script")/lost-and-salvaged.sh" "$dir/rebuild.rpt" "$dir/salvaged.jsonl" "$dir" >"$dir/join.txt"
cut -f1 "$dir/salvaged.keys" | sort | cmp -s - "$dir/expect-salvaged" || { cat "$dir/join.txt"; fail "salvaged whole: not the rows of page 4"; }
cut -f1 "$dir/unsalvaged.keys" | sort | cmp -s - "$dir/expect-unsalvaged" || { cat "$dir/join.txt"; fail "left to re-enter: not the rows of page 10"; }

# A full damaged-page list (61 pages, the most it holds; vekscan ends 241 when
# it finds more) would make vekrebuild count the whole table lost and cut the
# data file to its first page: the script stops before the rebuild, with the
# data file as long as vekgen wrote it and the index under its own name.
for n in 61 62; do
  t=$dir/full$n
  mkdir "$t"
  # shellcheck disable=SC2046
  "$bin/vekgen" -n 2000 -m 10 $(for p in $(seq 2 $((n + 1))); do printf -- '-D lsn:%d ' "$p"; done) "$t" >"$t/gen.txt"
  pages=$(sed -n 's/.*SQL00001\.DAT \([0-9]*\) pages.*/\1/p' "$t/gen.txt")
  [ -n "$pages" ] && [ "$pages" -gt $((n + 1)) ] || fail "vekgen wrote no table of more than $((n + 1)) pages"
  status=0
  VEKBIN=$bin bash "$script" "$t/SQL00001.DAT" 1 +ORDER_ID+PART_CODE+ORDER_DATE+QTY 0 "$t" >"$t/out.txt" || status=$?
  [ $status = 1 ] || { cat "$t/out.txt"; fail "ended $status with $n damaged pages"; }
  grep -q "damaged-page list is full; vekrebuild would count the whole table lost" "$t/out.txt" ||
    { cat "$t/out.txt"; fail "no reason given for stopping with $n damaged pages"; }
  grep -q "vekrecover plan $t/SQL00001.DAT --index 1 --key +ORDER_ID+PART_CODE+ORDER_DATE+QTY" "$t/out.txt" ||
    fail "no plan command with $n damaged pages"
  [ ! -e "$t/rebuild.rpt" ] || fail "vekrebuild ran with $n damaged pages"
  [ "$(stat -c %s "$t/SQL00001.DAT")" = $((pages * 4096)) ] || fail "the data file was cut with $n damaged pages"
  [ -e "$t/SQL00001.INX" ] && [ ! -e "$t/SQL00001.EIX" ] || fail "the index was renamed with $n damaged pages"
done
grep -q "more damaged pages than the damaged-page list holds" "$dir/full62/out.txt" || fail "vekscan's 241 not named"

# A data file that cannot be read stops the procedure at its first step.
status=0
VEKBIN=$bin bash "$script" "$dir/SQL00009.DAT" 1 +ORDER_ID >"$dir/out2.txt" || status=$?
[ $status = 1 ] || { cat "$dir/out2.txt"; fail "ended $status on a missing data file"; }
grep -q "could not be read or written: stop" "$dir/out2.txt" || fail "no stop message for the missing file"
echo "recovery script ran"
