#!/usr/bin/env bash
# Builds and runs the whole test suite under the sanitizer presets: asan (AddressSanitizer
# with UndefinedBehaviorSanitizer and LeakSanitizer, stopping at the first report) and
# tsan (ThreadSanitizer). Any report fails its test, and so the script.
#   tools/ci-sanitizers.sh            both presets
#   tools/ci-sanitizers.sh tsan       one of them
# The builds go to build-asan/ and build-tsan/ (see CMakePresets.json). Under CI=true
# warnings are errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(asan tsan)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

for preset in "${presets[@]}"; do
  echo "== sanitizers: $preset"
  start=$SECONDS
  cmake --preset "$preset" -DPELOCADES_WERROR="$werror" >/dev/null
  cmake --build --preset "$preset" --parallel "$(nproc)"
  ctest --preset "$preset" --parallel "$(nproc)"
  echo "== sanitizers: $preset clean ($((SECONDS - start)) s)"
done
