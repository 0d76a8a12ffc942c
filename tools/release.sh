#!/usr/bin/env bash
# Builds every release artefact of one commit from nothing, into dist/release/:
#   pelocades-<version>.tar.gz        the source, as git archive makes it
#   pelocades_<version>_<arch>.deb    the Debian package
#   pelocades-<version>-win64.zip     pelocades.exe, README.txt, LICENSE.txt (CRLF)
#   pelocades-<version>-win64.msi     the Windows installer of the same three files
#   pelocades-<version>-web.zip       the static page, for any host
#   SHA256SUMS
# The builds run on the source as the archive holds it (unpacked in a work folder), not
# on the working tree, and every date in them is the commit's (SOURCE_DATE_EPOCH), so
# that two runs for one commit give the same bytes in any folder, at any time, with
# any umask, time zone or locale (tools/check-reproducible.sh shows it). Run inside the
# unpacked source archive, which has no git history, it builds the commit the archive
# was made from, named in the archive's .source-archive, and makes the same artefacts,
# the source archive too.
#   tools/release.sh [--commit REV] [--out DIR] [--work DIR] [--jobs N]
#     REV   what to build (default HEAD; in an unpacked source archive, its commit)
#     DIR   where the artefacts go (default dist/release), where the builds run
#           (default build-release; emptied first)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rev=HEAD
out="$root/dist/release"
work="$root/build-release"
jobs="$(nproc)"
while [ $# -gt 0 ]; do
  case "$1" in
    --commit) rev="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "usage: $0 [--commit REV] [--out DIR] [--work DIR] [--jobs N]" >&2; exit 2 ;;
  esac
done

