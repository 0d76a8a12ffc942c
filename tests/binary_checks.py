#!/usr/bin/env python3
"""Checks a built program's hardening from its own headers.

  binary_checks.py --pe pelocades.exe --version 1.0 --copyright "Copyright (c) ..."
      a Windows program: 64-bit, ASLR with high-entropy addresses and its relocations
      kept, DEP, no link time in the header, and version information naming the
      version and the copyright;
  binary_checks.py --elf pelocades [--elf pelocades-x11.so ...] [--readelf readelf]
      a Linux program and its modules: position-independent (a PIE program, a shared
      object without text relocations), full RELRO (bound at load, relocations
      read-only), a non-executable stack, stack protection and fortified functions.
Prints what it found; exits 1 with the reasons when a check fails."""
import argparse
import re
import struct
import subprocess
import sys

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
BASE_RELOCATION_DIRECTORY = 5


def pe_header(data):
    """(machine, timestamp, characteristics, optional-header magic, dll characteristics,
    base-relocation directory size) from a PE file's headers."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise ValueError("no MZ header")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine, _sections, timestamp, _symbols, _count, optional_size, characteristics = \
        struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic != 0x20B:
        raise ValueError(f"optional header magic {magic:#x}, not PE32+")
    (dll_characteristics,) = struct.unpack_from("<H", data, optional + 70)
    (directories,) = struct.unpack_from("<I", data, optional + 108)
    reloc_size = 0
    if directories > BASE_RELOCATION_DIRECTORY:
        _rva, reloc_size = struct.unpack_from("<II", data, optional + 112 + 8 * BASE_RELOCATION_DIRECTORY)
    return machine, timestamp, characteristics, magic, dll_characteristics, reloc_size


def version_string(data, name):
    """The value of a StringFileInfo entry: the UTF-16 name, padding, the UTF-16 value."""
    key = (name + "\0").encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        return None
    at += len(key)
    at += (-at) % 4  # values start on a 32-bit boundary
    end = at
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def fixed_version(data):
    """(file version, product version) as four numbers each, from VS_FIXEDFILEINFO."""
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None, None
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", data, at + 8)
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return split(file_ms, file_ls), split(product_ms, product_ls)


def check_pe(path, version, copyright):
    with open(path, "rb") as f:
        data = f.read()
    machine, timestamp, characteristics, _magic, dll, reloc_size = pe_header(data)
    problems = []
    if machine != 0x8664:
        problems.append(f"machine {machine:#x}, not x86-64")
    for flag, what in ((DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"), (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"),
                       (NX_COMPAT, "NX_COMPAT (DEP)")):
        if not dll & flag:
            problems.append(f"{what} is not set")
    if characteristics & IMAGE_FILE_RELOCS_STRIPPED or reloc_size == 0:
        problems.append("the relocations are stripped: the program cannot be moved")
    if timestamp != 0:
        problems.append(f"the header holds a link time ({timestamp})")
    found = {name: version_string(data, name) for name in
             ("FileVersion", "ProductVersion", "LegalCopyright")}
    for name in ("FileVersion", "ProductVersion"):
        if found[name] != version:
            problems.append(f"{name} is {found[name]!r}, not {version!r}")
    numbers = tuple(int(n) for n in (version.split(".") + ["0"] * 4)[:4])
    for what, got in zip(("FILEVERSION", "PRODUCTVERSION"), fixed_version(data)):
        if got != numbers:
            problems.append(f"{what} is {got}, not {numbers}")
    if not found["LegalCopyright"] or copyright not in found["LegalCopyright"]:
        problems.append(f"LegalCopyright is {found['LegalCopyright']!r}, without {copyright!r}")
    print(f"{path}: DllCharacteristics {dll:#06x}, time stamp {timestamp}, "
          f"relocations {reloc_size} bytes, {found}")
    return problems


def check_elf(path, readelf):
    def run(*flags):
        return subprocess.run([readelf, "-W", *flags, path], capture_output=True, text=True,
                              check=True).stdout
    header, segments, dynamic, symbols = run("-h"), run("-l"), run("-d"), run("--dyn-syms")
    problems = []
    interpreter = "INTERP" in segments  # a program, not a module
    if not re.search(r"Type:\s+DYN", header) or "TEXTREL" in dynamic or (
            interpreter and not re.search(r"FLAGS_1.*\bPIE\b", dynamic)):
        problems.append("not position-independent" if interpreter else
                        "not a position-independent shared object")
    if "GNU_RELRO" not in segments:
        problems.append("no RELRO segment")
    if not re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) and not re.search(r"FLAGS_1.*\bNOW\b", dynamic):
        problems.append("not bound at load time (no -z now)")
    stack = re.search(r"GNU_STACK.*", segments)
    if not stack or "RWE" in stack.group(0):
        problems.append("the stack is executable")
    imported = set(re.findall(r"\bUND\s+(\w+)", symbols))
    if "__stack_chk_fail" not in imported:
        problems.append("no stack protection (__stack_chk_fail is not used)")
    fortified = sorted(s for s in imported if re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail")
    if not fortified:
        problems.append("no fortified functions (__*_chk)")
    kind = "PIE" if interpreter else "PIC"
    print(f"{path}: {kind}, RELRO and BIND_NOW checked; fortified: {', '.join(fortified) or 'none'}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pe")
    parser.add_argument("--version")
    parser.add_argument("--copyright")
    parser.add_argument("--elf", action="append", default=[])
    parser.add_argument("--readelf", default="readelf")
    args = parser.parse_args()
    problems = []
    try:
        problems += checks(args, parser)
    except (OSError, ValueError, struct.error, subprocess.CalledProcessError) as e:
        problems.append(str(e))
    for p in problems:
        print(f"FAILED: {p}", file=sys.stderr)
    return 1 if problems else 0


def checks(args, parser):
    problems = []
    if args.pe:
        if not args.version or not args.copyright:
            parser.error("--pe needs --version and --copyright")
        problems += check_pe(args.pe, args.version, args.copyright)
    for path in args.elf:
        problems += [f"{path}: {p}" for p in check_elf(path, args.readelf)]
    if not args.pe and not args.elf:
        parser.error("give --pe or --elf")
    return problems


if __name__ == "__main__":
    sys.exit(main())
