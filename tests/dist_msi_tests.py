#!/usr/bin/env python3
"""tools/dist-msi.py: the same files, laid out at other times and in another time zone,
build into the same bytes; the summary information dated as asked and naming the
package by its content; one upgrade code, and a product code per version that a
rebuild keeps; a missing file gives an error and no package."""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "dist-msi.py")
FILES = {"pelocades.exe": b"MZ not really a program", "README.txt": b"read me\r\n",
         "LICENSE.txt": b"MIT\r\n", "pelocades.ico": b"\0\0\1\0"}
EPOCH = 1798156800  # 2026-12-25 00:00 UTC


def lay_out(folder, mtime, readme=None):
    os.makedirs(folder)
    for name, data in FILES.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(readme if readme is not None and name == "README.txt" else data)
        os.utime(path, (mtime, mtime))
    return folder


def build(folder, out, version, tz="UTC", epoch=EPOCH):
    return subprocess.run([sys.executable, TOOL, out, "--version", version,
                           "--icon", os.path.join(folder, "pelocades.ico"), "--epoch", str(epoch),
                           folder], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "TZ": tz})


def msiinfo(*argv):
    return subprocess.run(["msiinfo", *argv], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "TZ": "UTC"}).stdout


def summary(msi):
    fields = {}
    for line in msiinfo("suminfo", msi).splitlines():
        key, _, value = line.partition(": ")
        fields[key] = value
    return fields


def properties(msi):
    rows = [line.split("\t") for line in msiinfo("export", msi, "Property").splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        one = lay_out(os.path.join(tmp, "one"), 1_000_000_000)
        two = lay_out(os.path.join(tmp, "two", "deeper"), 1_700_000_000)
        other = lay_out(os.path.join(tmp, "other"), 1_000_000_000, readme=b"another readme\r\n")
        msis = {}
        for name, folder, version, tz in (("one", one, "1.0", "UTC"),
                                          ("two", two, "1.0", "Pacific/Kiritimati"),
                                          ("other", other, "1.0", "UTC"),
                                          ("older", one, "0.9", "UTC")):
            out = os.path.join(tmp, f"{name}.msi")
            r = build(folder, out, version, tz)
            if r.returncode != 0:
                failures.append(f"building {name}: {r.stderr.strip()}")
            msis[name] = out
        if not failures:
            with open(msis["one"], "rb") as a, open(msis["two"], "rb") as b:
                if a.read() != b.read():
                    failures.append("two builds of the same files differ")
            info = summary(msis["one"])
            for key in ("Created", "Last saved"):
                if info.get(key) != "Fri Dec 25 00:00:00 2026":
                    failures.append(f"{key}: {info.get(key)!r}, not the given date")
            codes = {name: summary(msi).get("Revision number (UUID)") for name, msi in msis.items()}
            if codes["one"] in (None, "{00000000-0000-0000-0000-000000000000}") or \
                    len({codes["one"], codes["other"], codes["older"]}) != 3:
                failures.append(f"package codes {codes}: not one per content")
            props = {name: properties(msi) for name, msi in msis.items()}
            if len({p["UpgradeCode"] for p in props.values()}) != 1:
                failures.append("the upgrade code changes")
            if props["one"]["ProductCode"] != props["other"]["ProductCode"] or \
                    props["one"]["ProductCode"] == props["older"]["ProductCode"]:
                failures.append("the product code is not one per version")
            if (props["one"]["ProductVersion"], props["older"]["ProductVersion"]) != ("1.0", "0.9"):
                failures.append("the versions are not as given")

        # A missing file: status 1, a line saying why, and no package (nor a partial one).
        os.remove(os.path.join(other, "LICENSE.txt"))
        out = os.path.join(tmp, "fault.msi")
        r = build(other, out, "1.0")
        left = [n for n in os.listdir(tmp) if n.startswith("fault.msi")]
        if r.returncode != 1 or not r.stderr.startswith("dist-msi: no LICENSE.txt") or left:
            failures.append(f"a missing file: status {r.returncode}, said {r.stderr!r}, left {left}")
    for f in failures:
        print(f"FAILED: {f}", file=sys.stderr)
    if not failures:
        print("dist-msi: the same bytes from two layouts; dates, package, product and upgrade codes "
              "and a missing file checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
