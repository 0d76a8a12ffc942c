#!/usr/bin/env python3
"""Packs a folder into a zip that is the same bytes wherever and whenever it is made.

  dist-zip.py FOLDER OUT.zip [--epoch SECONDS] [--executable NAME]...

Every file under FOLDER, by its path relative to it, in byte order of the paths; each
entry dated SECONDS (default: $SOURCE_DATE_EPOCH) in UTC, marked as made on Unix with
mode 0755 when it is named by --executable and 0644 otherwise (whatever the modes on
disk), with no owners, no extra fields and no comments; compressed with deflate at
level 9."""
import argparse
import os
import sys
import time
import zipfile

import source_date  # beside this script

DOS_EPOCH = 315532800  # 1980-01-01 00:00 UTC, the first time a zip entry can hold


def members(folder):
    """(path in the zip, file on disk) for each file under folder, in byte order."""
    found = []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            path = os.path.join(top, name)
            if os.path.islink(path) or not os.path.isfile(path):
                raise ValueError(f"{path}: only plain files go into the zip")
            found.append((os.path.relpath(path, folder).replace(os.sep, "/"), path))
    return sorted(found, key=lambda m: m[0].encode())


def write_zip(folder, out, epoch, executables=()):
    stamp = time.gmtime(max(epoch, DOS_EPOCH))[:6]
    entries = members(folder)
    if not entries:
        raise ValueError(f"{folder} holds no files")
    unknown = sorted(set(executables) - {name for name, _ in entries})
    if unknown:
        raise ValueError(f"no {', '.join(unknown)} in {folder}")
    partial = out + ".partial"
    try:
        write_entries(partial, entries, stamp, set(executables))
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
    os.replace(partial, out)
    return [name for name, _ in entries]


def write_entries(out, entries, stamp, executables):
    with zipfile.ZipFile(out, "w") as z:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the mode below is read
            mode = 0o755 if name in executables else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("out")
    source_date.add_epoch_argument(parser)
    parser.add_argument("--executable", action="append", default=[], metavar="NAME",
                        help="a member (path in the zip) marked executable")
    args = parser.parse_args()
    epoch = source_date.epoch_of(parser, args)
    try:
        names = write_zip(args.folder, args.out, epoch, args.executable)
    except (OSError, ValueError) as e:
        print(f"dist-zip: {e}", file=sys.stderr)
        return 1
    print(f"dist-zip: {args.out}: {', '.join(names)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
