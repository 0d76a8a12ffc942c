#!/usr/bin/python3
"""Reads the application manifest back out of the built pelocades.exe (the resource
of type 24, RT_MANIFEST, with id 1), walking the PE file's resource directory itself,
and checks what it declares: per-monitor v2 DPI awareness first (and per-monitor
awareness in the forms that earlier Windows versions read), Windows 10 and 11 as
supported, running as the user who started it. Needs only the standard library.

    manifest_check.py build-windows/pelocades.exe
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SMI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SMI_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class Bad(Exception):
    pass


def resources(data):
    """Every resource of a PE file as (type, id, language, bytes); ids only (named
    entries are given as None)."""
    def u16(o):
        return struct.unpack_from("<H", data, o)[0]

    def u32(o):
        return struct.unpack_from("<I", data, o)[0]

    if data[:2] != b"MZ":
        raise Bad("not an MZ executable")
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise Bad("no PE header")
    sections, optional_size = u16(pe + 6), u16(pe + 20)
    optional = pe + 24
    magic = u16(optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -optional - 1)
    if directories < optional:
        raise Bad(f"unknown optional header magic {magic:#x}")
    resource_rva = u32(directories + 2 * 8)
    if resource_rva == 0:
        return []
    table = optional + optional_size
    spans = []  # (virtual address, virtual size, file offset, raw size)
    for i in range(sections):
        s = table + 40 * i
        spans.append((u32(s + 12), max(u32(s + 8), u32(s + 16)), u32(s + 20), u32(s + 16)))

    def offset(rva):
        for va, size, raw, raw_size in spans:
            if va <= rva < va + size and rva - va < raw_size:
                return raw + rva - va
        raise Bad(f"RVA {rva:#x} is in no section")

    base = offset(resource_rva)

    def entries(at):
        named, ids = u16(base + at + 12), u16(base + at + 14)
        for i in range(named + ids):
            e = base + at + 16 + 8 * i
            name, target = u32(e), u32(e + 4)
            yield (None if name & 0x80000000 else name), target

    out = []
    for kind, t1 in entries(0):
        for ident, t2 in entries(t1 & 0x7FFFFFFF):
            for lang, t3 in entries(t2 & 0x7FFFFFFF):
                if t3 & 0x80000000:
                    raise Bad("a fourth level in the resource directory")
                rva, size = u32(base + t3), u32(base + t3 + 4)
                start = offset(rva)
                out.append((kind, ident, lang, data[start:start + size]))
    return out


def check_manifest(path):
    with open(path, "rb") as f:
        data = f.read()
    manifests = [r for r in resources(data) if r[0] == RT_MANIFEST]
    if len(manifests) != 1 or manifests[0][1] != 1:
        raise Bad(f"{len(manifests)} manifests, ids {[m[1] for m in manifests]}: "
                  "wanted exactly one, id 1 (the process's own)")
    text = manifests[0][3]
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        raise Bad(f"the manifest is not well-formed XML: {e}")
    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        raise Bad(f"the root is {root.tag} version {root.get('manifestVersion')}")

    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    if settings is None:
        raise Bad("no application/windowsSettings")
    awareness = settings.find(SMI_2016 + "dpiAwareness")
    forms = [a.strip() for a in (awareness.text or "").split(",")] if awareness is not None else []
    if not forms or forms[0] != "PerMonitorV2":
        raise Bad(f"dpiAwareness is {forms}: PerMonitorV2 must come first")
    aware = settings.find(SMI_2005 + "dpiAware")
    if aware is None or (aware.text or "").strip() != "true/pm":
        raise Bad("dpiAware (for Windows 8.1 and early 10) is not true/pm")

    ids = [e.get("Id") for e in root.iter(COMPAT + "supportedOS")]
    if WINDOWS_10_AND_11 not in ids:
        raise Bad(f"supportedOS {ids} lacks Windows 10 and 11 {WINDOWS_10_AND_11}")
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        raise Bad(f"requestedExecutionLevel {levels}, not asInvoker")
    return forms, ids, len(text)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        forms, ids, size = check_manifest(sys.argv[1])
    except (Bad, OSError, struct.error) as e:
        print(f"FAILED manifest of {sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    print(f"manifest (RT_MANIFEST 1, {size} bytes): dpiAwareness {', '.join(forms)}; "
          f"supportedOS {', '.join(ids)}; asInvoker")
    return 0


if __name__ == "__main__":
    sys.exit(main())
