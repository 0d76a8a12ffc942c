#!/usr/bin/env python3
"""tools/dist-zip.py: the same folder, laid out at other times with other modes and
in another order, packs into the same bytes; members sorted, dated as asked in UTC,
0644 or 0755 as named; a folder with a link, an empty one or a missing executable
gives an error and no zip."""
import os
import subprocess
import sys
import tempfile
import zipfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "dist-zip.py")
FILES = {"pelocades.exe": b"MZ program", "README.txt": b"read me\r\n", "sub/b.txt": b"b",
         "sub/a.txt": b"a", "LICENSE.txt": b"MIT\r\n"}
EPOCH = 1798156800  # 2026-12-25 00:00 UTC


def lay_out(folder, order, mode, mtime):
    for name in order:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(FILES[name])
        os.chmod(path, mode)
        os.utime(path, (mtime, mtime))


def pack(folder, out, *extra, env=None):
    return subprocess.run([sys.executable, TOOL, folder, out, *extra], capture_output=True,
                          text=True, env=env, timeout=60)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        one, two = os.path.join(tmp, "one"), os.path.join(tmp, "two", "deeper")
        lay_out(one, sorted(FILES), 0o644, 1_000_000_000)
        lay_out(two, sorted(FILES, reverse=True), 0o700, 1_700_000_000)
        outs = []
        for i, (folder, tz) in enumerate(((one, "UTC"), (two, "Pacific/Kiritimati"))):
            out = os.path.join(tmp, f"{i}.zip")
            r = pack(folder, out, "--executable", "pelocades.exe",
                     env={**os.environ, "TZ": tz, "SOURCE_DATE_EPOCH": str(EPOCH)})
            if r.returncode != 0:
                failures.append(f"packing {folder}: {r.stderr}")
            outs.append(out)
        if not failures:
            with open(outs[0], "rb") as a, open(outs[1], "rb") as b:
                if a.read() != b.read():
                    failures.append("the two zips differ")
            with zipfile.ZipFile(outs[0]) as z:
                infos = z.infolist()
                names = [i.filename for i in infos]
                if names != sorted(FILES, key=str.encode):
                    failures.append(f"members in the order {names}")
                for i in infos:
                    mode = i.external_attr >> 16
                    want = 0o100755 if i.filename == "pelocades.exe" else 0o100644
                    if mode != want or i.create_system != 3:
                        failures.append(f"{i.filename}: mode {oct(mode)}, made on {i.create_system}")
                    if i.date_time != (2026, 12, 25, 0, 0, 0) or i.extra:
                        failures.append(f"{i.filename}: dated {i.date_time}, extra {i.extra!r}")
                    if z.read(i) != FILES[i.filename]:
                        failures.append(f"{i.filename}: other contents")

        # Faults: each gives status 1, a line saying why, and no zip (nor a partial one).
        empty = os.path.join(tmp, "empty")
        os.mkdir(empty)
        linked = os.path.join(tmp, "linked")
        lay_out(linked, ["README.txt"], 0o644, EPOCH)
        os.symlink("README.txt", os.path.join(linked, "link"))
        for what, folder, extra in (("an empty folder", empty, []),
                                    ("a folder with a link", linked, []),
                                    ("a missing executable", one, ["--executable", "nothing.exe"]),
                                    ("a missing folder", os.path.join(tmp, "none"), [])):
            out = os.path.join(tmp, "fault.zip")
            r = pack(folder, out, "--epoch", str(EPOCH), *extra)
            left = [n for n in os.listdir(tmp) if n.startswith("fault.zip")]
            if r.returncode != 1 or not r.stderr.startswith("dist-zip: ") or left:
                failures.append(f"{what}: status {r.returncode}, said {r.stderr!r}, left {left}")
    for f in failures:
        print(f"FAILED: {f}", file=sys.stderr)
    if not failures:
        print("dist-zip: the same bytes from two layouts; order, modes, dates and four faults checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