"$root/tools/setup.sh" release
# CMake and CPack make the package's folders with mkdir, which the umask narrows (a
# umask of 077 gives drwx------): the builds run with the usual one, as dpkg-buildpackage
# does. Every file's own mode is set by the install rules or by dist-zip.py.
umask 022
# A git checkout gives the commit and its date; an unpacked source archive names them
# in its .source-archive.
top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(cd "$root" && pwd -P)" ]; then
  from=git
  commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
  version=$(git -C "$root" show "$commit:CMakeLists.txt" |
            sed -n 's/^project(pelocades VERSION \([0-9][0-9.]*\).*/\1/p')
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$commit")
  if [ "$rev" = HEAD ] && [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "release: the working tree has changes that are not committed; building ${commit:0:12} without them"
  fi
elif [ -f "$root/.source-archive" ]; then
  from=archive
  commit=$(sed -n 's/^commit //p' "$root/.source-archive")
  SOURCE_DATE_EPOCH=$(sed -n 's/^time //p' "$root/.source-archive")
  version=$(sed -n 's/^project(pelocades VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  if [ "$rev" != HEAD ] && [ "$rev" != "$commit" ]; then
    echo "release: an unpacked source archive builds only the commit it was made from, ${commit:0:12}" >&2
    exit 2
  fi
  echo "release: building the unpacked source archive of ${commit:0:12} in $root"
else
  echo "release: $root is neither a git checkout nor an unpacked source archive (which names" \
       "its commit in .source-archive): the artefacts are built from, and dated by, a commit" >&2
  exit 1
fi
[ -n "$version" ] || { echo "release: no project(pelocades VERSION ...) in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH
echo "release: Pelocades $version from ${commit:0:12} ($(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ))"

mkdir -p "$out" "$work"
out="$(cd "$out" && pwd)"
work="$(cd "$work" && pwd)"
case "$out/" in "$work"/*) echo "release: --out must not lie in --work" >&2; exit 2 ;; esac
# emscripten's link options (SHELL:--js-library PATH) split a path at its spaces.
case "$work" in *[[:space:]]*)
  echo "release: the work folder's path must have no spaces (the browser build splits it): $work" >&2
  exit 2 ;;
esac
# The work folder is emptied: only one this script made, or an empty one.
if [ -n "$(ls -A "$work")" ] && [ ! -f "$work/.pelocades-release" ]; then
  echo "release: $work is not empty and was not made by this script; give another --work" >&2
  exit 2
fi
find "$work" -mindepth 1 -delete
touch "$work/.pelocades-release"
names=("pelocades-$version.tar.gz" "pelocades-$version-win64.zip" "pelocades-$version-win64.msi"
       "pelocades-$version-web.zip")
rm -f "$out/SHA256SUMS" "${names[@]/#/$out/}" "$out"/pelocades_"$version"_*.deb
started=$SECONDS
step() {  # step NAME COMMAND...: runs a step with its output in a log, shown if it fails
  local log="$work/$1.log" t=$SECONDS
  # In a subshell of its own, waited for, so that set -e stops the step at its first
  # failing command (bash ignores -e in a function called as a condition).
  ("${@:2}") >"$log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$log" >&2
    echo "release: $1 failed (the whole log: $log)" >&2
    exit 1
  fi
  echo "release: $1 done in $((SECONDS - t)) s"
}

# The source: git archive's tar (members in the tree's order, the commit's time, owner
# root, modes 0644 and 0755) with the .source-archive that names them, compressed
# without a name or a time; in an unpacked archive, the same written again.
source_archive() {
  if [ "$from" = archive ]; then
    /usr/bin/python3 "$root/tools/source-archive.py" --unpacked "$root" "$out/pelocades-$version.tar.gz"
  else
    /usr/bin/python3 "$root/tools/source-archive.py" --git "$root" "$commit" "pelocades-$version" \
      "$out/pelocades-$version.tar.gz"
  fi
  mkdir "$work/unpacked"
  tar -xzf "$out/pelocades-$version.tar.gz" -C "$work/unpacked"
}
step source source_archive
src="$work/unpacked/pelocades-$version"
mode=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DPELOCADES_TESTS=OFF -DPELOCADES_BENCH=OFF)

# The Debian package: CPack with dpkg-shlibdeps; CPack dates its members
# SOURCE_DATE_EPOCH, the install rules give fixed modes.
debian_package() {
  cmake -S "$src" -B "$work/linux" "${mode[@]}" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games
  cmake --build "$work/linux" --parallel "$jobs"
  (cd "$work/linux" && cpack -G DEB)
  cp "$work/linux"/pelocades_"$version"_*.deb "$out/"
}
step deb debian_package

# The Windows zip and installer: the program (its PE header without a time stamp), the
# readme and the licence as the install rules lay them out, packed by tools/dist-zip.py
# and by tools/dist-msi.py (wixl, its summary and cabinet dated the commit's).
windows_packages() {
  (cd "$src" && cmake --preset windows -B "$work/windows" "${mode[@]}")
  cmake --build "$work/windows" --parallel "$jobs"
  cmake --install "$work/windows" --prefix "$work/windows-zip"
  /usr/bin/python3 "$src/tools/dist-zip.py" "$work/windows-zip" "$out/pelocades-$version-win64.zip" \
    --executable pelocades.exe
  /usr/bin/python3 "$src/tools/dist-msi.py" "$out/pelocades-$version-win64.msi" --version "$version" \
    --icon "$work/windows/install/pelocades.ico" "$work/windows-zip"
}
step windows windows_packages

# The browser page: what the web build gathers, packed the same way.
web_zip() {
  (cd "$src" && NODE_PATH="${NODE_PATH:-/usr/share/nodejs}" cmake --preset web -B "$work/web" \
     "${mode[@]}" -DPELOCADES_WEB_DIST="$work/web-zip")
  NODE_PATH="${NODE_PATH:-/usr/share/nodejs}" cmake --build "$work/web" --parallel "$jobs"
  /usr/bin/python3 "$src/tools/dist-zip.py" "$work/web-zip" "$out/pelocades-$version-web.zip"
}
step web web_zip

cd "$out"
deb=$(ls pelocades_"$version"_*.deb)
sha256sum "${names[0]}" "$deb" "${names[@]:1}" >SHA256SUMS
echo "release: built in $((SECONDS - started)) s, in $out:"
ls -l --time-style=+ "${names[0]}" "$deb" "${names[@]:1}" SHA256SUMS | awk '{print "  " $5 "\t" $NF}'
