#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs two builds of the programs on the same damaged tables and compares
# every byte they leave behind: reports, dumps, repaired data files,
# damaged-page lists, renamed indexes and exit statuses. Performance work
# must not change any of them.
#
#   bench/compare.sh OLD-BIN-DIR NEW-BIN-DIR [--old-env NAME=VALUE]... [--new-env NAME=VALUE]...
#
# The tables are small ones written by vekgen (from NEW-BIN-DIR) with one
# kind of damage each, in a scratch directory that is removed afterwards.
# --old-env and --new-env set a variable for one side's programs, so that
# one build can be compared with itself on one thread and on eight:
#
#   bench/compare.sh BIN BIN --old-env VEK_THREADS=1 --new-env VEK_THREADS=8
set -euo pipefail

usage="usage: bench/compare.sh OLD-BIN-DIR NEW-BIN-DIR [--old-env NAME=VALUE]... [--new-env NAME=VALUE]..."
old=$(cd "${1:?$usage}" && pwd)
new=$(cd "${2:?$usage}" && pwd)
shift 2
old_env=() new_env=()
while [ $# -gt 0 ]; do
  case "$1" in
    --old-env) old_env+=("${2:?$usage}"); shift ;;
    --new-env) new_env+=("${2:?$usage}"); shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[ ${#old_env[@]} -gt 0 ] && echo "old side: ${old_env[*]}"
[ ${#new_env[@]} -gt 0 ] && echo "new side: ${new_env[*]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

keys=+ORDER_ID+PART_CODE+ORDER_DATE+QTY
vkeys=+ORDER_ID+CUSTOMER+PRICE+SHIP_TIME+UPDATED+KANA_NAME

# One case a line: the generator's options.
cases=$(cat <<'EOF'
-n 3000
-n 3000 -T mixed -m 10 -d 5
-n 3000 -T checksum -S 77 -P
-n 3000 -k vertical -m 10
-n 3000 -H -m 5
-n 3000 -D lsn:5
-n 3000 -T checksum -D checksum:7 -D ckflag:9
-n 3000 -D zero:4 -D zero:30
-n 3000 -D begoff:3 -D datlen:6 -D revnum:8
-n 3000 -D pagenum:12 -D token:20 -D filetype:22 -D signature:25
-n 3000 -D uninit:14
-n 3000 -D cluster:15
-n 3000 -D pagenum:14
-n 3000 -D slotcount:3 -D freesp:5 -D freecount:7 -D freeptr:9 -D maxrec:11
-n 3000 -D slotoff:3,2 -D overlap:5,1 -D reclen:7,3 -D rectype:9,4 -D ctlrec:11
-n 3000 -m 20 -D ptrpage:4
-n 3000 -m 20 -D lsn:40 -D zero:50
-n 3000 -D dfh-slot -D fscr-high
-n 3000 -D dfh-type
-n 3000 -D dfh-len
-n 3000 -D dfh-count
-n 3000 -D tdir-count
-n 3000 -D tdir-metaflg
-n 3000 -D tdir-recid0
-n 3000 -D tdesc-missing
-n 3000 -D desc-len
-n 3000 -D desc-null
-n 3000 -D cut:1000
-n 3000 -D row-token:10 -D row-fxlen:20 -D row-missing:30
-n 3000 -D row-null:40,6 -D row-decimal:50 -D row-sign:60
-n 3000 -D row-date:70 -D row-time:80 -D row-stamp:90
-n 3000 -D row-varoff:100 -D row-varlen:110 -D row-varend:120 -D row-longlen:130
-n 3000 -D ix-lsn
-n 3000 -D ix-usedcalc
-n 3000 -D ix-itoken
-n 3000 -D ix-nxtleaf
-n 3000 -D ix-freesp
-n 3000 -D ix-freeblk
-n 3000 -D ix-overlap:3
-n 3000 -D ix-reclen:4
-n 3000 -D ix-keynull:2
-n 3000 -k vertical -D ix-varlen:2
-n 3000 -D ix-kptype:1
-n 3000 -D ix-minkey
-n 70000 -m 5
EOF
)

# rc FILE COMMAND...: runs COMMAND, with the variables of the side being
# run (`side_env`), its output in FILE.out and FILE.err and its exit status
# in FILE.rc.
side_env=()
rc() {
  local f=$1; shift
  local s=0
  env ${side_env[@]+"${side_env[@]}"} "$@" >"$f.out" 2>"$f.err" || s=$?
  echo "$s" >"$f.rc"
}

# run_all BIN DIR KEYS: runs every program on fresh copies in DIR.
run_all() {
  local bin=$1 dir=$2 keys=$3
  cd "$dir"
  for flags in 0 2 4; do
    mkdir -p "scan$flags"; cp ../gen/SQL00001.DAT ../gen/SQL00001.INX "scan$flags/"
    (cd "scan$flags" && rc scan "$bin/vekscan" SQL00001.DAT scan.rpt 0 "$flags")
  done
  # The reconstructor after the plain scan.
  mkdir -p rebuild; cp scan0/SQL00001.* rebuild/
  (cd rebuild && rc rebuild "$bin/vekrebuild" SQL00001.DAT 1 "$keys" rebuild.rpt 0)
  mkdir -p verify; cp ../gen/SQL00001.DAT ../gen/SQL00001.INX verify/
  (cd verify &&
    rc tbl "$bin/vektblverify" TABLE SQL00001.DAT tbl.rpt 0 &&
    rc idx "$bin/vekidxverify" SQL00001.INX idx.rpt &&
    rc dump "$bin/vekdump" SQL00001.DAT all.dmp -a &&
    rc dump2 "$bin/vekdump" SQL00001.DAT some.dmp -p 2 5)
  cd - >/dev/null
}

n=0 bad=0
while IFS= read -r opts; do
  [ -z "$opts" ] && continue
  n=$((n + 1))
  case=$scratch/case$n
  mkdir -p "$case/gen" "$case/old" "$case/new"
  # shellcheck disable=SC2086
  if ! "$new/vekgen" -f $opts "$case/gen" >/dev/null 2>"$case/gen.err"; then
    printf 'skipped   %s (%s)\n' "$opts" "$(head -1 "$case/gen.err")"
    rm -rf "$case"
    continue
  fi
  k=$keys
  case "$opts" in *vertical*) k=$vkeys ;; esac
  side_env=(${old_env[@]+"${old_env[@]}"}); run_all "$old" "$case/old" "$k"
  side_env=(${new_env[@]+"${new_env[@]}"}); run_all "$new" "$case/new" "$k"
  if diff -r "$case/old" "$case/new" >"$case/diff" 2>&1; then
    printf 'same      %s\n' "$opts"
  else
    bad=$((bad + 1))
    printf 'DIFFERENT %s\n' "$opts"
    head -5 "$case/diff" | sed 's/^/          /'
  fi
  rm -rf "$case"
done <<<"$cases"
# Index files of more than one free page map group, for the index verifier
# alone: a fault on a node whose pages lie in another group than its root.
for opts in "-n 2400000" "-n 2400000 -D ix-nxtleaf:16200" "-n 2400000 -D ix-itoken:16300"; do
  n=$((n + 1))
  case=$scratch/case$n
  mkdir -p "$case/gen" "$case/old" "$case/new"
  # shellcheck disable=SC2086
  "$new/vekgen" -f $opts "$case/gen" >/dev/null
  for side in old new; do
    bin=$old side_env=(${old_env[@]+"${old_env[@]}"})
    [ $side = new ] && bin=$new side_env=(${new_env[@]+"${new_env[@]}"})
    cp "$case/gen/SQL00001.INX" "$case/$side/"
    (cd "$case/$side" && rc idx "$bin/vekidxverify" SQL00001.INX idx.rpt)
  done
  if diff -r "$case/old" "$case/new" >/dev/null 2>&1; then
    printf 'same      %s (index verifier)\n' "$opts"
  else
    bad=$((bad + 1))
    printf 'DIFFERENT %s (index verifier)\n' "$opts"
  fi
  rm -rf "$case"
done

echo "$n cases, $bad with differences"
[ $bad = 0 ]
