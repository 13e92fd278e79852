#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo: builds the suite, writes a sample table with damage into a scratch
# directory (demo-run/), and runs the recovery procedure on it as a command
# script would (examples/recover.sh), then shows what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

echo "== building the suite (Release, build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release >/dev/null
export VEKBIN=$root/build/release/bin

run=$root/demo-run
rm -rf "$run"
mkdir -p "$run"

echo "== writing a sample table with damage into demo-run/"
# 600 rows, a tenth of them moved to overflow pages, both tail forms; then a
# torn page (log sequence number copy differs), a wrong checksum, a zeroed
# page, a misplaced page, overlapping records and a bad record length.
"$VEKBIN/vekgen" -n 600 -s 7 -m 10 -T mixed -M "$run/manifest.txt" \
  -D lsn:4 -D checksum:7 -D zero:10 -D pagenum:12 -D overlap:15,3 -D reclen:17,2 "$run"
cp "$run/SQL00001.DAT" "$run/SQL00001.DAT.orig"
cp "$run/SQL00001.INX" "$run/SQL00001.INX.orig"

echo "== running the recovery procedure (examples/recover.sh)"
bash examples/recover.sh "$run/SQL00001.DAT" 1 +ORDER_ID+PART_CODE+ORDER_DATE+QTY 0 "$run" || echo "   (recover.sh ended with status $?)"

echo
echo "== what happened"
echo "-- faults found by vekscan (demo-run/scan.rpt):"
grep -E '^(Error in page|[A-Z][A-Za-z ]+)' "$run/scan.rpt" | grep -v 'Data File' | sed 's/^/   /' | head -40 || true
echo "-- pages repaired and listed in the damaged-page list:"
pages=$(od -An -t u4 -N 512 "$run/SQL00001.DEP" | tr -s ' \n' ' ' | awk '{for (i = 2; i <= $1 + 1; i++) printf "%s ", $i}')
echo "   $(wc -w <<<"$pages") page(s): $pages"
echo "-- lost rows by key (demo-run/rebuild.rpt):"
sed -n '/Lost Row Report/,$p' "$run/rebuild.rpt" | sed 's/^/   /' | head -30
listed=$(grep -cE '^ +[0-9]+ ' "$run/rebuild.rpt" || true)
expected=$(awk -F'\t' -v pages="$pages" 'BEGIN { n = split(pages, p, " "); for (i = 1; i <= n; i++) d[p[i]] = 1 }
  !/^#/ && $8 == 0 && (($3 in d) || ($5 in d)) { c++ } END { print c + 0 }' "$run/manifest.txt")
echo "   ($listed rows listed; the generator's manifest has $expected live rows on the repaired pages)"
echo "-- verifier verdicts:"
if [ -s "$run/tblverify.rpt" ]; then echo "   table: faults, see demo-run/tblverify.rpt"; else echo "   table: sound (empty report)"; fi
if [ -e "$run/SQL00001.INX" ]; then
  if [ -s "$run/idxverify.rpt" ]; then echo "   index: faulty, see demo-run/idxverify.rpt"; else echo "   index: sound"; fi
else
  echo "   index: renamed to SQL00001.EIX because rows were lost; rebuild it with the engine"
fi
echo "-- files now in demo-run/:"
ls "$run"/SQL00001.* | sed 's/^/   /'
echo
echo "Reports: demo-run/scan.rpt, rebuild.rpt, tblverify.rpt, idxverify.rpt"
echo "Original files kept as demo-run/SQL00001.DAT.orig and SQL00001.INX.orig"
