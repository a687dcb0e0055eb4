#!/usr/bin/python3
"""Static checks of a built mendrel-stub.exe, and of the ExecSize stamper on it.

- the PE kind matches the architecture (PE32 for i686, PE32+ for x86_64);
- the subsystem is Windows GUI;
- it imports only system DLLs (no C runtime DLL, no MinGW runtime DLL);
- the image keeps its protections: ASLR and DEP flags, 512-byte file
  alignment, no section both writable and executable, base relocations on
  i686, the function table (.pdata) on x86_64, subsystem version that
  Windows XP accepts;
- nothing of a C runtime is left: no TLS directory, no .CRT, .tls or
  constructor section, and no SSE instruction in the i686 code (its stack is
  only 4-byte aligned at entry);
- the dialog templates name the predefined control classes by ordinal;
- its headers take one 512-byte block, as the header packer leaves them; the
  packer turns the same image with two blocks of headers back into it byte
  for byte, leaves a packed image as it is, and refuses a file that is not
  PE or that carries a symbol table, changing nothing;
- its EXECSIZE resource holds its own length, and its PE checksum is right;
- its PIECESUMS record has room for the record's version 2 (1,076 bytes) and
  is all zeros (not stamped), and its security directory is empty (not
  signed), with room for one (at least five data directories);
- it carries an application manifest that asks for asInvoker (so does mendrel.exe);
- stamping again changes no byte; a file that is not PE, or a PE without the
  resource, is refused with a message and a non-zero exit.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import formats  # noqa: E402

pe_checksum = formats.pe_checksum
checksum_field = formats.checksum_field

ALLOWED = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "comdlg32.dll",
           "advapi32.dll", "comctl32.dll", "ole32.dll"}

SCN_MEM_EXECUTE, SCN_MEM_WRITE = 0x20000000, 0x80000000
DYNAMIC_BASE, NX_COMPAT = 0x0040, 0x0100

failures = []


MAX_STUB_BYTES = 57344


def manifest(data):
    """The bytes of resource type 24 (RT_MANIFEST), id 1, or None."""
    found = [body for (rtype, name, _), body in sorted(formats.resources(data).items(), key=str) if (rtype, name) == (24, 1)]
    return found[0] if found else None


def check_manifest(data, what):
    text = manifest(data)
    check(text is not None, f"{what} carries an application manifest (RT_MANIFEST 1)")
    if text is not None:
        text = text.decode("utf-8")
        check(re.search(r'requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"', text) is not None,
              f"{what}'s manifest asks for asInvoker")
        check("Microsoft.Windows.Common-Controls" not in text and "dpiAware" not in text,
              f"{what}'s manifest asks for no Common Controls 6 and no DPI setting")


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def pe_layout(data):
    """(optional header offset, [(name, vsize, va, raw, at, flags)], directory(i) -> (rva, size))."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    fixed = 96 if struct.unpack_from("<H", data, opt)[0] == 0x10B else 112
    dir_count = struct.unpack_from("<I", data, opt + fixed - 4)[0]
    sections = []
    for i in range(count):
        e = opt + opt_size + 40 * i
        sections.append((data[e:e + 8].rstrip(b"\0").decode("ascii", "replace"),)
                        + struct.unpack_from("<IIII", data, e + 8) + struct.unpack_from("<I", data, e + 36))
    directory = lambda i: struct.unpack_from("<II", data, opt + fixed + 8 * i) if i < dir_count else (0, 0)
    return opt, sections, directory


def file_offset(data, rva, length):
    """The file offset of [rva, rva + length) if a section's data in the file holds it all, else None."""
    for _, _, va, raw, at, _ in pe_layout(data)[1]:
        if va <= rva and rva + length <= va + raw and at + raw <= len(data):
            return at + rva - va
    return None


def imports(data, through_lookup):
    """[(dll, first thunk, [names])], the names read through the lookup tables
    (OriginalFirstThunk) or through the address tables (FirstThunk); raises
    ValueError where a table or name lies outside the file."""
    wide = struct.unpack_from("<H", data, pe_layout(data)[0])[0] == 0x20B
    ptr, ordinal = (8, 1 << 63) if wide else (4, 1 << 31)
    out, d = [], pe_layout(data)[2](1)[0]
    while True:
        at = file_offset(data, d, 20)
        if at is None:
            raise ValueError("descriptor at %#x outside the file" % d)
        lookup, stamp, _, name, first = struct.unpack_from("<IIIII", data, at)
        if not name:
            return out
        if stamp:
            raise ValueError("bound imports")
        table = lookup if through_lookup else first
        names, i = [], 0
        while True:
            e = file_offset(data, table + ptr * i, ptr)
            if e is None:
                raise ValueError("table at %#x outside the file" % table)
            v = struct.unpack_from("<Q" if wide else "<I", data, e)[0]
            if not v:
                break
            if v & ordinal:
                names.append("#%d" % (v & 0xFFFF))
            else:
                h = file_offset(data, v, 3)
                end = data.find(b"\0", h + 2) if h is not None else -1
                if h is None or end < 0 or file_offset(data, v, end - h + 1) is None or end == h + 2:
                    raise ValueError("name at %#x outside the file" % v)
                names.append(data[h + 2:end].decode("ascii"))
            i += 1
        n = file_offset(data, name, 1)
        dll = data[n:data.find(b"\0", n)].decode("ascii") if n is not None else None
        out.append((dll, first, names))
        d += 20


