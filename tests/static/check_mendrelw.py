#!/usr/bin/python3
"""Static checks of mendrelw.exe as built, and of the Windows zip:

- a GUI program of the tree's architecture, importing only DLLs that every
  Windows has (no C or C++ runtime DLL of the compiler);
- its manifest asks for asInvoker, names Vista to 10/11 as supported,
  depends on Common Controls 6 and declares DPI awareness;
- every dialog and string of its three languages is there;
- with --zip, the zip that the windows_zip target makes holds the two
  programs (these very files), the manual as text, the README and the
  license, with Windows line endings in the texts."""
import argparse
import os
import re
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import formats  # noqa: E402

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
               "comctl32.dll", "comdlg32.dll", "msvcrt.dll",
               "bcrypt.dll"}  # CNG, since Vista: the split's SHA-256
SUPPORTED_OS = ["e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]
MACHINES = {"i686": 0x14C, "x86_64": 0x8664}

failures = []


def check(ok, what):
    print("%s %s" % ("ok  " if ok else "FAIL", what))
    if not ok:
        failures.append(what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--arch", required=True)
    ap.add_argument("--mendrel", required=True)
    ap.add_argument("--zip-target", nargs=2, metavar=("TREE", "ZIP"))
    ap.add_argument("exe")
    a = ap.parse_args()
    if a.zip_target:
        # First: the zip's target brings the programs up to date, and they
        # are read as it leaves them.
        built = subprocess.run(["cmake", "--build", a.zip_target[0], "--target", "windows_zip"], capture_output=True,
                               text=True)
        if built.returncode != 0:
            print(built.stdout[-3000:], built.stderr[-3000:])
            check(False, "the windows_zip target builds (exit %d)" % built.returncode)
            return 1
    data = open(a.exe, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    check(machine == MACHINES[a.arch], "machine %#x for %s" % (machine, a.arch))
    subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
    check(subsystem == 2, "a GUI program (subsystem %d)" % subsystem)
    dump = subprocess.run([a.objdump, "-p", a.exe], check=True, capture_output=True, text=True).stdout
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    check(dlls and dlls <= SYSTEM_DLLS, "imports only system DLLs: %s" % sorted(dlls))

    res = formats.resources(data, a.exe)
    manifests = [v for (t, n, l), v in res.items() if t == 24 and n == 1]
    check(len(manifests) == 1, "one manifest (RT_MANIFEST 1)")
    manifest = manifests[0].decode("utf-8") if manifests else ""
    check('level="asInvoker"' in manifest and 'uiAccess="false"' in manifest, "asInvoker")
    for guid in SUPPORTED_OS:
        check("{%s}" % guid in manifest, "supportedOS %s" % guid)
    check(re.search(r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"', manifest) is not None,
          "Common Controls 6")
    check(">true</dpiAware>" in manifest and ">PerMonitorV2, system</dpiAwareness>" in manifest, "DPI awareness")
    dialogs = sorted(n for (t, n, l) in res if t == 5)
    check(dialogs == [1001, 2001, 3001], "the dialog in three languages: %r" % dialogs)
    blocks = sorted(n for (t, n, l) in res if t == 6)
    check(len(blocks) >= 3, "string tables: %r" % blocks)

    if a.zip_target:
        tree, path = a.zip_target
        folder = os.path.splitext(os.path.basename(path))[0]
        with zipfile.ZipFile(path) as z:
            names = sorted(z.namelist())
            want = sorted("%s/%s" % (folder, n) for n in
                          ("mendrel.exe", "mendrelw.exe", "mendrel.txt", "README.md", "LICENSE.txt", "CHANGELOG.md"))
            check(names == want, "the zip holds %r" % names)
            if names == want:
                check(z.read(folder + "/mendrelw.exe") == data, "mendrelw.exe as built")
                check(z.read(folder + "/mendrel.exe") == open(a.mendrel, "rb").read(), "mendrel.exe as built")
                for text in ("mendrel.txt", "README.md", "LICENSE.txt"):
                    body = z.read("%s/%s" % (folder, text))
                    check(b"\r\n" in body and b"\n" not in body.replace(b"\r\n", b""), "%s: Windows line endings" % text)
                manual = z.read(folder + "/mendrel.txt").decode("utf-8")
                check("mendrel split FILE" in manual and "EXIT STATUS" in manual, "the manual as text")
                check("MIT License" in z.read(folder + "/LICENSE.txt").decode("utf-8"), "the license")
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("mendrelw.exe (%s): as expected" % a.arch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
