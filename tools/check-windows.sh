#!/usr/bin/env bash
# The Windows build and its tests: cross-builds the windows preset with MinGW-w64, runs
# the unit tests and the end-to-end cases under Wine, and makes the zip. Skipped, with a
# note, when the cross-compiler or Wine is missing (tools/setup.sh check installs both).
#   tools/check-windows.sh [PELOCADES_RENDER]
# PELOCADES_RENDER: pelocades_render of a build for this machine, which draws the
# pictures the cases compare with (without it the Windows build of it runs under Wine).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
  echo "check-windows: skipped, no MinGW-w64 (g++-mingw-w64-x86-64-posix) or no Wine (wine64 wine)"
  exit 0
fi
build="${PELOCADES_WINDOWS_BUILD_DIR:-$root/build-windows}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
render=()
[ -n "${1:-}" ] && [ -x "$1" ] && render=(-DPELOCADES_HOST_RENDER="$(realpath "$1")")
cd "$root"
cmake --preset windows -B "$build" -DPELOCADES_WERROR="$werror" "${render[@]}" >/dev/null
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
