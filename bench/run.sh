#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmark of every program against the raw read of the same file.
#
#   bench/run.sh [--small] [--reps N] [--no-scaling] [--scaling-only] [--regen] [--bin DIR]
#
# Builds the suite in Release (build/bench), generates once and caches in
# bench/cache/ a clean table with its index and a copy with 60 damaged pages,
# then measures wall time and peak memory of each program, several times,
# with the page cache warm. Every figure is shown as a ratio to the raw read
# (`cat FILE > /dev/null`) of the same file measured in the same run, and the
# dump also against `xxd` of the same file. The repair of the damaged copy is
# timed twice in the same run: as `vekrecover plan` + `vekrecover apply` and as
# the direct procedure (vekscan, vekrebuild, vektblverify, vekidxverify), each
# on a fresh copy, and the two results are compared byte for byte. The scaling
# part times vekrebuild on tables whose index holds 100,000 to 4,000,000 rows,
# 60 damaged pages each.
#
#   --small         a 64 MiB table and indexes of 50,000 to 400,000 rows (about a minute)
#   --reps N        repetitions of each measurement (default 5; the dump and xxd 3 at most)
#   --no-scaling    skip the reconstructor scaling
#   --scaling-only  only the reconstructor scaling
#   --regen         generate the cached files again
#   --bin DIR       measure the programs in DIR instead of building them (to compare two
#                   builds; the generator and the runner still come from build/bench)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/bench
BIN=$BUILD/bin
CACHE=$ROOT/bench/cache

small=0 reps=5 scaling=1 main=1 regen=0 progs=
while [ $# -gt 0 ]; do
  case "$1" in
    --small) small=1 ;;
    --reps) reps=${2:?--reps needs a number}; shift ;;
    --no-scaling) scaling=0 ;;
    --scaling-only) main=0 ;;
    --regen) regen=1 ;;
    --bin) progs=$(cd "${2:?--bin needs a directory}" && pwd); shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
dump_reps=$(( reps < 3 ? reps : 3 ))

if [ $small = 1 ]; then
  size=small rows=480000 scale_rows="50000 100000 200000 400000"
else
  size=full rows=7704370 scale_rows="100000 1000000 2000000 4000000"
fi
# The built-in table, both tail forms, some moved and some deleted rows.
gen_opts=(-T mixed -m 5 -d 2)
keycols=+ORDER_ID+PART_CODE+ORDER_DATE+QTY
damaged_pages=60

# ---------------------------------------------------------------- build
echo "== building the suite in Release ($BUILD)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=OFF >/dev/null
ninja -C "$BUILD" vekscan vekrebuild vektblverify vekidxverify vekdump vekgen vekrecover vekbench_run vekbench_survey >/dev/null
P=${progs:-$BIN}
command -v xxd >/dev/null || { echo "bench/run.sh: xxd is needed as the dump's peer" >&2; exit 2; }
command -v jq >/dev/null || { echo "bench/run.sh: jq is needed to read the plan and the journal" >&2; exit 2; }

