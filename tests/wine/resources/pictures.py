"""Icon group 1 (both sizes), cursor group 1 (hand, hotspot 0,0), the two
strip pictures by their mixed-case names, the animation and ExecSize, as
the Windows API loads them from the stub."""
import os
import struct
import sys

import checks
import pe
import probe
import winetest
from pe import RT_BITMAP, RT_CURSOR, RT_GROUP_CURSOR, RT_GROUP_ICON, RT_ICON


def main():
    got = probe.run(sys.argv[1], "pictures")
    check = checks.Checks()

    icon, icon16, cursor = got["icon"], got["icon16"], got["cursor"]
    check(icon["loaded"] and icon["icon"], "LoadIconA(1): %r" % icon)
    check(icon["colour"][:2] == [32, 32] and icon["mask"] == [32, 32], "icon 1 is 32x32: %r" % icon)
    check(icon16["loaded"] and icon16["colour"][:2] == [16, 16], "a 16x16 image in icon group 1: %r" % icon16)
    check(cursor["loaded"] and not cursor["icon"], "LoadCursorA(1): %r" % cursor)
    check(cursor["hotspot"] == [0, 0], "cursor hotspot %r" % cursor["hotspot"])
    # Monochrome: no colour bitmap, a mask of AND and XOR halves.
    check(cursor["colour"][:2] == [0, 0] and cursor["mask"] == [32, 64], "cursor is 32x32 monochrome: %r" % cursor)
    for name in ("Bitmap16", "Bitmap32"):
        check(got[name] == [40, 186], "LoadBitmapA(%s): %r" % (name, got[name]))
    sizes = got["sizes"]
    check(sizes["Bitmap16"] == 3824, "Bitmap16 holds %d bytes" % sizes["Bitmap16"])
    check(sizes["Bitmap32"] == 8504, "Bitmap32 holds %d bytes" % sizes["Bitmap32"])
    check(sizes["ExecSize"] == 4, "ExecSize holds %d bytes" % sizes["ExecSize"])
    avi = os.path.join(os.environ["MENDREL_WIN64_BUILD"], "res", "assets", "joining.avi")
    check(sizes["AVI"] == os.path.getsize(avi), "AVI 1 holds %d bytes, the generated file %d" % (
        sizes["AVI"], os.path.getsize(avi)))

    # The stored resources: the generated files, byte for byte, and groups
    # that name both icon sizes and the one cursor image.
    res = pe.resources(winetest.stub())
    assets = os.path.join(os.environ["MENDREL_WIN64_BUILD"], "res", "assets")
    asset = lambda name: open(os.path.join(assets, name), "rb").read()
    check(res.get(("AVI", 1, 0)) == asset("joining.avi"), "AVI 1 equals the generated animation")
    check(res.get((RT_BITMAP, "BITMAP16", 0)) == asset("strip16.bmp")[14:], "BITMAP16 equals strip16.bmp")
    check(res.get((RT_BITMAP, "BITMAP32", 0)) == asset("strip32.bmp")[14:], "BITMAP32 equals strip32.bmp")
    groups = [k for k in res if k[0] == RT_GROUP_ICON]
    check(groups == [(RT_GROUP_ICON, 1, 0)], "icon groups %r: group 1 must be the only, so the first" % groups)
    group = res.get((RT_GROUP_ICON, 1, 0), b"\0" * 6)
    images = []
    for i in range(struct.unpack_from("<H", group, 4)[0]):
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images.append((w, h, colours, bits))
        check(res.get((RT_ICON, icon_id, 0), b"")[:4] == b"\x28\0\0\0", "icon image %d is a DIB" % icon_id)
    check(sorted(images) == [(16, 16, 16, 4), (32, 32, 16, 4)], "icon group 1 holds %r" % images)
    cursor_group = res.get((RT_GROUP_CURSOR, 1, 0), b"\0" * 6)
    check(struct.unpack_from("<HHH", cursor_group, 0) == (0, 2, 1), "cursor group 1 is one cursor image")
    if len(cursor_group) >= 20:
        w, h, planes, bits, size, cursor_id = struct.unpack_from("<HHHHIH", cursor_group, 6)
        check((w, h, bits) == (32, 64, 1), "cursor image %r" % ((w, h, bits),))
        check(res.get((RT_CURSOR, cursor_id, 0), b"")[:4] == b"\0\0\0\0", "cursor hotspot is 0,0")

    return check.done("pictures: all as expected")


if __name__ == "__main__":
    sys.exit(main())
