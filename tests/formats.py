"""The file formats as the tests write and read them, in one place: the
payload header, the PE image checksum, and a PE file's resources. Every
test helper that needs one of them imports it from here."""
import struct

COUNTED, SIZED, LARGE = 0x01287D5B, 0x02BBA04B, 0x4B52564D


def header(magic, number, name, total, count=1):
    """A payload header as the splitter writes it (name: bytes); the count
    only in the counted kind, four zero bytes in the sized kind; the large
    kind with its 32-bit number and count and 64-bit total."""
    if magic == LARGE:
        return struct.pack("<IIB", magic, number, len(name)) + name + b"\0" + struct.pack("<QI", total, count)
    tail = struct.pack("<IB", total, count) if magic == COUNTED else struct.pack("<II", total, 0)
    return struct.pack("<IBB", magic, number, len(name)) + name + b"\0" + tail


def parse_header(data, at):
    """(magic, number, name, total, count, length) of the header at `at`."""
    magic, = struct.unpack_from("<I", data, at)
    if magic == LARGE:
        number, length = struct.unpack_from("<IB", data, at + 4)
        name = data[at + 9:at + 9 + length]
        assert data[at + 9 + length] == 0, "name not terminated"
        total, count = struct.unpack_from("<QI", data, at + 10 + length)
        return magic, number, name.decode("latin-1"), total, count, length + 22
    magic, number, length = struct.unpack_from("<IBB", data, at)
    name = data[at + 6:at + 6 + length]
    assert data[at + 6 + length] == 0, "name not terminated"
    total, = struct.unpack_from("<I", data, at + 7 + length)
    if magic == COUNTED:
        count = data[at + 11 + length]
        size = length + 12
    else:
        assert magic == SIZED, hex(magic)
        count = 0
        size = length + 15
    return magic, number, name.decode("latin-1"), total, count, size


def checksum_field(data):
    """Offset of the optional header's CheckSum field."""
    return struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64


def pe_checksum(data, field):
    """The image checksum as Windows computes it, the field itself taken as zero."""
    total = 0
    padded = data + b"\0" if len(data) % 2 else data
    for i in range(0, len(padded), 2):
        if field <= i < field + 4:
            continue
        total += padded[i] | padded[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def resources(data, what="the image"):
    """{(type, name, language): bytes} of every resource of a PE image; names
    and types are numbers or upper-case strings, as the directory holds them."""
    u16 = lambda o: struct.unpack_from("<H", data, o)[0]
    u32 = lambda o: struct.unpack_from("<I", data, o)[0]
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s is not a PE file" % what)
    opt = pe + 24
    ddir = opt + (96 if u16(opt) == 0x10B else 112)
    sections = [struct.unpack_from("<IIII", data, opt + u16(pe + 20) + i * 40 + 8) for i in range(u16(pe + 6))]

    def offset(rva):
        for vsize, vaddr, rawsize, rawptr in sections:
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rva - vaddr + rawptr
        raise ValueError("RVA %#x is in no section of %s" % (rva, what))

    root = offset(u32(ddir + 2 * 8))

    def entries(d):
        for i in range(u16(d + 12) + u16(d + 14)):
            name, target = struct.unpack_from("<II", data, d + 16 + 8 * i)
            if name & 0x80000000:
                o = root + (name & 0x7FFFFFFF)
                name = data[o + 2:o + 2 + 2 * u16(o)].decode("utf-16-le")
            yield name, target & 0x7FFFFFFF

    out = {}
    for t, td in entries(root):
        for n, nd in entries(root + td):
            for lang, leaf in entries(root + nd):
                rva, size = struct.unpack_from("<II", data, root + leaf)
                out[(t, n, lang)] = data[offset(rva):offset(rva) + size]
    return out
