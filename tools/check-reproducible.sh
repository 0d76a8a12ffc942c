#!/usr/bin/env bash
# Builds the release artefacts of one commit twice and compares them byte for byte:
# the first run from this checkout, the second inside the first run's source archive
# unpacked in another folder (no git history there), later, with another umask, time
# zone and locale, in work folders of other names and depths. Where they differ it
# says how: with diffoscope when it is installed, otherwise with cmp and a listing of
# each archive's members (names, modes, owners, times, sizes and hashes; for the
# installer its summary, tables and streams) side by side.
#   tools/check-reproducible.sh [--commit REV] [--keep] [--out DIR]
#     REV     what to build (default HEAD)
#     --keep  leave the two builds in the scratch folder (printed) to look at
#     DIR     where to copy the first build's artefacts when the two are the same
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rev=HEAD
keep=0
copy_to=
while [ $# -gt 0 ]; do
  case "$1" in
    --commit) rev="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --out) copy_to="$(realpath -m "$2")"; shift 2 ;;
    *) echo "usage: $0 [--commit REV] [--keep] [--out DIR]" >&2; exit 2 ;;
  esac
done
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pelocades-reproducible.XXXXXX")
if [ "$keep" -eq 1 ]; then
  echo "check-reproducible: the builds stay in $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi
# Another locale when the machine has one.
other_locale=C
for l in fr_FR.utf8 de_DE.utf8 en_GB.utf8 C.utf8; do
  if locale -a 2>/dev/null | grep -qx "$l"; then other_locale=$l; break; fi
done

started=$SECONDS
echo "check-reproducible: first build (umask 022, TZ=UTC, LC_ALL=C)"
(umask 022; TZ=UTC LC_ALL=C "$root/tools/release.sh" --commit "$commit" \
   --work "$scratch/one/work" --out "$scratch/one/out")
first=$((SECONDS - started))

# The source archive unpacked as someone who downloaded it would, with another umask.
mkdir -p "$scratch/two/a/deeper"
(umask 077; tar -xzf "$scratch"/one/out/pelocades-*.tar.gz -C "$scratch/two/a/deeper" --no-same-permissions)
unpacked=$(echo "$scratch"/two/a/deeper/pelocades-*)
echo "check-reproducible: second build in the unpacked source archive (umask 077, TZ=Pacific/Kiritimati, LC_ALL=$other_locale)"
(umask 077; TZ=Pacific/Kiritimati LC_ALL=$other_locale \
   "$unpacked/tools/release.sh" --work "$scratch/two/other-work-folder" --out "$scratch/two/artefacts")
second=$((SECONDS - started - first))
echo "check-reproducible: built in $first s and $second s"

# A listing of an artefact's members, one a line, for showing what differs.
listing() {
  local file="$1"
  case "$file" in
    *.zip)
      /usr/bin/python3 - "$file" <<'PY'
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, oct(i.external_attr >> 16), i.create_system, i.date_time, i.compress_type,
              i.file_size, i.compress_size, i.extra.hex(), hashlib.sha256(z.read(i)).hexdigest())
PY
      ;;
    *.tar.gz)
      tar -tvzf "$file" --full-time
      ;;
    *.msi)
      msiinfo suminfo "$file"
      local d
      d=$(mktemp -d)
      msidump -t -s -d "$d" "$file" >/dev/null
      (cd "$d" && find . -type f -print0 | sort -z | xargs -0 sha256sum && cat ./*.idt)
      rm -rf "$d"
      ;;
    *.deb)
      ar tv "$file"
      local d
      d=$(mktemp -d)
      (cd "$d" && ar x "$file")
      for member in "$d"/control.tar.* "$d"/data.tar.*; do
        echo "== $(basename "$member")"
        tar -tvf "$member" --full-time
      done
      (cd "$d" && mkdir data && tar -xf data.tar.* -C data && cd data && find . -type f -print0 |
         sort -z | xargs -0 sha256sum)
      rm -rf "$d"
      ;;
    *) cat "$file" ;;
  esac
}

status=0
cd "$scratch/one/out"
for name in *; do
  other="$scratch/two/artefacts/$name"
  if [ ! -f "$other" ]; then
    echo "DIFFERS: $name is missing from the second build"; status=1; continue
  fi
  if cmp -s "$name" "$other"; then
    echo "same: $name ($(stat -c %s "$name") bytes, sha256 $(sha256sum "$name" | cut -c1-16)...)"
    continue
  fi
  status=1
  echo "DIFFERS: $name: $(cmp "$name" "$other" 2>&1 | head -n 1)"
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$name" "$other" | head -n 200 || true
  else
    diff <(listing "$scratch/one/out/$name") <(listing "$other") | head -n 100 || true
  fi
done
for name in $(ls "$scratch/two/artefacts"); do
  [ -f "$scratch/one/out/$name" ] || { echo "DIFFERS: $name is only in the second build"; status=1; }
done
if [ "$status" -eq 0 ]; then
  echo "check-reproducible: the two builds of ${commit:0:12} are byte-identical"
  if [ -n "$copy_to" ]; then
    mkdir -p "$copy_to"
    cp "$scratch/one/out"/* "$copy_to/"
    echo "check-reproducible: the artefacts copied to $copy_to"
  fi
else
  echo "check-reproducible: the two builds of ${commit:0:12} differ" >&2
fi
exit "$status"
