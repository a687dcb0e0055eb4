"""Resources of a PE file, read from its resource directory: the raw bytes
of every resource, dialog templates, and the pictures (palette DIBs, icon
and cursor images) decoded, over the resource reader of tests/formats.py."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import formats  # noqa: E402

RT_CURSOR, RT_BITMAP, RT_ICON, RT_DIALOG, RT_GROUP_CURSOR, RT_GROUP_ICON = 1, 2, 3, 5, 12, 14


def resources(exe):
    """{(type, name, language): bytes} of every resource of a PE file; names
    and types are numbers or upper-case strings, as the directory holds them."""
    with open(exe, "rb") as f:
        return formats.resources(f.read(), exe)


def resource(exe, rtype, name):
    """Bytes of the first language of resource (rtype, name); name is a
    number or a case-insensitive string."""
    want = name.upper() if isinstance(name, str) else name
    found = [(lang, data) for (t, n, lang), data in resources(exe).items()
             if t == rtype and (n.upper() if isinstance(n, str) else n) == want]
    if not found:
        raise KeyError("resource %r/%r not in %s" % (rtype, name, exe))
    return min(found)[1]


# --- dialog templates ------------------------------------------------------

_CLASS_ORDINALS = {0x80: "Button", 0x81: "Edit", 0x82: "Static", 0x83: "ListBox",
                   0x84: "ScrollBar", 0x85: "ComboBox"}


def dialog_templates(exe):
    """Dialog templates (RT_DIALOG) of a PE file: list of dicts id, lang, ex,
    style, exstyle, rect, caption, font, controls [{id (signed 16-bit for
    plain templates), class, text, style, exstyle, rect}]. Numeric control
    texts (ordinals) come as "#<n>"."""
    out = []
    for (rtype, rid, lang), data in resources(exe).items():
        if rtype == RT_DIALOG:
            d = _parse_dialog(data)
            d.update(id=rid, lang=lang)
            out.append(d)
    return out


def _parse_dialog(b):
    pos = 0

    def word():
        nonlocal pos
        v = struct.unpack_from("<H", b, pos)[0]
        pos += 2
        return v

    def dword():
        nonlocal pos
        v = struct.unpack_from("<I", b, pos)[0]
        pos += 4
        return v

    def sz_or_ord():
        nonlocal pos
        first = struct.unpack_from("<H", b, pos)[0]
        if first == 0xFFFF:
            pos += 2
            return word()
        end = pos
        while struct.unpack_from("<H", b, end)[0]:
            end += 2
        s = b[pos:end].decode("utf-16-le")
        pos = end + 2
        return s

    ex = struct.unpack_from("<HH", b, 0) == (1, 0xFFFF)
    if ex:
        pos = 8
        exstyle, style = dword(), dword()
    else:
        style, exstyle = dword(), dword()
    count = word()
    rect = struct.unpack_from("<hhhh", b, pos)
    pos += 8
    sz_or_ord()  # menu
    sz_or_ord()  # class
    d = dict(ex=ex, style=style, exstyle=exstyle, rect=rect, caption=sz_or_ord(), font=None)
    if style & 0x48:  # DS_SETFONT | DS_SHELLFONT
        size = word()
        weight, italic, charset = (word(), b[pos], b[pos + 1]) if ex else (400, 0, 1)
        if ex:
            pos += 2
        d["font"] = dict(size=size, weight=weight, italic=italic, charset=charset, face=sz_or_ord())
    controls = []
    for _ in range(count):
        pos = (pos + 3) & ~3
        if ex:
            dword()  # help id
            cexstyle, cstyle = dword(), dword()
        else:
            cstyle, cexstyle = dword(), dword()
        crect = struct.unpack_from("<hhhh", b, pos)
        pos += 8
        cid = dword() if ex else word()
        if cid in (0xFFFF, 0xFFFFFFFF):
            cid = -1
        cls = sz_or_ord()
        text = sz_or_ord()
        extra = word()
        pos += extra
        controls.append(dict(id=cid, style=cstyle, exstyle=cexstyle, rect=crect,
                             **{"class": _CLASS_ORDINALS.get(cls, cls) if isinstance(cls, int) else cls,
                                "text": "#%d" % text if isinstance(text, int) else text}))
    d["controls"] = controls
    return d


# --- pictures ----------------------------------------------------------------

def dib_pixels(dib):
    """(width, height, rows of (r, g, b) top-down, colour table) of a packed
    palette DIB (1, 4 or 8 bits per pixel, BI_RGB)."""
    size, w, h, planes, bpp, comp, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", dib, 0)
    assert comp == 0 and bpp in (1, 4, 8), "only uncompressed palette pictures"
    colours = used or (1 << bpp)
    table = []
    for i in range(colours):
        b, g, r, _ = dib[size + 4 * i:size + 4 * i + 4]
        table.append((r, g, b))
    bits = size + 4 * colours
    stride = ((w * bpp + 31) // 32) * 4
    rows = []
    for y in range(abs(h)):
        src = y if h < 0 else abs(h) - 1 - y
        line = dib[bits + src * stride:bits + (src + 1) * stride]
        row = []
        for x in range(w):
            bit = x * bpp
            byte = line[bit // 8]
            idx = (byte >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1)
            row.append(table[idx])
        rows.append(row)
    return w, abs(h), rows, table


def cursor_mask(exe, group=1):
    """Opaque pixels of the first image of cursor group `group`, as a set of
    (x, y) relative to its hotspot, with its size and hotspot."""
    g = resource(exe, RT_GROUP_CURSOR, group)
    image_id = struct.unpack_from("<H", g, 6 + 12)[0]
    data = resource(exe, RT_CURSOR, image_id)
    hx, hy = struct.unpack_from("<HH", data, 0)
    dib = data[4:]
    size, w, h2, _, bpp = struct.unpack_from("<IiiHH", dib, 0)
    assert bpp == 1, "monochrome cursor expected"
    h = h2 // 2
    stride = ((w + 31) // 32) * 4
    and_bits = size + 2 * 4 + stride * h  # after the two-colour table and the XOR rows
    opaque = set()
    for y in range(h):
        line = dib[and_bits + (h - 1 - y) * stride:]
        for x in range(w):
            if not (line[x // 8] >> (7 - x % 8)) & 1:
                opaque.add((x - hx, y - hy))
    return (w, h), (hx, hy), opaque


def icon_pixels(exe, size=32, group=1):
    """{(x, y): (r, g, b)} of the opaque pixels of the size x size image of
    icon group `group`."""
    g = resource(exe, RT_GROUP_ICON, group)
    count = struct.unpack_from("<H", g, 4)[0]
    for i in range(count):
        w, h = g[6 + 14 * i], g[6 + 14 * i + 1]
        if (w or 256) == size and (h or 256) == size:
            image_id = struct.unpack_from("<H", g, 6 + 14 * i + 12)[0]
            break
    else:
        raise KeyError("no %dx%d image in icon group %d" % (size, size, group))
    dib = bytearray(resource(exe, RT_ICON, image_id))
    hsize, w, h2, _, bpp = struct.unpack_from("<IiiHH", dib, 0)
    h = h2 // 2
    struct.pack_into("<i", dib, 8, h)  # the colour part alone
    _, _, rows, table = dib_pixels(bytes(dib))
    colours = struct.unpack_from("<I", dib, 32)[0] or (1 << bpp)
    xor_size = ((w * bpp + 31) // 32) * 4 * h
    and_bits = hsize + 4 * colours + xor_size
    stride = ((w + 31) // 32) * 4
    out = {}
    for y in range(h):
        line = dib[and_bits + (h - 1 - y) * stride:]
        for x in range(w):
            if not (line[x // 8] >> (7 - x % 8)) & 1:
                out[(x, y)] = rows[y][x]
    return out
