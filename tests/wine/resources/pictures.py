"""Icon group 1 (both sizes), cursor group 1 (hand, hotspot 0,0), the two
strip pictures by their mixed-case names, the animation and ExecSize, as
the Windows API loads them from the stub."""
import os
import sys

import probe


def main():
    got = probe.run(sys.argv[1], "pictures")
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    icon, icon16, cursor = got["icon"], got["icon16"], got["cursor"]
    check(icon["loaded"] and icon["icon"], "LoadIconA(1): %r" % icon)
    check(icon["colour"][:2] == [32, 32] and icon["mask"] == [32, 32], "icon 1 is not 32x32: %r" % icon)
    check(icon16["loaded"] and icon16["colour"][:2] == [16, 16], "no 16x16 image in icon group 1: %r" % icon16)
    check(cursor["loaded"] and not cursor["icon"], "LoadCursorA(1): %r" % cursor)
    check(cursor["hotspot"] == [0, 0], "cursor hotspot %r" % cursor["hotspot"])
    # Monochrome: no colour bitmap, a mask of AND and XOR halves.
    check(cursor["colour"][:2] == [0, 0] and cursor["mask"] == [32, 64], "cursor is not 32x32 monochrome: %r" % cursor)
    for name in ("Bitmap16", "Bitmap32"):
        check(got[name] == [40, 186], "LoadBitmapA(%s): %r" % (name, got[name]))
    sizes = got["sizes"]
    check(sizes["Bitmap16"] == 3824, "Bitmap16 holds %d bytes" % sizes["Bitmap16"])
    check(sizes["Bitmap32"] == 8504, "Bitmap32 holds %d bytes" % sizes["Bitmap32"])
    check(sizes["ExecSize"] == 4, "ExecSize holds %d bytes" % sizes["ExecSize"])
    avi = os.path.join(os.environ["MENDREL_WIN64_BUILD"], "res", "assets", "joining.avi")
    check(sizes["AVI"] == os.path.getsize(avi), "AVI 1 holds %d bytes, the generated file %d" % (
        sizes["AVI"], os.path.getsize(avi)))

    for f in failures:
        print("FAIL", f)
    print("%d checks failed" % len(failures) if failures else "pictures: all as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
