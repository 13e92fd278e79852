#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets with clang and runs each of them for SECONDS
# (default 60), all at once, from the committed seed corpora. Fails when any
# target finds a crash, a sanitizer report, a leak or a hang; the input that
# caused it is left in the work directory and named in the output.
#
#   fuzz/run.sh [SECONDS] [TARGET ...]
#
# Environment: VEK_FUZZ_BUILD (build directory, default build-fuzz beside the
# sources), VEK_FUZZ_WORK (new inputs and findings, default a fresh temporary
# directory), VEK_FUZZ_JOBS (parallel workers per target, default 1),
# VEK_FUZZ_ARGS (more libFuzzer options, such as -use_value_profile=1).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(vekscan vekrebuild vektblverify vekidxverify vekdump recovery argv vekexist salvage)

build="${VEK_FUZZ_BUILD:-$root/build-fuzz}"
work="${VEK_FUZZ_WORK:-$(mktemp -d /tmp/vekfuzz-run.XXXXXX)}"
jobs="${VEK_FUZZ_JOBS:-1}"

if ! command -v clang++ >/dev/null && [ "$(id -u)" = 0 ]; then
  apt-get update -q >/dev/null && apt-get install -y -q clang libclang-rt-dev >/dev/null
fi
command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed" >&2; exit 2; }
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  rm -f "$work/$t"/log "$work/$t"/fuzz-*.log  # a work directory used again keeps its corpus only
  (
    cd "$work/$t"
    # Command lines are short; a pattern may be longer than a path.
    case "$t" in
      argv) max_len=600 ;;
      vekexist) max_len=4400 ;;
      salvage) max_len=4400 ;;  # a description of a few bytes and one page
      *) max_len=140000 ;;
    esac
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
          -print_final_stats=1 -artifact_prefix="$work/$t/findings/")
    # shellcheck disable=SC2206
    args+=(${VEK_FUZZ_ARGS:-})
    if [ "$jobs" -gt 1 ]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
    "$build/fuzz_$t" "${args[@]}" "$work/$t/corpus" "$here/corpus/$t" >"$work/$t/log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then rc=0; else rc=$?; fi
  # One worker writes its statistics into log, several into fuzz-N.log each.
  if ls "$work/$t"/fuzz-*.log >/dev/null 2>&1; then logs=("$work/$t"/fuzz-*.log); else logs=("$work/$t/log"); fi
  runs=$(grep -h 'stat::number_of_executed_units' "${logs[@]}" 2>/dev/null | awk '{s += $2} END {print s + 0}')
  found=$(ls "$work/$t/findings" 2>/dev/null | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    echo "fuzz $t: FAILED after $runs runs (status $rc); inputs in $work/$t/findings, log $work/$t/log"
    grep -h -m1 -A30 -E '^==[0-9]+==ERROR|runtime error|ALARM|deadly signal|out-of-memory' "$work/$t"/log "$work/$t"/fuzz-*.log 2>/dev/null | head -40 || true
  else
    echo "fuzz $t: $runs runs in ${seconds}s, nothing found"
  fi
done
[ "$failed" -eq 0 ] && echo "fuzz: every target ran clean"
exit "$failed"
