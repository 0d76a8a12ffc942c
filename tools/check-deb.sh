#!/usr/bin/env bash
# Builds the Debian package in a build folder of its own, checks it with lintian,
# unpacks it into a scratch root and runs the packaged program through the start-up
# end-to-end check.   tools/check-deb.sh [RENDER]
#   RENDER  a built pelocades_render (default: build/tests/e2e/pelocades_render)
# Prints what it skips when dpkg-deb, dpkg-shlibdeps or lintian are missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
render="${1:-$root/build/tests/e2e/pelocades_render}"
for tool in dpkg-deb dpkg-shlibdeps lintian cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-deb: $tool is not installed; the Debian package is not checked"
    exit 0
  fi
done
build="${PELOCADES_DEB_BUILD_DIR:-$root/build-deb}"
generator=()
[ -f "$build/CMakeCache.txt" ] || { command -v ninja >/dev/null && generator=(-G Ninja); }
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games \
  -DPELOCADES_TESTS=OFF -DPELOCADES_BENCH=OFF -DPELOCADES_WERROR="${PELOCADES_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel
rm -f "$build"/pelocades_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pelocades_*.deb)
echo "check-deb: built $deb"
# lintian as root prints a notice that it should not run as root; the package is fine.
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v "running with root privileges is not recommended" <<<"$report" || true
[ "$status" -eq 0 ] || { echo "check-deb: lintian reports errors" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Section
/usr/bin/python3 "$root/tests/e2e/desktop_e2e.py" --case package --package-root "$scratch/root" \
  --program "$scratch/root/usr/games/pelocades" --render "$render"