def relocations(data):
    """Base relocations as [(rva, type)], in their order; raises ValueError on a malformed block."""
    rva, size = pe_layout(data)[2](5)
    at = file_offset(data, rva, size)
    if at is None:
        raise ValueError("the relocations lie outside the file")
    out, end = [], at + size
    while at < end:
        page, block = struct.unpack_from("<II", data, at)
        if block < 8 or block % 2 or at + block > end:
            raise ValueError("block of %d bytes at page %#x" % (block, page))
        for k in range(8, block, 2):
            v = struct.unpack_from("<H", data, at + k)[0]
            if v >> 12:
                out.append((page + (v & 0xFFF), v >> 12))
        at += block
    return out


def check_tables(data, arch):
    """What the header packer leaves behind: the import names read through the
    address tables, every directory backed by bytes in the file, and the base
    relocations well formed, each fixing a pointer inside a section."""
    _, sections, directory = pe_layout(data)
    try:
        found = imports(data, through_lookup=False)
        check(all(names for _, _, names in found) and all(dll for dll, _, _ in found),
              "every import's name is read through its address table: %d libraries, %d functions"
              % (len(found), sum(len(n) for _, _, n in found)))
    except ValueError as e:
        check(False, "every import's name is read through its address table: %s" % e)
    unbacked = [i for i in range(16) if directory(i)[1] and file_offset(data, *directory(i)) is None]
    check(not unbacked, "every data directory lies in a section's data in the file: %s" % unbacked)
    try:
        fixes = relocations(data)
        kind, width = (3, 4) if arch == "i686" else (10, 8)
        bad = [(r, t) for r, t in fixes
               if t != kind or not any(va <= r and r + width <= va + max(vs, raw) for _, vs, va, raw, _, _ in sections)]
        check(fixes and not bad, "%d base relocations, each a pointer inside a section: %s" % (len(fixes), bad[:3]))
    except ValueError as e:
        check(False, "the base relocations are well formed: %s" % e)


def check_against_linked(data, linked, pack, stamp, work):
    """The packed stub loads as the linked one: the same imports into the same
    address table slots, and the same base relocations; and packing and
    stamping the linked image again gives the stub byte for byte."""
    try:
        check(imports(data, through_lookup=False) == imports(linked, through_lookup=True),
              "the stub imports what the linked image imports, into the same slots")
    except ValueError as e:
        check(False, "the imports of the stub and the linked image are read: %s" % e)
    try:
        check(relocations(data) == relocations(linked), "the stub has the linked image's base relocations")
    except ValueError as e:
        check(False, "the relocations of the stub and the linked image are read: %s" % e)
    copy = os.path.join(work, "linked-copy.exe")
    open(copy, "wb").write(linked)
    r1 = subprocess.run([pack, copy], capture_output=True, text=True)
    r2 = subprocess.run([stamp, copy], capture_output=True, text=True)
    check(r1.returncode == 0 and r2.returncode == 0 and open(copy, "rb").read() == data,
          "packing and stamping the linked image gives the stub byte for byte: %r" % (r1.stderr + r2.stderr).strip())


