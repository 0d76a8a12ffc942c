#!/usr/bin/env bash
# Builds the browser version into dist/web/ (the page, pelocades.js, pelocades.wasm):
# emscripten through the CMake preset "web", in build-web/. Extra arguments go to the
# configure step, e.g. -DPELOCADES_WERROR=ON.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Debian's emscripten finds its JavaScript tools there when node is not Debian's own.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
cmake --preset web "$@" >/dev/null
cmake --build --preset web
