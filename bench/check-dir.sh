#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The check of a whole directory of tables: `vekrecover check DIR -j 8`
# against `-j 1` on the same directory, in the same run.
#
#   bench/check-dir.sh [--small] [--reps N] [--tables N] [--rows N] [--bin DIR]
#
#   --small     40 tables of 30,000 rows (about 170 MiB) instead of 200 of 150,000 (about 4 GiB)
#   --reps N    repetitions of each measurement (default 3)
#   --bin DIR   the programs in DIR instead of building them
#
# The tables are generated once into bench/cache/checkdir-<size>/ and kept.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
tables=200 rows=150000 reps=3 size=full bin=
while [ $# -gt 0 ]; do
  case $1 in
    --small) tables=40 rows=30000 size=small ;;
    --reps) reps=${2:?}; shift ;;
    --tables) tables=${2:?}; shift ;;
    --rows) rows=${2:?}; shift ;;
    --bin) bin=$(cd "${2:?}" && pwd); shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/check-dir.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$bin" ]; then
  cmake -S "$ROOT" -B "$ROOT/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$ROOT/build/bench" vekgen vekrecover vektblverify vekidxverify >/dev/null
  bin=$ROOT/build/bench/bin
fi
dir=$ROOT/bench/cache/checkdir-$size
stamp="$tables $rows"
if [ ! -f "$dir/options" ] || [ "$(cat "$dir/options")" != "$stamp" ]; then
  rm -rf "$dir"; mkdir -p "$dir"
  echo "   generating $tables tables of $rows rows in $dir" >&2
  for ((t = 1; t <= tables; t++)); do
    "$bin/vekgen" -f -t "$t" -s "$t" -n "$rows" -m 3 -d 2 "$dir" >/dev/null
  done
  echo "$stamp" >"$dir/options"
fi
bytes=$(cat "$dir"/SQL*.DAT "$dir"/SQL*.INX | wc -c)
cat "$dir"/SQL*.DAT "$dir"/SQL*.INX >/dev/null

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
measure() {  # JOBS: median wall seconds of `check DIR -j JOBS`
  local j=$1 t
  for ((r = 0; r < reps; r++)); do
    rm -rf "$dir"/*.check
    /usr/bin/time -o "$dir/.time" -f %e "$bin/vekrecover" check "$dir" -j "$j" >/dev/null 2>&1 || true
    cat "$dir/.time"
  done | median
}
one=$(measure 1)
eight=$(measure 8)
rm -rf "$dir"/*.check
echo
echo "Directory: $tables tables, $(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1048576}') MiB (data files and indexes); $(nproc) cores; $reps repetitions, medians."
echo
echo '| run                      | median s | speed-up |'
echo '|--------------------------|---------:|---------:|'
printf '| check DIR -j 1           | %8.2f | %8s |\n' "$one" 1.00
printf '| check DIR -j 8           | %8.2f | %8.2f |\n' "$eight" "$(awk -v a="$one" -v b="$eight" 'BEGIN {print a / b}')"