def check_image(data, arch):
    """The PE headers and the section table, read from the file itself."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, opt_size = struct.unpack_from("<HH", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    file_alignment = struct.unpack_from("<I", data, opt + 36)[0]
    os_major, os_minor = struct.unpack_from("<HH", data, opt + 40)
    sub_major, sub_minor = struct.unpack_from("<HH", data, opt + 48)
    dll_chars = struct.unpack_from("<H", data, opt + 70)[0]
    dirs = opt + (96 if arch == "i686" else 112)
    directory = lambda i: struct.unpack_from("<II", data, dirs + 8 * i)
    check(dll_chars & DYNAMIC_BASE and dll_chars & NX_COMPAT, "DllCharacteristics %#x: ASLR and DEP" % dll_chars)
    check(file_alignment == 512, "file alignment %d is 512" % file_alignment)
    check((os_major, os_minor) <= (5, 1) if arch == "i686" else (os_major, os_minor) <= (5, 2),
          "operating system version %d.%d starts on Windows XP" % (os_major, os_minor))
    check((sub_major, sub_minor) <= (5, 1) if arch == "i686" else (sub_major, sub_minor) <= (5, 2),
          "subsystem version %d.%d starts on Windows XP" % (sub_major, sub_minor))
    table = opt + opt_size
    names = []
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        flags = struct.unpack_from("<I", data, entry + 36)[0]
        names.append(name)
        check(not (flags & SCN_MEM_WRITE and flags & SCN_MEM_EXECUTE), "section %s is not both writable and executable" % name)
    check(not {".CRT", ".tls", ".ctors", ".dtors"} & set(names),
          "no C runtime section (.CRT, .tls, static constructors): %s" % names)
    size_of_headers = struct.unpack_from("<I", data, opt + 60)[0]
    check(size_of_headers == 512 and table + 40 * count <= 512,
          "the headers take one 512-byte block (SizeOfHeaders %d, section table ends at %d)"
          % (size_of_headers, table + 40 * count))
    raw = [struct.unpack_from("<II", data, table + 40 * i + 16) for i in range(count)]
    check(sorted(at for size, at in raw if size)[:1] == [512], "the first section's data follows the headers at once")
    check(all(at + size <= len(data) for size, at in raw), "every section's data lies inside the file")
    check(directory(9) == (0, 0), "no TLS directory")
    directory_count = struct.unpack_from("<I", data, dirs - 4)[0]
    check(directory_count >= 5 and directory(4) == (0, 0),
          "an empty security directory, which a signing tool fills (%d data directories)" % directory_count)
    records = [body for (rtype, name, _), body in formats.resources(data).items() if (rtype, name) == (10, "PIECESUMS")]
    check(len(records) == 1 and len(records[0]) == 1076 and not any(records[0]),
          "the PIECESUMS record: 1,076 bytes, all zeros (not stamped)")
    check(directory(1)[1] > 0, "an import directory")
    check(directory(5)[1] > 0, "base relocations (ASLR moves the image)")
    if arch != "i686":
        check(directory(3)[1] > 0 and ".pdata" in names, "the function table .pdata (x86_64)")
    check_tables(data, arch)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--stamp", required=True)
    ap.add_argument("--arch", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--tool", help="the Windows build of the mendrel tool, for its manifest")
    ap.add_argument("--pack", help="the header packer, run after linking")
    ap.add_argument("--linked", help="the stub as linked, before the header packer")
    ap.add_argument("exe")
    a = ap.parse_args()

    dump = subprocess.run([a.objdump, "-p", a.exe], check=True, capture_output=True, text=True).stdout
    want_fmt = "pei-i386" if a.arch == "i686" else "pei-x86-64"
    check(("file format " + want_fmt) in dump, f"format is {want_fmt}")
    magic = re.search(r"^Magic\s+([0-9a-f]+)", dump, re.M)
    check(magic is not None and magic.group(1) == ("010b" if a.arch == "i686" else "020b"), "optional header magic")
    sub = re.search(r"^Subsystem\s+([0-9a-f]+)", dump, re.M)
    check(sub is not None and int(sub.group(1), 16) == 2, "subsystem is Windows GUI")
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    check(bool(dlls) and dlls <= ALLOWED, f"imports only system DLLs: {sorted(dlls)}")
    # The common controls are loaded at run time from the system folder: an
    # import would be looked for beside the self-joining file first.
    check("comctl32.dll" not in dlls, "comctl32.dll is not imported")

    check("msvcrt.dll" not in dlls, "msvcrt.dll is not imported")

    data = open(a.exe, "rb").read()
    check_image(data, a.arch)
    if a.arch == "i686":
        code = subprocess.run([a.objdump, "-d", "-j", ".text", a.exe], check=True, capture_output=True,
                              text=True).stdout
        sse = [line for line in code.splitlines() if re.search(r"%xmm\d|%mm\d", line)]
        check(not sse, "no SSE or MMX instruction in the i686 code: %r" % sse[:3])
    for name in ("BUTTON", "EDIT", "STATIC"):
        check(name.encode("utf-16-le") + b"\0\0" not in data, "no dialog template names the class %s" % name)
    os.makedirs(a.work, exist_ok=True)
    stored = struct.unpack_from("<I", data, checksum_field(data))[0]
    check(stored == pe_checksum(data, checksum_field(data)), f"the PE checksum {stored:#x} is correct")
    check_manifest(data, "the stub")
    if a.tool:
        check_manifest(open(a.tool, "rb").read(), "mendrel.exe")

    # The stamped value is found through the resource directory by the stamper;
    # here a copy is re-stamped and must come out identical.
    copy = os.path.join(a.work, "stub-copy.exe")
    shutil.copyfile(a.exe, copy)
    r = subprocess.run([a.stamp, copy], capture_output=True, text=True)
    check(r.returncode == 0, "stamping a stamped stub succeeds")
    check(open(copy, "rb").read() == data, "stamping a stamped stub changes nothing")
    m = re.search(r"ExecSize (\d+) at file offset (\d+)", r.stdout)
    check(m is not None, "stamper reports the offset")
    if m:
        size, off = int(m.group(1)), int(m.group(2))
        check(size == len(data), f"ExecSize {size} equals the file size {len(data)}")
        check(struct.unpack_from("<I", data, off)[0] == len(data), "the stub's bytes at that offset hold its size")
        # Zero the stamp: the stamper must restore exactly those four bytes.
        blank = bytearray(data)
        blank[off:off + 4] = b"\0\0\0\0"
        open(copy, "wb").write(blank)
        r = subprocess.run([a.stamp, copy], capture_output=True, text=True)
        check(r.returncode == 0 and open(copy, "rb").read() == data, "stamping a fresh copy restores the file exactly")
        # A stale checksum (as the linker leaves it once the stamp changes the file) is set right.
        stale = bytearray(data)
        stale[off:off + 4] = b"\0\0\0\0"
        stale[checksum_field(data):checksum_field(data) + 4] = b"\x11\x22\x33\x44"
        open(copy, "wb").write(stale)
        r = subprocess.run([a.stamp, copy], capture_output=True, text=True)
        check(r.returncode == 0 and open(copy, "rb").read() == data, "stamping sets the stamp and the checksum")

    notpe = os.path.join(a.work, "not-pe.exe")
    open(notpe, "wb").write(b"hello, this is not an executable\n" * 10)
    r = subprocess.run([a.stamp, notpe], capture_output=True, text=True)
    check(r.returncode != 0 and "not a Windows executable" in r.stderr, "a non-PE file is refused")

    # The same PE with its resource named otherwise has no EXECSIZE.
    renamed = bytearray(data)
    name = "EXECSIZE".encode("utf-16-le")
    at = renamed.find(struct.pack("<H", 8) + name)
    check(at >= 0, "the resource name is stored in the resource directory")
    if at >= 0:
        renamed[at + 2:at + 18] = "EXECSIZF".encode("utf-16-le")
        path = os.path.join(a.work, "no-execsize.exe")
        open(path, "wb").write(renamed)
        r = subprocess.run([a.stamp, path], capture_output=True, text=True)
        check(r.returncode != 0 and "no such RCDATA" in r.stderr, "a PE without EXECSIZE is refused")
        check(open(path, "rb").read() == renamed, "a refused file is left unchanged")

    if a.pack and a.linked:
        check_against_linked(data, open(a.linked, "rb").read(), a.pack, a.stamp, a.work)
    if a.pack:
        # Packed already: nothing to do, nothing changed.
        shutil.copyfile(a.exe, copy)
        r = subprocess.run([a.pack, copy], capture_output=True, text=True)
        check(r.returncode == 0 and open(copy, "rb").read() == data, "packing a packed stub changes nothing")
        r = subprocess.run([a.pack, notpe], capture_output=True, text=True)
        check(r.returncode != 0 and "not an MZ executable" in r.stderr, "the packer refuses a file that is not PE")
        # The stub as the linker lays it out: two blocks of headers, each
        # section's data 512 bytes further on.
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        count, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
        wide = bytearray(data[:512]) + bytearray(512) + data[512:]
        struct.pack_into("<I", wide, pe + 24 + 60, 1024)
        for i in range(count):
            entry = pe + 24 + opt_size + 40 * i
            size, at = struct.unpack_from("<II", wide, entry + 16)
            if size:
                struct.pack_into("<I", wide, entry + 20, at + 512)
        open(copy, "wb").write(wide)
        r = subprocess.run([a.pack, copy], capture_output=True, text=True)
        check(r.returncode == 0 and open(copy, "rb").read() == data,
              "packing the stub with two blocks of headers gives the stub back byte for byte: %r" % r.stderr.strip())
        if a.tool:
            tool_copy = os.path.join(a.work, "tool-copy.exe")
            shutil.copyfile(a.tool, tool_copy)
            before = open(tool_copy, "rb").read()
            r = subprocess.run([a.pack, tool_copy], capture_output=True, text=True)
            check(r.returncode != 0 and "symbol table" in r.stderr and open(tool_copy, "rb").read() == before
                  and not os.path.exists(tool_copy + ".packing"),
                  "the packer refuses an image with a symbol table and leaves it unchanged: %r" % r.stderr.strip())

    # The budget of both builds (docs/stub-size.md): it rides in front of every set.
    check(len(data) <= MAX_STUB_BYTES, f"the stub is {len(data)} bytes, at most {MAX_STUB_BYTES}")
    print(f"{a.exe}: {len(data)} bytes")
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
