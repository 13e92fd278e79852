#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The recovery procedure for one damaged table, as a command script runs it:
# every step tests the exit status of the program before the next one starts.
#
#   examples/recover.sh DATAFILE INDEX_ID KEYCOLUMNS [SIGNATURE] [REPORTDIR]
#
#   DATAFILE     the table data file, SQLnnnnn.DAT (its index SQLnnnnn.INX and
#                damaged-page list SQLnnnnn.DEP lie beside it)
#   INDEX_ID     identifier of the table's unique index (0: none)
#   KEYCOLUMNS   the index's key column names, each after + or -, e.g. +ID+NAME
#   SIGNATURE    database signature (decimal; default 0)
#   REPORTDIR    where the reports go (default: beside the data file)
#
# The programs are taken from $VEKBIN when set, else from PATH.
#
# Exit status: 0 when the table verifies sound (rows may have been lost: their
# keys are in the rebuild report), 2 when the table verifier still finds
# faults, 1 when a step could not run or could not finish, or when the
# damaged-page list is full (61 pages; vekscan's status 241 when it finds
# more): the rebuild would then count the whole table lost, so the script
# stops before it.
#
# vekrebuild's status 2 (and 10) means rows were lost and the index renamed to
# SQLnnnnn.EIX, unless the rebuild report says the rename failed (an EIX file
# already there, a read-only directory): the index then keeps its INX name,
# but it no longer matches the table all the same.
#
# vekscan and vekrebuild change the files in place: keep a copy first.
set -u

dat=${1:?usage: recover.sh DATAFILE INDEX_ID KEYCOLUMNS [SIGNATURE] [REPORTDIR]}
iid=${2:?index identifier missing}
keys=${3:?key columns missing}
sig=${4:-0}
dir=$(dirname "$dat")
rpt=${5:-$dir}
base=${dat%.*}
dep=$base.DEP
inx=$base.INX
eix=$base.EIX
bin=${VEKBIN:+$VEKBIN/}

step() { printf '\n== %s\n' "$*"; }

step "1. Is there a damaged-page list from an earlier run?"
if "${bin}vekexist" "$dep"; then
  echo "   yes: $dep (this run extends it)"
else
  echo "   no (vekexist status $?)"
fi

salvage() {  # salvage OUTPUT WHAT: the rows of damaged pages, as JSON Lines
  local args=("$dat" --format jsonl --out "$1")
  "${bin}vekexist" "$inx" && args+=(--index "$inx")
  if "${bin}vekrecover" salvage "${args[@]}" 2>"$1.summary"; then
    echo "   $2: $1 ($(sed 's/^vekrecover salvage: //' "$1.summary"))"
  else
    echo "   salvage could not run (status $?): $(cat "$1.summary"); the procedure goes on"
  fi
}

step "2. Salvage the rows of the damaged pages before the repair: vekrecover salvage"
salvage "$rpt/salvaged-before.jsonl" "the rows of the pages that fail their checks"

step "3. Inspect and repair the data file: vekscan"
"${bin}vekscan" "$dat" "$rpt/scan.rpt" "$sig" 0
scan=$?
case $scan in
  0) echo "   clean: no fault found" ;;
  2) echo "   faults found and corrected in place; no page had to be repaired" ;;
  4) echo "   damaged pages repaired and listed in $dep" ;;
  241) echo "   more damaged pages than the damaged-page list holds (61)" ;;
  243) echo "   the data file could not be read or written: stop"; exit 1 ;;
  245) echo "   potential lost cluster (consecutive misplaced pages): stop, restore from backup"; exit 1 ;;
  247) echo "   the damaged-page list is unusable: stop"; exit 1 ;;
  249) echo "   the report could not be written: stop"; exit 1 ;;
  253) echo "   the disk is full: stop"; exit 1 ;;
  *) echo "   unexpected status $scan: stop"; exit 1 ;;
esac
[ -s "$rpt/scan.rpt" ] && echo "   report: $rpt/scan.rpt"

