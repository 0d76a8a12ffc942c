#!/usr/bin/env python3
"""Builds the Windows installer, the same bytes wherever and whenever it is made.

  dist-msi.py OUT.msi --version VERSION --icon PELOCADES.ico [--epoch SECONDS]
              [--source install/pelocades.wxs] FOLDER_OR_FILE...

The installer installs pelocades.exe, README.txt and LICENSE.txt (the Windows install,
as in the zip), each taken from the first FOLDER that holds it or as the FILE of that
name. msitools' wixl builds the package from the WiX source;
the product code is derived from the upgrade code and the version, so that a rebuild
of one version has the same code and every version another. wixl writes the time of
the build and a random package code into the package's summary information: both are
set afterwards, the times to SECONDS (default: $SOURCE_DATE_EPOCH) and the package code
to one derived from the package's content. The files go into the package's cabinet
dated SECONDS too."""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ET

import source_date  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
WIX_NS = "{http://schemas.microsoft.com/wix/2006/wi}"
FILES = ("pelocades.exe", "README.txt", "LICENSE.txt")  # as install/pelocades.wxs names them

# The summary information's properties that depend on the build.
PID_REVISION_NUMBER = 9  # the package code, "{XXXXXXXX-...}"
PID_CREATE_TIME = 12
PID_LAST_SAVE_TIME = 13
VT_LPSTR = 30
VT_FILETIME = 64
FILETIME_UNIX_EPOCH = 116444736000000000  # 1970-01-01 in 100 ns steps from 1601-01-01
FREE_SECTOR, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE


class CompoundFile:
    """Just enough of the compound file format (an MSI is one) to find where a stream's
    bytes lie in the file, so that they can be changed in place."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise ValueError("not a compound file")
        self.data = data
        self.sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
        (fat_sectors, first_dir, _, self.cutoff, first_minifat, _, first_difat,
         difat_sectors) = struct.unpack_from("<IIIIIIII", data, 0x2C)
        difat = list(struct.unpack_from("<109I", data, 0x4C))
        s = first_difat
        for _ in range(difat_sectors):
            entries = struct.unpack_from(f"<{self.sector // 4}I", data, self.offset(s))
            difat += entries[:-1]
            s = entries[-1]
        self.fat = []
        for s in difat[:fat_sectors]:
            self.fat += struct.unpack_from(f"<{self.sector // 4}I", data, self.offset(s))
        self.minifat = []
        for s in self.chain(first_minifat):
            self.minifat += struct.unpack_from(f"<{self.sector // 4}I", data, self.offset(s))
        self.entries = {}
        for s in self.chain(first_dir):
            for at in range(self.offset(s), self.offset(s) + self.sector, 128):
                length, kind = struct.unpack_from("<HB", data, at + 64)
                if kind == 0 or length < 2:
                    continue
                name = data[at:at + length - 2].decode("utf-16-le")
                start, size = struct.unpack_from("<IQ", data, at + 0x74)
                self.entries.setdefault(name, (kind, start, size & 0xFFFFFFFF))
        root = [e for e in self.entries.values() if e[0] == 5]
        if len(root) != 1:
            raise ValueError("no root entry")
        self.mini_stream = [self.offset(s) for s in self.chain(root[0][1])]

    def offset(self, sector):
        return (sector + 1) * self.sector

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        found = []
        while start not in (END_OF_CHAIN, FREE_SECTOR):
            if start >= len(table) or len(found) > len(table):
                raise ValueError("a broken sector chain")
            found.append(start)
            start = table[start]
        return found

    def runs(self, name):
        """The stream's bytes as (offset in the file, length) runs, in order."""
        if name not in self.entries or self.entries[name][0] != 2:
            raise ValueError(f"no stream {name!r}")
        _, start, size = self.entries[name]
        if size < self.cutoff:
            unit, places = self.mini, []
            for m in self.chain(start, self.minifat):
                at = m * self.mini
                places.append(self.mini_stream[at // self.sector] + at % self.sector)
        else:
            unit, places = self.sector, [self.offset(s) for s in self.chain(start)]
        if len(places) * unit < size:
            raise ValueError(f"stream {name!r} is cut short")
        result = []
        for place in places:
            take = min(unit, size)
            result.append((place, take))
            size -= take
        return result

    def read(self, name):
        return b"".join(self.data[at:at + n] for at, n in self.runs(name))

    def write(self, name, content):
        """Writes a stream of the same length in place."""
        runs = self.runs(name)
        if sum(n for _, n in runs) != len(content):
            raise ValueError(f"stream {name!r} would change its length")
        done = 0
        for at, n in runs:
            self.data[at:at + n] = content[done:done + n]
            done += n


def summary_properties(stream):
    """{property id: (offset of its value in the stream, type)} of the summary
    information's one property set."""
    if struct.unpack_from("<H", stream, 0)[0] != 0xFFFE:
        raise ValueError("the summary information is not a property set")
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    found = {}
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        found[pid] = (section + at + 4, struct.unpack_from("<I", stream, section + at)[0])
    return found


def set_summary(data, package_code, epoch):
    """Sets the package code and the created and last saved times in place."""
    cf = CompoundFile(data)
    name = "\x05SummaryInformation"
    stream = bytearray(cf.read(name))
    props = summary_properties(stream)
    for pid in (PID_REVISION_NUMBER, PID_CREATE_TIME, PID_LAST_SAVE_TIME):
        if pid not in props:
            raise ValueError(f"the summary information has no property {pid}")
    at, kind = props[PID_REVISION_NUMBER]
    code = ("{" + str(package_code).upper() + "}").encode() + b"\0"
    if kind != VT_LPSTR or struct.unpack_from("<I", stream, at)[0] != len(code):
        raise ValueError("the package code is not a string of a GUID's length")
    stream[at + 4:at + 4 + len(code)] = code
    for pid in (PID_CREATE_TIME, PID_LAST_SAVE_TIME):
        at, kind = props[pid]
        if kind != VT_FILETIME:
            raise ValueError(f"summary information property {pid} is not a time")
        struct.pack_into("<Q", stream, at, FILETIME_UNIX_EPOCH + epoch * 10_000_000)
    cf.write(name, bytes(stream))


def upgrade_code(source):
    product = ET.parse(source).getroot().find(f"{WIX_NS}Product")
    return uuid.UUID(product.get("UpgradeCode"))


def product_code(upgrade, version):
    """One product code per version, the same for every build of it."""
    return uuid.uuid5(upgrade, f"pelocades {version}")


def find_file(name, sources):
    for source in sources:
        path = os.path.join(source, name) if os.path.isdir(source) else source
        if os.path.basename(path) == name and os.path.isfile(path):
            return path
    raise ValueError(f"no {name} in {', '.join(sources)}")


def build_msi(sources, out, version, icon, epoch, source):
    upgrade = upgrade_code(source)
    with tempfile.TemporaryDirectory(prefix="pelocades-msi-") as stage:
        # The cabinet keeps each file's time: copies dated as the release.
        for name in FILES:
            shutil.copyfile(find_file(name, sources), os.path.join(stage, name))
        shutil.copyfile(icon, os.path.join(stage, "pelocades.ico"))
        for name in os.listdir(stage):
            os.utime(os.path.join(stage, name), (epoch, epoch))
        # wixl takes the files' names relative to the source's folder.
        shutil.copyfile(source, os.path.join(stage, "pelocades.wxs"))
        built = os.path.join(stage, "out.msi")
        result = subprocess.run(
            ["wixl", "--arch", "x64", "-o", built,
             "-D", f"Version={version}", "-D", f"ProductCode={product_code(upgrade, version)}",
             "-D", "SourceDir=.", "pelocades.wxs"],
            cwd=stage, capture_output=True, text=True, timeout=120)
        if result.returncode != 0 or result.stderr.strip():
            raise ValueError(f"wixl: {result.stderr.strip() or f'status {result.returncode}'}")
        with open(built, "rb") as f:
            data = bytearray(f.read())
    # The package code names these bytes: a hash of the package with the code zeroed.
    set_summary(data, uuid.UUID(int=0), epoch)
    set_summary(data, uuid.uuid5(upgrade, "package " + hashlib.sha256(data).hexdigest()), epoch)
    partial = out + ".partial"
    try:
        with open(partial, "wb") as f:
            f.write(data)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
    os.replace(partial, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--version", required=True, help="the product's version, e.g. 1.0")
    parser.add_argument("--icon", required=True, help="the game's .ico")
    source_date.add_epoch_argument(parser)
    parser.add_argument("--source", default=os.path.join(HERE, "..", "install", "pelocades.wxs"))
    parser.add_argument("files", nargs="+", metavar="FOLDER_OR_FILE")
    args = parser.parse_args()
    epoch = source_date.epoch_of(parser, args)
    try:
        build_msi(args.files, args.out, args.version, args.icon, epoch, args.source)
    except (OSError, ValueError, subprocess.TimeoutExpired) as e:
        print(f"dist-msi: {e}", file=sys.stderr)
        return 1
    print(f"dist-msi: {args.out}: Pelocades {args.version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
