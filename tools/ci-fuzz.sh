#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed corpus in
# fuzz/corpus/<target>/. Any finding (a failed check, a sanitizer report, a leak, an
# input slower than FUZZ_TIMEOUT seconds, running out of memory) fails the script; the
# input that caused it is kept under build-fuzz/findings/ and shown in the log.
#   tools/ci-fuzz.sh                         60 s per target
#   FUZZ_SECONDS=3600 tools/ci-fuzz.sh       longer
#   FUZZ_CORPUS=DIR tools/ci-fuzz.sh         keep the corpus the runs grow in DIR/<target>
# Under CI=true warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${FUZZ_SECONDS:-60}"
timeout="${FUZZ_TIMEOUT:-25}"
targets=(score_file draw_string)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

echo "== fuzz: building"
cmake --preset fuzz -DPELOCADES_WERROR="$werror" >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)"

build="$root/build-fuzz"
findings="$build/findings"
mkdir -p "$findings"
if [ -n "${FUZZ_CORPUS:-}" ]; then
  corpus_root="$(mkdir -p "$FUZZ_CORPUS" && cd "$FUZZ_CORPUS" && pwd)"
else
  corpus_root="$(mktemp -d)"
  trap 'rm -rf "$corpus_root"' EXIT
fi

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0"

failed=0
for target in "${targets[@]}"; do
  corpus="$corpus_root/$target"
  log="$build/fuzz-$target.log"
  mkdir -p "$corpus"
  echo "== fuzz: $target for $seconds s"
  # The grown corpus goes to $corpus; the seeds in the repository are only read.
  status=0
  "$build/fuzz/pelocades_fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  size=$(find "$corpus" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    echo "== fuzz: $target FAILED (status $status); the end of its log ($log):"
    tail -n 60 "$log"
    ls -l "$findings" | sed 's/^/   /'
    failed=1
  else
    echo "== fuzz: $target clean: ${runs:-?} executions (${speed:-?} a second), corpus of $size inputs"
  fi
done
exit "$failed"
