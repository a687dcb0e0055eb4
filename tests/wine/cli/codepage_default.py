"""mendrel.exe stores and reads names in the system's ANSI code page when
--codepage gives none: on a Greek Windows (code page 1253) info reads a
set's name in 1253, and --codepage 1252 still reads it in 1252. (The name
itself is ASCII: Wine hands non-ASCII arguments over in the C library's
character set, and no Greek locale is generated here.)"""
import os
import subprocess
import sys
import tempfile

import checks
import winetest

GREEK = "el_GR.UTF-8"


def run(exe, *args, cwd):
    r = subprocess.run([winetest.WINE, exe] + list(args), env=winetest.wine_env(GREEK),
                       cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    lines = lambda b: [l for l in b.decode("utf-8", "replace").splitlines() if ":fixme:" not in l and ":err:" not in l]
    return r.returncode, lines(r.stdout), lines(r.stderr)


def main():
    exe = sys.argv[1]
    check = checks.Checks()
    with tempfile.TemporaryDirectory(dir=winetest.drive_c()) as folder:
        with open(os.path.join(folder, "omega.doc"), "wb") as f:
            f.write(os.urandom(5000))
        code, out, err = run(exe, "split", "omega.doc", "-n", "2", "-o", "out", "-q", cwd=folder)
        check(code == 0, "split on a Greek system: exit %d, %r" % (code, err))
        code, out, err = run(exe, "info", "out\\omega.doc.1.exe", cwd=folder)
        check(code == 0 and "Code page:         1253 (of the name; --codepage to read another)" in out,
              "info reads the name in 1253: exit %d, %r %r" % (code, out, err))
        code, out, err = run(exe, "info", "out\\omega.doc.1.exe", "--codepage", "1252", cwd=folder)
        check(code == 0 and "Code page:         1252 (of the name; --codepage to read another)" in out,
              "--codepage 1252 reads it in 1252: exit %d, %r %r" % (code, out, err))
    return check.done("mendrel.exe: the system's code page by default")


if __name__ == "__main__":
    sys.exit(main())
