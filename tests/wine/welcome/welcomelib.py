"""Helpers of the welcome dialog tests (driver.find_welcome finds the
dialog): its controls, the strip's place, the pixels on the screen, and the X cursor
that Wine shows. The texts are in texts.py, the resources' pictures are
read by pe.py."""
import ctypes

import ids

STRIP_RECT = (10, 50, 40, 186)  # client pixels of ids.IDC_WELCOME_STRIP: x, y, width, height


def controls(auto, dialog):
    """Direct children of the dialog by id (unnamed ones as a list under -1)."""
    by_id = {-1: []}
    for c in auto.children(dialog["hwnd"]):
        if c["parent"] != dialog["hwnd"]:
            continue
        if c["id"] == -1 or c["id"] == ids.IDC_STATIC:
            by_id[-1].append(c)
        else:
            by_id[c["id"]] = c
    return by_id


def strip_mismatches(image, left, top, rows, visible_rows=None):
    """Pixels of the screenshot at (left, top) that differ from rows (the
    first visible_rows of them)."""
    bad = []
    for y, row in enumerate(rows[:visible_rows]):
        for x, want in enumerate(row):
            got = image.pixel(left + x, top + y)
            if got != want:
                bad.append(((x, y), got, want))
    return bad


# --- the X cursor that Wine shows ---------------------------------------
# Cursor handles of another process cannot be read through Win32 under Wine,
# so the shape is read where it ends up: the X server's current cursor.


class _XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def x_cursor(display):
    """(width, height, hotspot, rows of ARGB) of the X server's current cursor."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, "cannot open display %s" % display
    try:
        img = xfixes.XFixesGetCursorImage(dpy)
        assert img, "XFixesGetCursorImage failed"
        c = img.contents
        rows = [[c.pixels[y * c.width + x] & 0xFFFFFFFF for x in range(c.width)] for y in range(c.height)]
        out = (c.width, c.height, (c.xhot, c.yhot), rows)
        x11.XFree(img)
        return out
    finally:
        x11.XCloseDisplay(dpy)


def x_cursor_opaque(display):
    """Opaque pixels of the current X cursor relative to its hotspot."""
    w, h, (hx, hy), rows = x_cursor(display)
    return {(x - hx, y - hy) for y in range(h) for x in range(w) if rows[y][x] >> 24}


def client_origin(window):
    """Screen position of a dialog's client area (equal side borders, no menu)."""
    left, top, right, bottom = window["rect"]
    cw, ch = window["client"]
    border = (right - left - cw) // 2
    return left + border, bottom - border - ch
