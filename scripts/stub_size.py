#!/usr/bin/python3
"""Size of a built stub: the whole file, its resources (.rsrc) and the rest,
from the PE section table (sizes in the file, padded to the file alignment).
With --map, the linker's map of the same link splits the code and data that
the linker placed by where they came from: the project's own objects or the
compiler's runtime library (libgcc)."""
import argparse
import os
import re
import struct
import sys


def section_sizes(exe):
    """[(name, bytes in the file)] of a PE file's sections, from its section table."""
    data = open(exe, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, opt_size = struct.unpack_from("<HH", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt_size
    out = []
    for i in range(count):
        name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("ascii", "replace")
        raw = struct.unpack_from("<I", data, table + 40 * i + 16)[0]
        out.append((name, raw))
    return out


def map_origins(path):
    """Bytes of code and data that the map places from our objects and from
    libgcc (resources, import tables, relocations and zeros left out)."""
    ours = runtime = 0
    text = open(path, encoding="utf-8", errors="replace").read()
    text = text[text.find("Linker script and memory map"):]
    section = None
    for line in text.splitlines():
        out = re.match(r"^(\.\S+)", line)
        if out:
            section = out.group(1)
            continue
        if section in (None, ".rsrc", ".reloc", ".bss"):
            continue
        # An input section: " .name  0xADDR  0xSIZE  file"; a long name
        # stands alone on the line before.
        m = re.match(r"^ (?:\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if not m or int(m.group(2), 16) == 0:
            continue
        if re.search(r"lib(kernel32|user32|gdi32|shell32|comdlg32|advapi32)\.a", m.group(3)):
            continue  # import tables and thunks: the imports, not our code
        if "libgcc" in m.group(3):
            runtime += int(m.group(2), 16)
        else:
            ours += int(m.group(2), 16)
    return ours, runtime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--map", help="the linker's map of the same link")
    ap.add_argument("exe")
    a = ap.parse_args()
    total = os.path.getsize(a.exe)
    sections = section_sizes(a.exe)
    rsrc = sum(size for name, size in sections if name == ".rsrc")
    print("%s: %d bytes; .rsrc %d; without resources %d" % (a.exe, total, rsrc, total - rsrc))
    print("  sections: " + ", ".join("%s %d" % kv for kv in sections if kv[1]))
    if a.map and os.path.exists(a.map):
        ours, runtime = map_origins(a.map)
        print("  placed by the linker: ours %d bytes, runtime (libgcc) %d bytes, before padding" % (ours, runtime))
    return 0


if __name__ == "__main__":
    sys.exit(main())