# ---------------------------------------------------------------- helpers
# measure NAME REPS SETUP -- COMMAND...: runs SETUP (a shell snippet, not
# timed) before each repetition, then COMMAND under the runner. Leaves the
# median wall time, the fastest, the median CPU time (user + system), the
# largest peak memory and the last exit status in M_MED, M_MIN, M_CPU, M_RSS,
# M_RC. With PAIR set to a file, each repetition is preceded by a raw read of
# that file, whose median is left in M_RAW: this machine's speed drifts from
# minute to minute, and a ratio to reads taken between the repetitions
# compares the program with the read at the same speed.
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
measure() {
  local name=$1 n=$2 setup=$3; shift 4
  local times=() cpus=() raws=() rss=0 rc=0 line t r s c
  for ((i = 0; i < n; i++)); do
    if [ -n "${PAIR:-}" ]; then
      read -r t r s c <<<"$("$BIN/vekbench_run" cat "$PAIR")"
      raws+=("$t")
    fi
    eval "$setup"
    line=$("$BIN/vekbench_run" "$@")
    read -r t r s c <<<"$line"
    times+=("$t") cpus+=("$c")
    (( r > rss )) && rss=$r
    rc=$s
  done
  M_MED=$(printf '%s\n' "${times[@]}" | median)
  M_MIN=$(printf '%s\n' "${times[@]}" | sort -g | head -1)
  M_CPU=$(printf '%s\n' "${cpus[@]}" | median)
  M_RSS=$rss M_RC=$rc M_RAW=
  [ ${#raws[@]} -gt 0 ] && M_RAW=$(printf '%s\n' "${raws[@]}" | median)
  printf '   %-26s %s\n' "$name" "$(printf '%s ' "${times[@]}")" >&2
  [ -n "$M_RAW" ] && printf '   %-26s %s\n' "  raw reads between them" "$(printf '%s ' "${raws[@]}")" >&2
  return 0
}

pages_of() { echo $(( $(stat -c %s "$1") / 4096 )); }

# Page numbers spread evenly over a file of $1 pages, away from page 0 and
# from the free space control record pages (multiples of 500).
damage_args() {
  local pages=$1 p
  for ((k = 1; k <= damaged_pages; k++)); do
    p=$(( k * (pages - 1) / (damaged_pages + 1) ))
    (( p % 500 == 0 )) && p=$((p + 1))
    printf -- '-D lsn:%d ' "$p"
  done
}

# gen DIR OPTIONS...: generates the table into DIR once; again when the
# options changed or --regen was given.
gen() {
  local dir=$1; shift
  local stamp="$*"
  if [ $regen = 0 ] && [ -f "$dir/options" ] && [ "$(cat "$dir/options")" = "$stamp" ]; then return; fi
  rm -rf "$dir"; mkdir -p "$dir"
  echo "   generating $dir" >&2
  "$BIN/vekgen" -f "$@" "$dir" >"$dir/summary"
  echo "$stamp" >"$dir/options"
}

warm() { cat "$@" >/dev/null; cat "$@" >/dev/null; }

check_rc() {  # NAME EXPECTED
  if [ "$M_RC" != "$2" ]; then
    echo "bench/run.sh: $1 ended with status $M_RC, expected $2" >&2
    exit 1
  fi
}

ROWS_OUT=()
row() {  # NAME FILE-LABEL BYTES BASE-SECONDS [PEER-SECONDS]
  local ratio peer mbs
  ratio=$(awk -v a="$M_MED" -v b="$4" 'BEGIN {printf "%.2f", a / b}')
  mbs=$(awk -v s="$3" -v t="$M_MED" 'BEGIN {printf "%.0f", s / t / 1e6}')
  peer=${5:+$(awk -v a="$M_MED" -v b="$5" 'BEGIN {printf "%.2f", a / b}')}
  ROWS_OUT+=("$(printf '| %-24s | %-4s | %8.3f | %8.3f | %8.3f | %7s | %7s | %6s | %8.1f | %3s |' \
    "$1" "$2" "$M_MED" "$M_MIN" "$M_CPU" "$ratio" "${peer:--}" "$mbs" "$(awk -v k="$M_RSS" 'BEGIN {print k / 1024}')" "$M_RC")")
}

over_limit() { awk -v k="$M_RSS" 'BEGIN {exit !(k >= 16384)}'; }

# ---------------------------------------------------------------- main table
if [ $main = 1 ]; then
  echo "== cached files ($size)"
  clean=$CACHE/$size/clean damaged=$CACHE/$size/damaged
  gen "$clean" "${gen_opts[@]}" -n "$rows"
  dat_pages=$(pages_of "$clean/SQL00001.DAT")
  # shellcheck disable=SC2046
  gen "$damaged" "${gen_opts[@]}" -n "$rows" $(damage_args "$dat_pages")
  cat "$clean/summary" "$damaged/summary" | cut -c1-160

  work=$CACHE/work
  rm -rf "$work"; mkdir -p "$work/clean" "$work/scan" "$work/rebuild" "$work/scanned"
  cp "$clean/SQL00001.DAT" "$clean/SQL00001.INX" "$work/clean/"
  sync "$work/clean/SQL00001.DAT" "$work/clean/SQL00001.INX"
  DAT=$work/clean/SQL00001.DAT INX=$work/clean/SQL00001.INX
  dat_bytes=$(stat -c %s "$DAT") inx_bytes=$(stat -c %s "$INX")
  warm "$DAT" "$INX" "$damaged/SQL00001.DAT"

  echo "== measuring ($reps repetitions; times in seconds)"
  measure "raw read (data file)" "$reps" : -- cat "$DAT"; raw_dat=$M_MED
  row "cat (data file)" DAT "$dat_bytes" "$raw_dat"
  measure "raw read (index file)" "$reps" : -- cat "$INX"; raw_inx=$M_MED
  row "cat (index file)" INX "$inx_bytes" "$raw_inx"

  cd "$work/clean"
  # The page checks run on VEK_THREADS threads: each checking program is
  # measured on one thread and on eight.
  for th in 1 8; do
    VEK_THREADS=$th PAIR=$DAT measure "vekscan clean, $th thr" "$reps" "rm -f scan.rpt" -- "$P/vekscan" "$DAT" scan.rpt 0 0
    check_rc "vekscan on the clean file" 0
    row "vekscan (clean), $th thr" DAT "$dat_bytes" "$M_RAW"; over_limit && echo "   vekscan: peak memory over 16 MiB" >&2
  done

  cd "$work/scan"
  PAIR=$DAT measure "vekscan 60 damaged" "$reps" \
    "rm -f SQL00001.DEP scan.rpt; cp '$damaged/SQL00001.DAT' .; sync SQL00001.DAT" -- \
    "$P/vekscan" SQL00001.DAT scan.rpt 0 0
  check_rc "vekscan on the damaged copy" 4
  row "vekscan (60 damaged)" DAT "$dat_bytes" "$M_RAW"
  # The last repetition's repaired file and list feed the reconstructor.
  mv SQL00001.DAT SQL00001.DEP "$work/scanned/"
  cp "$damaged/SQL00001.INX" "$work/scanned/"

  cd "$work/clean"
  for th in 1 8; do
    VEK_THREADS=$th PAIR=$DAT measure "vektblverify, $th thr" "$reps" "rm -f tbl.rpt" -- "$P/vektblverify" TABLE "$DAT" tbl.rpt 0
    check_rc vektblverify 0
    row "vektblverify, $th thr" DAT "$dat_bytes" "$M_RAW"; over_limit && echo "   vektblverify: peak memory over 16 MiB" >&2
  done

  # The page survey of vekrecover info: the page map's one pass, which must
  # stay well under the verifier and close to the raw read.
  PAIR=$DAT measure "page survey" "$reps" : -- "$BIN/vekbench_survey" "$DAT"
  check_rc "page survey" 0
  row "page survey (vekrecover)" DAT "$dat_bytes" "$M_RAW"; over_limit && echo "   page survey: peak memory over 16 MiB" >&2

  for th in 1 8; do
    VEK_THREADS=$th PAIR=$INX measure "vekidxverify, $th thr" "$reps" "rm -f idx.rpt" -- "$P/vekidxverify" "$INX" idx.rpt
    check_rc vekidxverify 0
    row "vekidxverify, $th thr" INX "$inx_bytes" "$M_RAW"; over_limit && echo "   vekidxverify: peak memory over 16 MiB" >&2
  done

  # The same file under paths of several lengths (a link in directories of
  # growing names), on one thread: where a program's buffers land must not
  # depend on the length of the file's name. The spread is the slowest
  # median over the fastest.
  PATHS_OUT=()
  for len in 48 56 64 72 80 88 96 104 112 120; do
    pdir=$work/p; pad=$(( len - ${#work} - 3 - 13 ))   # "/p/" + dir + "/SQL00001.DAT"
    (( pad < 1 )) && continue
    d=$pdir/$(printf 'x%.0s' $(seq 1 "$pad"))
    mkdir -p "$d"; ln -f "$DAT" "$d/SQL00001.DAT"
    f=$d/SQL00001.DAT
    VEK_THREADS=1 PAIR=$f measure "vektblverify, path $len" "$reps" "rm -f tbl.rpt" -- "$P/vektblverify" TABLE "$f" tbl.rpt 0
    check_rc vektblverify 0; tv=$M_MED tvr=$M_RAW
    VEK_THREADS=1 PAIR=$f measure "vekscan clean, path $len" "$reps" "rm -f scan.rpt" -- "$P/vekscan" "$f" scan.rpt 0 0
    check_rc "vekscan on the clean file" 0
    PATHS_OUT+=("${#f} $tv $(awk -v a="$tv" -v b="$tvr" 'BEGIN {printf "%.2f", a / b}') $M_MED $(awk -v a="$M_MED" -v b="$M_RAW" 'BEGIN {printf "%.2f", a / b}')")
    rm -rf "$pdir"
  done

  measure "xxd" "$dump_reps" : -- xxd "$DAT"; xxd_t=$M_MED
  row "xxd (peer of the dump)" DAT "$dat_bytes" "$raw_dat"
  measure "vekdump -a" "$dump_reps" : -- "$P/vekdump" "$DAT" /dev/null -a
  check_rc "vekdump -a" 0
  row "vekdump -a" DAT "$dat_bytes" "$raw_dat" "$xxd_t"

  # Salvage reads, never writes: the repaired copy's 60 listed pages with the
  # index (and one pass over the data file for moved rows), and every row of
  # the clean file as CSV.
  cd "$work/scanned"
  PAIR=$DAT measure "salvage 60 listed" "$reps" : -- \
    "$P/vekrecover" salvage SQL00001.DAT --index SQL00001.INX --format jsonl --out /dev/null
  check_rc "vekrecover salvage (listed pages)" 0
  row "salvage (60 listed)" DAT "$dat_bytes" "$M_RAW"; over_limit && echo "   salvage: peak memory over 16 MiB" >&2
  cd "$work/clean"
  PAIR=$DAT measure "salvage --all csv" "$reps" : -- "$P/vekrecover" salvage "$DAT" --all --out /dev/null
  check_rc "vekrecover salvage --all" 0
  row "salvage --all (csv)" DAT "$dat_bytes" "$M_RAW"

  cd "$work/rebuild"
  measure "vekrebuild" "$reps" \
    "rm -f SQL00001.* rebuild.rpt; cp '$work/scanned/'SQL00001.* .; sync SQL00001.*" -- \
    "$P/vekrebuild" SQL00001.DAT 1 "$keycols" rebuild.rpt 0
  check_rc vekrebuild 2
  # It reads the whole data file and the index's leaf chain.
  row "vekrebuild (60 damaged)" both "$(( dat_bytes + inx_bytes ))" "$(awk -v a="$raw_dat" -v b="$raw_inx" 'BEGIN {print a + b}')"
  lost=$(awk '/^-[- ]*$/ {on = 1; next} on && /^$/ {on = 0} on && NF {n++} END {print n + 0}' rebuild.rpt)

  # The whole repair of the damaged copy, two ways, in turns within each
  # repetition: the direct procedure (the four programs, as
  # examples/recover.sh runs them: vekidxverify only when the rebuild kept
  # the index), and vekrecover plan (copies of the files, the programs and a
  # salvage on the copies, the block comparison) followed by vekrecover apply
  # (the checks, the journal, the writes). Each starts from a fresh copy made
  # and synced outside the timed part; a raw read of both files comes before
  # each repetition. CPU time and peak memory include the programs plan runs.
  repair_dirs() {
    rm -rf "$work/direct" "$work/planned"; mkdir -p "$work/direct" "$work/planned"
    cp "$damaged/SQL00001.DAT" "$damaged/SQL00001.INX" "$work/direct/"
    cp "$damaged/SQL00001.DAT" "$damaged/SQL00001.INX" "$work/planned/"
    sync "$work/direct/"SQL00001.* "$work/planned/"SQL00001.*
  }
  # shellcheck disable=SC2016
  direct_script='P=$1 keys=$2
    "$P/vekscan" SQL00001.DAT scan.rpt 0 0; [ $? = 4 ] || exit 11
    "$P/vekrebuild" SQL00001.DAT 1 "$keys" rebuild.rpt 0; [ $? = 2 ] || exit 12
    "$P/vektblverify" SQL00001 SQL00001.DAT tbl.rpt 0 || exit 13
    if [ -e SQL00001.INX ]; then "$P/vekidxverify" SQL00001.INX idx.rpt || exit 14; fi'
  timed() {  # WHAT EXPECTED-STATUS RUNNER-ARGS...: one run; leaves its wall, CPU and peak in T, C, S
    local s
    read -r T S s C <<<"$("$BIN/vekbench_run" "${@:3}")"
    [ "$s" = "$2" ] || { echo "bench/run.sh: $1 ended with status $s, expected $2" >&2; exit 1; }
  }
  t_raw=() t_direct=() c_direct=() t_plan=() c_plan=() t_apply=() c_apply=() t_sum=() c_sum=()
  s_direct=0 s_plan=0 s_apply=0
  for ((i = 0; i < reps; i++)); do
    repair_dirs
    timed "the raw read" 0 cat "$damaged/SQL00001.DAT" "$damaged/SQL00001.INX"; t_raw+=("$T")
    timed "the direct procedure" 0 -C "$work/direct" bash -c "$direct_script" direct "$P" "$keycols"
    t_direct+=("$T") c_direct+=("$C"); (( S > s_direct )) && s_direct=$S
    timed "vekrecover plan" 1 -C "$work/planned" "$P/vekrecover" plan SQL00001.DAT --index 1 --key "$keycols"
    t_plan+=("$T") c_plan+=("$C"); (( S > s_plan )) && s_plan=$S
    t_p=$T c_p=$C
    timed "vekrecover apply" 0 -C "$work/planned" "$P/vekrecover" apply SQL00001.plan.json --yes
    t_apply+=("$T") c_apply+=("$C"); (( S > s_apply )) && s_apply=$S
    t_sum+=("$(awk -v a="$t_p" -v b="$T" 'BEGIN {print a + b}')") c_sum+=("$(awk -v a="$c_p" -v b="$C" 'BEGIN {print a + b}')")
  done
  # Both ways leave the same files, byte for byte.
  for f in SQL00001.DAT SQL00001.INX SQL00001.DEP SQL00001.EIX; do
    if [ -e "$work/direct/$f" ] || [ -e "$work/planned/$f" ]; then
      cmp -s "$work/direct/$f" "$work/planned/$f" ||
        { echo "bench/run.sh: $f after plan + apply differs from the direct procedure's" >&2; exit 1; }
    fi
  done
  raw_both=$(printf '%s\n' "${t_raw[@]}" | median)
  printf '   %-26s %s\n' "raw reads (both files)" "${t_raw[*]}" >&2
  figures() {  # LABEL TIMES-ARRAY CPU-ARRAY PEAK-KIB STATUS: the M_ figures measure leaves, and a row
    local -n tt=$2 cc=$3
    M_MED=$(printf '%s\n' "${tt[@]}" | median) M_MIN=$(printf '%s\n' "${tt[@]}" | sort -g | head -1)
    M_CPU=$(printf '%s\n' "${cc[@]}" | median) M_RSS=$4 M_RC=$5
    printf '   %-26s %s\n' "$1" "${tt[*]}" >&2
    row "$1" both "$(( dat_bytes + inx_bytes ))" "$raw_both"
  }
  figures "direct procedure" t_direct c_direct "$s_direct" 0; direct_t=$M_MED
  figures "vekrecover plan" t_plan c_plan "$s_plan" 1
  figures "vekrecover apply" t_apply c_apply "$s_apply" 0
  figures "plan + apply" t_sum c_sum "$(( s_plan > s_apply ? s_plan : s_apply ))" 1,0; pa_t=$M_MED
  fs=$(df -T "$CACHE" | awk 'NR == 2 {print $2 " (" $1 ", mounted on " $7 ")"}')
  plan_json=$work/planned/SQL00001.plan.json journal=$work/planned/SQL00001.journal
  copies=$(jq -r .copies "$plan_json")
  changed=$(jq '[.files[].changed_blocks[] | select(.before != null)] | length' "$plan_json")
  jbytes=$(stat -c %s "$journal")
  jhead=$(od -An -t u8 -j 24 -N 8 --endian=little "$journal" | tr -d ' ')
  jsalv=$(dd if="$journal" bs=1 skip=40 count="$jhead" status=none | jq '.salvage.len // 0')

  cd "$ROOT"
  echo
  printf 'Data file %s: %d pages (%.0f MiB); index %d pages (%.0f MiB); %d damaged pages, %d lost rows.\n' \
    "$(basename "$DAT")" "$dat_pages" "$(awk -v b="$dat_bytes" 'BEGIN {print b / 1048576}')" \
    "$(( inx_bytes / 4096 ))" "$(awk -v b="$inx_bytes" 'BEGIN {print b / 1048576}')" "$damaged_pages" "$lost"
  echo "Ratios are median wall times over the median raw read of the file named (DAT, INX or both), same run;"
  echo "for the scans and verifiers, over the median of the raw reads taken between their repetitions."
  [ -n "$progs" ] && echo "Programs measured: $progs"
  echo
  echo '| program                  | file | median s |    min s |    cpu s |   x cat |   x xxd |   MB/s | peak MiB |  rc |'
  echo '|--------------------------|------|---------:|---------:|---------:|--------:|--------:|-------:|---------:|----:|'
  printf '%s\n' "${ROWS_OUT[@]}"
  echo
  echo "The same data file under paths of several lengths, one thread (median seconds, x its raw read):"
  echo
  echo '| path length | vektblverify s | x cat | vekscan s | x cat |'
  echo '|------------:|---------------:|------:|----------:|------:|'
  for l in "${PATHS_OUT[@]}"; do
    read -r plen a b c d <<<"$l"
    printf '| %11d | %14.3f | %5s | %9.3f | %5s |\n' "$plen" "$a" "$b" "$c" "$d"
  done
  printf '%s\n' "${PATHS_OUT[@]}" | awk '{ if (NR == 1 || $3 < lo1) lo1 = $3; if ($3 > hi1) hi1 = $3; if (NR == 1 || $5 < lo2) lo2 = $5; if ($5 > hi2) hi2 = $5 }
    END { if (NR) printf "spread (slowest ratio over fastest): vektblverify %.2f, vekscan %.2f\n", hi1 / lo1, hi2 / lo2 }'
  echo
  echo "The repair of the damaged copy ($damaged_pages damaged pages), on $fs:"
  printf '  plan + apply / direct procedure: %s (%.3f s against %.3f s, medians; the same files result)\n' \
    "$(awk -v a="$pa_t" -v b="$direct_t" 'BEGIN {printf "%.2f", a / b}')" "$pa_t" "$direct_t"
  echo "  plan's copies of the table's files: $copies"
  printf '  journal: %d bytes for %d changed pages that existed before (%d bytes): %s times their size;\n' \
    "$jbytes" "$changed" "$(( changed * 4096 ))" "$(awk -v a="$jbytes" -v b="$(( changed * 4096 ))" 'BEGIN {printf "%.2f", a / b}')"
  printf '           it holds a header of %d bytes, their before-images and the salvaged rows (%d bytes)\n' "$jhead" "$jsalv"
  echo
  rm -rf "$work"
fi

# ---------------------------------------------------------------- scaling
if [ $scaling = 1 ]; then
  echo "== reconstructor scaling: one integer key column, $damaged_pages damaged pages"
  schema=$CACHE/scale-schema.txt
  printf 'column ID integer notnull\nkey ID\n' >"$schema"
  work=$CACHE/work-scale
  rm -rf "$work"; mkdir -p "$work"
  lines=() prev=
  for n in $scale_rows; do
    dir=$CACHE/scale/$n
    # Page count of the clean table, to spread the damage over it.
    probe=$CACHE/scale/probe-$n
    gen "$probe" -c "$schema" -n "$n"
    gen "$dir" -c "$schema" -n "$n" $(damage_args "$(pages_of "$probe/SQL00001.DAT")")
    if [ ! -f "$dir/scanned/SQL00001.DEP" ]; then
      rm -rf "$dir/scanned"; mkdir -p "$dir/scanned"
      cp "$dir/SQL00001.DAT" "$dir/SQL00001.INX" "$dir/scanned/"
      (cd "$dir/scanned" && "$BIN/vekscan" SQL00001.DAT scan.rpt 0 0 >/dev/null || [ $? = 4 ]) ||
        { echo "bench/run.sh: vekscan did not report the damage of $dir" >&2; exit 1; }
      rm -f "$dir/scanned/scan.rpt"
    fi
    warm "$dir/scanned/SQL00001.DAT" "$dir/scanned/SQL00001.INX"
    cd "$work"
    measure "vekrebuild $n rows" "$reps" \
      "rm -f SQL00001.* rebuild.rpt; cp '$dir/scanned/'SQL00001.* .; sync SQL00001.*" -- \
      "$P/vekrebuild" SQL00001.DAT 1 +ID rebuild.rpt 0
    check_rc "vekrebuild ($n rows)" 2
    lost=$(awk '/^-[- ]*$/ {on = 1; next} on && /^$/ {on = 0} on && NF {n++} END {print n + 0}' rebuild.rpt)
    growth=${prev:+$(awk -v a="$M_CPU" -v b="$prev" 'BEGIN {printf "%.2f", a / b}')}
    per=$(awk -v t="$M_CPU" -v n="$n" 'BEGIN {printf "%.0f", t / n * 1e9}')
    lines+=("$(printf '| %9d | %8d | %6d | %8.3f | %8.3f | %8.3f | %7s | %8s | %8.1f |' "$n" \
      "$(pages_of "$dir/scanned/SQL00001.INX")" "$lost" "$M_MED" "$M_MIN" "$M_CPU" "${growth:--}" "$per" \
      "$(awk -v k="$M_RSS" 'BEGIN {print k / 1024}')")")
    prev=$M_CPU
    cd "$ROOT"
  done
  rm -rf "$work"
  echo
  echo "Wall times include the synchronous write of every rewritten page (about as many"
  echo "as damaged pages, each on the disk before the next); the growth is that of the CPU time."
  echo
  echo '|      rows | ix pages |   lost | median s |    min s |    cpu s |  x prev | ns / row | peak MiB |'
  echo '|----------:|---------:|-------:|---------:|---------:|---------:|--------:|---------:|---------:|'
  printf '%s\n' "${lines[@]}"
  echo
fi
