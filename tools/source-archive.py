#!/usr/bin/env python3
"""Makes the release's source archive, pelocades-<version>.tar.gz, from a git checkout
or, the same bytes again, from the files of the unpacked archive.

  source-archive.py --git CHECKOUT COMMIT PREFIX OUT.tar.gz
  source-archive.py --unpacked FOLDER OUT.tar.gz

From a checkout it is git archive's tar of COMMIT (members under PREFIX/, in the
tree's order, dated the commit's time, owner root, modes 0644 and 0755), compressed
by gzip -9n, with one file added at its end: PREFIX/.source-archive, which names the
commit, its time and every member. An unpacked archive has no history; from its
.source-archive the archive is written again as git writes it, the files' contents
and executable bits taken from FOLDER, anything else in FOLDER (a build folder, say)
left out. So tools/release.sh run inside the unpacked archive makes what it made in
the checkout."""
import os
import subprocess
import sys
import tarfile
import tempfile

INFO = ".source-archive"
BLOCK = 512
RECORD = 20 * BLOCK  # git writes the archive in records of this size
TAR_UMASK = 0o022


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, timeout=300, **kwargs)


def from_git(checkout, commit, prefix, out):
    commit = run(["git", "-C", checkout, "rev-parse", "--verify", commit + "^{commit}"],
                 capture_output=True, text=True).stdout.strip()
    time = int(run(["git", "-C", checkout, "log", "-1", "--format=%ct", commit],
                   capture_output=True, text=True).stdout)
    archive = ["git", "-C", checkout, "-c", f"tar.umask=0{TAR_UMASK:o}", "archive",
               "--format=tar", f"--prefix={prefix}/"]
    with tempfile.TemporaryDirectory(prefix="pelocades-source-") as work:
        # The members as git archive gives them (so also as its attributes would).
        plain = os.path.join(work, "plain.tar")
        with open(plain, "wb") as f:
            run([*archive, commit], stdout=f)
        with tarfile.open(plain) as tar:
            names = [m.name + ("/" if m.isdir() else "") for m in tar.getmembers()]
        start = prefix + "/"
        if any(not n.startswith(start) for n in names):
            raise ValueError("a member of git archive's tar lies outside the prefix")
        info = os.path.join(work, INFO)
        with open(info, "w", encoding="utf-8", newline="\n") as f:
            f.write("# What the source archive was made from, so that tools/release.sh run in the\n"
                    "# unpacked archive, which has no git history, makes the same archive again:\n"
                    "# the commit, its time, and the archive's members in order.\n")
            f.write(f"commit {commit}\ntime {time}\nprefix {prefix}\n")
            for name in names:
                f.write(f"member {name[len(start):]}\n")
        os.chmod(info, 0o644)
        with open(out, "wb") as f:
            tar = subprocess.Popen([*archive, f"--add-file={info}", commit], stdout=subprocess.PIPE)
            run(["gzip", "-9n"], stdin=tar.stdout, stdout=f)
            if tar.wait(timeout=300) != 0:
                raise ValueError("git archive failed")


def read_info(folder):
    info = {"member": []}
    with open(os.path.join(folder, INFO), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(" ")
            if key == "member":
                info["member"].append(value)
            elif key in ("commit", "time", "prefix"):
                info[key] = value
            else:
                raise ValueError(f"{INFO}: unknown line {line!r}")
    for key in ("commit", "time", "prefix"):
        if key not in info:
            raise ValueError(f"{INFO}: no {key}")
    return info


def header(path, mode, size, time, kind):
    """A ustar header as git archive writes it."""
    name = prefix_part = b""
    raw = path.encode()
    if len(raw) > 100:
        # Split at a slash into prefix (at most 155) and name (at most 100).
        i = len(raw) - 1 if raw.endswith(b"/") else len(raw)
        i = min(i, 155)
        i -= 1
        while i > 0 and raw[i:i + 1] != b"/":
            i -= 1
        if i > 0 and len(raw) - i - 1 <= 100:
            prefix_part, name = raw[:i], raw[i + 1:]
        else:
            raise ValueError(f"{path}: too long a name for this archive")
    else:
        name = raw
    h = bytearray(BLOCK)

    def put(at, width, value):
        h[at:at + len(value)] = value[:width]

    put(0, 100, name)
    put(100, 8, b"%07o\0" % (mode & 0o7777))
    put(108, 8, b"%07o\0" % 0)
    put(116, 8, b"%07o\0" % 0)
    put(124, 12, b"%011o\0" % size)
    put(136, 12, b"%011o\0" % time)
    put(156, 1, kind)
    put(257, 6, b"ustar\0")
    put(263, 2, b"00")
    put(265, 32, b"root")
    put(297, 32, b"root")
    put(329, 8, b"%07o\0" % 0)
    put(337, 8, b"%07o\0" % 0)
    put(345, 155, prefix_part)
    h[148:156] = b" " * 8
    put(148, 8, b"%07o\0" % sum(h))
    return bytes(h)


def padded(data):
    return data + bytes(-len(data) % BLOCK)


def from_unpacked(folder, out):
    info = read_info(folder)
    time = int(info["time"])
    prefix = info["prefix"]
    chunks = []
    # The global header: the commit, as git archive writes it for a commit.
    record = f" comment={info['commit']}\n"
    length = len(record) + 2
    while len(f"{length}{record}") != length:
        length += 1
    extended = f"{length}{record}".encode()
    chunks += [header("pax_global_header", 0o666, len(extended), time, b"g"), padded(extended)]
    for member in info["member"] + [INFO]:
        path = os.path.join(folder, member.rstrip("/"))
        if member.endswith("/") or member == "":
            if not os.path.isdir(path) or os.path.islink(path):
                raise ValueError(f"{path}: not a folder")
            chunks.append(header(f"{prefix}/{member}", 0o777 & ~TAR_UMASK, 0, time, b"5"))
            continue
        if os.path.islink(path) or not os.path.isfile(path):
            raise ValueError(f"{path}: not a plain file")
        with open(path, "rb") as f:
            data = f.read()
        mode = (0o777 if os.stat(path).st_mode & 0o100 else 0o666) & ~TAR_UMASK
        chunks += [header(f"{prefix}/{member}", mode, len(data), time, b"0"), padded(data)]
    tar = b"".join(chunks)
    # The end: zeros to the end of the record, and a whole record more when that
    # leaves fewer than two blocks of them.
    tail = RECORD - len(tar) % RECORD
    tar += bytes(tail + (RECORD if tail < 2 * BLOCK else 0))
    with open(out, "wb") as f:
        run(["gzip", "-9n"], input=tar, stdout=f)


def main():
    args = sys.argv[1:]
    try:
        if len(args) == 5 and args[0] == "--git":
            from_git(*args[1:])
        elif len(args) == 3 and args[0] == "--unpacked":
            from_unpacked(*args[1:])
        else:
            print(__doc__.split("\n\n")[1], file=sys.stderr)
            return 2
    except (OSError, ValueError, subprocess.SubprocessError) as e:
        print(f"source-archive: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
