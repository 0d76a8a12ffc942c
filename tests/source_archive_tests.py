#!/usr/bin/env python3
"""tools/source-archive.py: the source archive made from a git commit is made again,
byte for byte, from its unpacked files (unpacked with another umask, a build folder
added beside them), for a tree with nested folders, an executable, a non-ASCII name
and a path too long for a tar header's name field; its .source-archive names the
commit and its time; a member missing from the unpacked files gives an error and no
archive."""
import os
import subprocess
import sys
import tarfile
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "source-archive.py")
LONG = "a-folder-with-a-long-name/" * 4 + "and-a-file-whose-name-is-long-too.txt"
TREE = {"README.md": b"read me\n", "tools/run.sh": b"#!/bin/sh\n", "tools/sub/deep.txt": b"deep\n",
        "docs/\u00e9t\u00e9.txt": b"summer\n", LONG: b"long\n"}
WHEN = "2026-12-25T12:34:56+00:00"


def git(repo, *argv):
    env = {**os.environ, "GIT_AUTHOR_DATE": WHEN, "GIT_COMMITTER_DATE": WHEN,
           "GIT_AUTHOR_NAME": "A", "GIT_AUTHOR_EMAIL": "a@example", "GIT_COMMITTER_NAME": "A",
           "GIT_COMMITTER_EMAIL": "a@example", "GIT_CONFIG_GLOBAL": os.devnull,
           "GIT_CONFIG_NOSYSTEM": "1"}
    return subprocess.run(["git", "-C", repo, *argv], check=True, capture_output=True, text=True,
                          env=env, timeout=60).stdout.strip()


def tool(*argv):
    return subprocess.run([sys.executable, TOOL, *argv], capture_output=True, text=True, timeout=120)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        repo = os.path.join(tmp, "repo")
        os.makedirs(repo)
        git(repo, "init", "-q")
        for name, data in TREE.items():
            path = os.path.join(repo, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.chmod(os.path.join(repo, "tools/run.sh"), 0o755)
        git(repo, "add", ".")
        git(repo, "commit", "-q", "-m", "one")
        commit = git(repo, "rev-parse", "HEAD")

        made = os.path.join(tmp, "from-git.tar.gz")
        r = tool("--git", repo, "HEAD", "game-2.0", made)
        if r.returncode != 0:
            failures.append(f"from git: {r.stderr.strip()}")
        else:
            unpacked = os.path.join(tmp, "unpacked")
            os.makedirs(unpacked)
            subprocess.run(["tar", "-xzf", made, "-C", unpacked, "--no-same-permissions"],
                           check=True, timeout=60, preexec_fn=lambda: os.umask(0o077))
            top = os.path.join(unpacked, "game-2.0")
            with open(os.path.join(top, ".source-archive")) as f:
                info = f.read()
            if f"commit {commit}\n" not in info or "time 1798202096\n" not in info:
                failures.append(f".source-archive does not name the commit and its time: {info!r}")
            with tarfile.open(made) as t:
                names = t.getnames()
            if names[-1] != "game-2.0/.source-archive" or f"game-2.0/{LONG}" not in names:
                failures.append(f"the archive holds {names}")
            os.makedirs(os.path.join(top, "build"))
            with open(os.path.join(top, "build", "left-out.o"), "wb") as f:
                f.write(b"built")
            again = os.path.join(tmp, "again.tar.gz")
            r = tool("--unpacked", top, again)
            if r.returncode != 0:
                failures.append(f"from the unpacked files: {r.stderr.strip()}")
            else:
                with open(made, "rb") as a, open(again, "rb") as b:
                    if a.read() != b.read():
                        failures.append("the archive made again differs from git's")

            os.remove(os.path.join(top, "tools", "run.sh"))
            fault = os.path.join(tmp, "fault.tar.gz")
            r = tool("--unpacked", top, fault)
            if r.returncode != 1 or not r.stderr.startswith("source-archive: ") or os.path.exists(fault):
                failures.append(f"a missing member: status {r.returncode}, said {r.stderr!r}")
    for f in failures:
        print(f"FAILED: {f}", file=sys.stderr)
    if not failures:
        print("source-archive: made again byte for byte from its unpacked files; its commit, "
              "a long path and a missing member checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
