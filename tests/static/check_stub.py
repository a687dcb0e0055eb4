#!/usr/bin/python3
"""Static checks of a built mendrel-stub.exe, and of the ExecSize stamper on it.

- the PE kind matches the architecture (PE32 for i686, PE32+ for x86_64);
- the subsystem is Windows GUI;
- it imports only system DLLs (no MinGW runtime DLL);
- its EXECSIZE resource holds its own length;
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

ALLOWED = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "comdlg32.dll",
           "advapi32.dll", "comctl32.dll", "msvcrt.dll"}

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--stamp", required=True)
    ap.add_argument("--arch", required=True)
    ap.add_argument("--work", required=True)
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

    data = open(a.exe, "rb").read()
    os.makedirs(a.work, exist_ok=True)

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
        check(r.returncode == 0 and open(copy, "rb").read() == data, "stamping a fresh copy sets only the 4 bytes")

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

    print(f"{a.exe}: {len(data)} bytes")
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
