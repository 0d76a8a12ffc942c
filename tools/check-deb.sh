#!/usr/bin/env bash
# Builds the Debian package in a build folder of its own, checks it with lintian (the
# pedantic run: errors and warnings fail it, and under CI=true every other tag too),
# checks the packaged program's hardening and licence, unpacks it into a scratch root
# and runs the packaged program through the start-up end-to-end check.
#   tools/check-deb.sh [RENDER]
#   RENDER  a built pelocades_render; without it the script builds one itself (in
#           build-deb/render/), so it needs nothing built before it.
# Prints what it skips when dpkg-deb, dpkg-shlibdeps or lintian are missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for tool in dpkg-deb dpkg-shlibdeps lintian cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-deb: $tool is not installed; the Debian package is not checked"
    exit 0
  fi
done
build="${PELOCADES_DEB_BUILD_DIR:-$root/build-deb}"
werror="${PELOCADES_WERROR:-OFF}"
[ "${CI:-}" = "true" ] && werror=ON
generator=()
[ -f "$build/CMakeCache.txt" ] || { command -v ninja >/dev/null && generator=(-G Ninja); }
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games \
  -DPELOCADES_TESTS=OFF -DPELOCADES_BENCH=OFF -DPELOCADES_WERROR="$werror" >/dev/null
cmake --build "$build" --parallel
rm -f "$build"/pelocades_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pelocades_*.deb)
echo "check-deb: built $deb"

# The pictures the packaged program is compared with come from pelocades_render, a
# test tool: built here, with the tests' build options, when none is given.
render="${1:-}"
if [ -z "$render" ]; then
  generator=()
  [ -f "$build/render/CMakeCache.txt" ] || { command -v ninja >/dev/null && generator=(-G Ninja); }
  cmake -S "$root" -B "$build/render" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPELOCADES_TESTS=ON -DPELOCADES_BENCH=OFF -DPELOCADES_WERROR="$werror" >/dev/null
  if ! cmake --build "$build/render" --target pelocades_render --parallel >/dev/null; then
    echo "check-deb: pelocades_render cannot be built (it comes with the tests: GoogleTest," \
         "tools/setup.sh check); the package is built but not started" >&2
    exit 1
  fi
  render="$build/render/tests/pelocades_render"
fi

# lintian as root prints a notice that it should not run as root; the package is fine.
fail_on=error,warning
[ "${CI:-}" = "true" ] && fail_on=error,warning,info,pedantic
status=0
report=$(lintian --pedantic --display-info --fail-on "$fail_on" "$deb" 2>&1) || status=$?
grep -v "running with root privileges is not recommended" <<<"$report" || true
[ "$status" -eq 0 ] || { echo "check-deb: lintian reports tags that fail on $fail_on" >&2; exit 1; }
echo "check-deb: lintian --pedantic: no tag fails on $fail_on"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Section
grep -q '^License: Expat$' "$scratch/root/usr/share/doc/pelocades/copyright" ||
  { echo "check-deb: the copyright file does not name the MIT (Expat) licence" >&2; exit 1; }
# The program and its X11 module (in the multiarch library folder).
modules=("$scratch/root"/usr/lib/*/pelocades/pelocades-x11.so)
/usr/bin/python3 "$root/tests/binary_checks.py" --elf "$scratch/root/usr/games/pelocades" \
  --elf "${modules[0]}"
/usr/bin/python3 "$root/tests/e2e/desktop_e2e.py" --case package --package-root "$scratch/root" \
  --program "$scratch/root/usr/games/pelocades" --render "$render"
