#!/usr/bin/env python3
"""Builds the game with presenting never put off, for flicker.py to compare with:
a copy of the source tree in BUILD/src whose refresh policy is all zeros (every pass
presents at once), built in release mode in BUILD/bin. The repository is not touched.

    no_defer_build.py REPO BUILD      prints the path of the program
"""
import os
import re
import shutil
import subprocess
import sys


def main():
    repo, build = (os.path.abspath(p) for p in sys.argv[1:3])
    src, out = os.path.join(build, "src"), os.path.join(build, "bin")
    os.makedirs(build, exist_ok=True)
    # copy2 keeps the files' times, so the build redoes only what changed.
    def skip(folder, names):
        top = os.path.samefile(folder, repo)
        return [n for n in names if n in (".git", "__pycache__", "score.dat")
                or (top and n.startswith("build"))]

    if os.path.isdir(src):
        shutil.rmtree(src)
    shutil.copytree(repo, src, ignore=skip, copy_function=shutil.copy2)

    path = os.path.join(src, "platform", "refresh.cpp")
    with open(path) as f:
        text = f.read()
    zero = ("DeferPolicy default_defer_policy() {\n"
            "  return {std::chrono::microseconds(0), std::chrono::microseconds(0),\n"
            "          std::chrono::microseconds(0)};\n}")
    text, n = re.subn(r"DeferPolicy default_defer_policy\(\) \{.*?\n\}", lambda m: zero, text,
                      count=1, flags=re.S)
    if n != 1:
        sys.exit("no_defer_build: default_defer_policy() not found in platform/refresh.cpp")
    with open(path, "w") as f:
        f.write(text)

    gen = ["-G", "Ninja"] if shutil.which("ninja") and not os.path.exists(
        os.path.join(out, "CMakeCache.txt")) else []
    quiet = {"stdout": subprocess.DEVNULL}
    subprocess.run(["cmake", "-S", src, "-B", out, *gen, "-DCMAKE_BUILD_TYPE=Release",
                    "-DPELOCADES_TESTS=OFF", "-DPELOCADES_BENCH=OFF"], check=True, **quiet)
    subprocess.run(["cmake", "--build", out, "--target", "pelocades", "--parallel"], check=True,
                   **quiet)
    print(os.path.join(out, "pelocades"))


if __name__ == "__main__":
    main()