# A full list (61 pages, the most it holds; status 241 when vekscan found
# more) makes vekrebuild count the whole table lost and cut the data file to
# its first page: that is no repair, so the procedure stops before it.
listed=0
"${bin}vekexist" "$dep" && listed=$(od -An -t u4 -N 4 --endian=little "$dep" | tr -d ' ')
case $listed in '' | *[!0-9]*) listed=0 ;; esac
if [ "$scan" = 241 ] || [ "$listed" -ge 61 ]; then
  echo "   stop: the damaged-page list is full; vekrebuild would count the whole table lost"
  echo "   and cut $dat to its first page."
  echo "   The listed pages are already repaired (emptied) in place: restore the table's files"
  echo "   from a backup, then plan the repair to see the loss before anything changes:"
  echo "     vekrecover plan $dat --index $iid --key $keys --sig $sig"
  [ -s "$rpt/salvaged-before.jsonl" ] && echo "   The rows of the damaged pages, read before the repair: $rpt/salvaged-before.jsonl"
  exit 1
fi

rebuilt=0
stale=0
if "${bin}vekexist" "$dep"; then
  step "4. Salvage the rows of the pages vekscan listed (their bytes are still there)"
  salvage "$rpt/salvaged.jsonl" "the rows of the listed pages"

  step "5. Rebuild the table from the damaged-page list: vekrebuild"
  "${bin}vekrebuild" "$dat" "$iid" "$keys" "$rpt/rebuild.rpt" 0
  reb=$?
  case $reb in
    0) echo "   table rebuilt, no row lost" ;;
    2) echo "   table rebuilt; rows were lost: their keys are in $rpt/rebuild.rpt"; rebuilt=1 ;;
    10) echo "   the whole table is lost: the data file is cut to its first page; keys in $rpt/rebuild.rpt"; rebuilt=1 ;;
    237) echo "   out of memory: stop"; exit 1 ;;
    243) echo "   the data file could not be read or written: stop"; exit 1 ;;
    245) echo "   the data file's pages are out of sequence: stop"; exit 1 ;;
    247) echo "   the damaged-page list could not be read: stop"; exit 1 ;;
    249) echo "   the report could not be written: stop"; exit 1 ;;
    253) echo "   the disk is full: stop"; exit 1 ;;
    *) echo "   unexpected status $reb: stop"; exit 1 ;;
  esac
  echo "   status line: $(tail -n 1 "$rpt/rebuild.rpt")"
  if [ $rebuilt = 1 ] && [ -e "$inx" ]; then
    # Rows were lost, yet the index kept its name: the report says why.
    stale=1
    echo "   the index could not be renamed to $eix (see $rpt/rebuild.rpt); it no longer matches the table"
  fi
else
  step "4. No damaged-page list: nothing to rebuild"
fi

step "6. Verify the data file: vektblverify"
"${bin}vektblverify" "$(basename "$base")" "$dat" "$rpt/tblverify.rpt" "$sig"
tv=$?
case $tv in
  0) echo "   the table is sound"; result=0 ;;
  4) echo "   faults remain: see $rpt/tblverify.rpt"; result=2 ;;
  *) echo "   the verifier could not finish (status $tv)"; result=1 ;;
esac

step "7. Verify the index file: vekidxverify"
if [ $stale = 1 ]; then
  echo "   $inx no longer matches the table (it could not be renamed): rebuild it with the engine"
elif "${bin}vekexist" "$inx"; then
  "${bin}vekidxverify" "$inx" "$rpt/idxverify.rpt"
  iv=$?
  case $iv in
    0) echo "   the index is sound" ;;
    4) echo "   the index is faulty and was renamed to $eix: see $rpt/idxverify.rpt" ;;
    *) echo "   the verifier could not finish (status $iv)"; result=1 ;;
  esac
elif "${bin}vekexist" "$eix"; then
  echo "   the index no longer matches the table and was renamed to $eix: rebuild it with the engine"
fi

echo
if [ $rebuilt = 1 ]; then
  echo "Rows were lost: their keys are in $rpt/rebuild.rpt, and the salvaged rows in $rpt/salvaged.jsonl."
  echo "Which lost rows were salvaged whole: examples/lost-and-salvaged.sh $rpt/rebuild.rpt $rpt/salvaged.jsonl"
fi
exit $result
