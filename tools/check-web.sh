#!/usr/bin/env bash
# The browser build and its tests: the unit tests as WebAssembly under node (preset
# web-tests), then dist/web/ (tools/build-web.sh) played in the machine's Chromium,
# Firefox ESR and WebKitGTK (tests/web/: puppeteer-core from its lockfile for the first
# two, W3C WebDriver for WebKit under Xvfb), the canvas compared with pelocades_render
# of the native build.
#   tools/check-web.sh [NATIVE_BUILD_DIR]     (default: build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"  # Debian's emscripten with another node
cd "$root"
cmake --preset web-tests -DPELOCADES_WERROR="$werror" >/dev/null
cmake --build --preset web-tests
ctest --preset web-tests

"$root/tools/build-web.sh" -DPELOCADES_WERROR="$werror"

render="$build/tests/pelocades_render"
if [ ! -x "$render" ]; then
  echo "check-web: $render is missing: build the native tests first (./check does)" >&2
  exit 1
fi
cd "$root/tests/web"
# npm ci when the driver is missing or the lockfile is newer than what was installed.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
PELOCADES_RENDER="$render" PELOCADES_ICON="$build/install/pelocades_icon" PELOCADES_WEB_DIST="$root/dist/web" \
  PELOCADES_WEB_KEY_PROBE="$root/build-web/key-probe-page" \
  node --test --test-concurrency=1 --test-reporter=tap "$root/tests/web/"
