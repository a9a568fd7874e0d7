#!/usr/bin/env bash
# The fuzz targets (tools/fuzz) built with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz/.
#
#   scripts/fuzz.sh TARGET SECONDS   a campaign: TARGET is rowset, paramdoc or
#                                    http; new inputs go to build-fuzz/corpus-TARGET,
#                                    the kept corpus (tools/fuzz/corpus/TARGET) is
#                                    read only; prints the executions at the end
#   scripts/fuzz.sh --replay         every target once on each input of its kept
#                                    corpus (seconds, no fuzzing); what CI runs
#                                    when clang is installed
#
# A finding is written as build-fuzz/crash-* (or leak-*, timeout-*); replay
# it with build-fuzz/bin/fuzz_TARGET FILE, and keep it in the corpus once
# it is mended.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

usage() {
  echo "usage: scripts/fuzz.sh TARGET SECONDS | --replay   (TARGET: rowset, paramdoc, http)" >&2
  exit 2
}
[ $# -ge 1 ] || usage
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed (Debian: clang)" >&2
  exit 1
fi

targets=(rowset paramdoc http)
build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKT_FUZZ=ON -DKT_BUILD_TESTS=OFF -DKT_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz -j "${FUZZ_JOBS:-$(nproc)}" --target "$@"
}
corpus_of() {
  local dirs=("tools/fuzz/corpus/$1")
  [ "$1" = rowset ] && dirs+=(tests/fixtures/ado)
  printf '%s\n' "${dirs[@]}"
}
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "$1" = --replay ]; then
  build "${targets[@]/#/fuzz_}"
  for t in "${targets[@]}"; do
    mapfile -t files < <(find $(corpus_of "$t") -type f ! -name README.md | sort)
    build-fuzz/bin/fuzz_"$t" "${files[@]}" 2>"build-fuzz/replay-$t.log" || {
      cat "build-fuzz/replay-$t.log" >&2
      echo "fuzz: the corpus of $t fails" >&2
      exit 1
    }
    echo "fuzz: $t replayed ${#files[@]} inputs"
  done
  exit 0
fi

[ $# -eq 2 ] || usage
target=$1 seconds=$2
case " ${targets[*]} " in *" $target "*) ;; *) usage ;; esac
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
build "fuzz_$target"
work="build-fuzz/corpus-$target"
mkdir -p "$work"
cd build-fuzz
log="fuzz-$target.log"
status=0
bin/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 -timeout=20 \
  "corpus-$target" $(cd .. && corpus_of "$target" | sed 's|^|../|') 2>"$log" || status=$?
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
echo "fuzz: $target: ${execs:-?} executions in $seconds s, exit $status (log: build-fuzz/$log)"
exit "$status"
