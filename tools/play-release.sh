#!/usr/bin/env bash
# Unpacks and plays each release artefact as its user would, and checks the licence in
# each: the .deb's program from a scratch root under Xvfb (and its launcher as a menu
# runs it), the Windows zip's program under Wine, the Windows installer installed under
# Wine by a user who is not root, played through its Start-menu shortcut, upgraded from
# an older version and uninstalled, the web archive served from a path below a site's
# root in headless Chromium; the source archive configures and builds.
#   tools/play-release.sh [DIR [RENDER]]
#     DIR     the artefacts (default dist/release)
#     RENDER  a built pelocades_render (default build/tests/pelocades_render, as
#             ./check builds it)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(cd "${1:-$root/dist/release}" && pwd)"
render="$(realpath "${2:-$root/build/tests/pelocades_render}")"
[ -x "$render" ] || { echo "play-release: no $render: run ./check first, or name one" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pelocades-play.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$dir"
sha256sum --quiet -c SHA256SUMS
version=$(sed -n 's/.*  pelocades-\([0-9][0-9.]*\)\.tar\.gz$/\1/p' SHA256SUMS)
deb=$(ls pelocades_"$version"_*.deb)
echo "play-release: Pelocades $version in $dir, sums checked"
licensed() {  # licensed FILE WHAT: the MIT licence of the authors is in FILE
  grep -q "MIT License" "$1" && grep -q "Copyright (c) [0-9]* The Pelocades authors" "$1" ||
    { echo "play-release: $2 has no MIT licence of the authors" >&2; exit 1; }
}

# The source: the licence and the changelog at its top; it builds the program.
tar -xzf "pelocades-$version.tar.gz" -C "$scratch"
src="$scratch/pelocades-$version"
licensed "$src/LICENSE" "the source archive"
grep -q "^## $version - " "$src/CHANGELOG.md"
cmake -S "$src" -B "$scratch/source-build" -DPELOCADES_TESTS=OFF -DPELOCADES_BENCH=OFF >/dev/null
cmake --build "$scratch/source-build" --target pelocades --parallel >/dev/null
echo "play-release: the source archive builds"

# The Debian package.
dpkg-deb -x "$deb" "$scratch/deb"
grep -q '^License: Expat$' "$scratch/deb/usr/share/doc/pelocades/copyright" ||
  { echo "play-release: the package's copyright file names no MIT (Expat) licence" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
# The program and its X11 module (in the multiarch library folder).
modules=("$scratch/deb"/usr/lib/*/pelocades/pelocades-x11.so)
/usr/bin/python3 "$root/tests/binary_checks.py" --elf "$scratch/deb/usr/games/pelocades" \
  --elf "${modules[0]}"
/usr/bin/python3 "$root/tests/e2e/desktop_e2e.py" --case package --package-root "$scratch/deb" \
  --program "$scratch/deb/usr/games/pelocades" --render "$render"

# The Windows zip, under Wine (its own prefix, made here).
unzip -q "pelocades-$version-win64.zip" -d "$scratch/win"
licensed "$scratch/win/LICENSE.txt" "the Windows zip"
/usr/bin/python3 "$root/tests/binary_checks.py" --pe "$scratch/win/pelocades.exe" --version "$version" \
  --copyright "The Pelocades authors"
/usr/bin/python3 "$root/tests/wine/run_wine_e2e.py" --make-template "$scratch/wine-template"
/usr/bin/python3 "$root/tests/wine/run_wine_e2e.py" --case zip --zip "pelocades-$version-win64.zip" \
  --program "$scratch/win/pelocades.exe" --render "$render" \
  --template "$scratch/wine-template" --prefixes "$scratch/wine-cases"

# The Windows installer, under Wine, in prefixes of its user's own: the same program as
# the zip's, installed, played, removed; and an upgrade from an older version over it.
msiextract -C "$scratch/msi" "pelocades-$version-win64.msi" >/dev/null
cmp "$scratch/msi/Programs/Pelocades/pelocades.exe" "$scratch/win/pelocades.exe"
licensed "$scratch/msi/Programs/Pelocades/LICENSE.txt" "the Windows installer"
for case in install upgrade; do
  /usr/bin/python3 "$root/tests/wine/installer_e2e.py" --case "$case" \
    --msi "pelocades-$version-win64.msi" --render "$render"
done

# The web archive, from a subpath.
unzip -q "pelocades-$version-web.zip" -d "$scratch/web"
licensed "$scratch/web/LICENSE.txt" "the web archive"
(cd "$root/tests/web" &&
   { [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] ||
     npm ci --no-audit --no-fund --loglevel=error; })
PELOCADES_RENDER="$render" node "$root/tests/web/play_zip.mjs" "$scratch/web"
echo "play-release: every artefact unpacked and played"
