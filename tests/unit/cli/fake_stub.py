"""A minimal PE32 image with an RCDATA "EXECSIZE" resource holding its own
length, standing in for the joining stub in the tool's tests."""
import struct


def make_stub(total_size=0x600, execsize=None):
    assert total_size >= 0x400
    f = bytearray(total_size)
    def put16(o, v): struct.pack_into('<H', f, o, v)
    def put32(o, v): struct.pack_into('<I', f, o, v)
    f[0:2] = b'MZ'
    put32(0x3C, 0x40)
    put32(0x40, 0x00004550)
    put16(0x46, 1)                      # one section
    put16(0x54, 224)                    # PE32 optional header
    opt = 0x58
    put16(opt, 0x10B)
    dirs = opt + 96
    put32(dirs - 4, 16)
    put32(dirs + 16, 0x1000)            # resource directory RVA and size
    put32(dirs + 20, 0x100)
    sec = opt + 224
    f[sec:sec + 5] = b'.rsrc'
    put32(sec + 8, 0x200); put32(sec + 12, 0x1000); put32(sec + 16, 0x200); put32(sec + 20, 0x200)
    base = 0x200
    put16(base + 14, 1); put32(base + 16, 10); put32(base + 20, 0x80000000 | 0x18)
    put16(base + 0x18 + 12, 1); put32(base + 0x18 + 16, 0x80000000 | 0x60); put32(base + 0x18 + 20, 0x80000000 | 0x30)
    put16(base + 0x30 + 14, 1); put32(base + 0x30 + 16, 0); put32(base + 0x30 + 20, 0x48)
    put32(base + 0x48, 0x1000 + 0x80); put32(base + 0x4C, 4)
    name = 'EXECSIZE'
    put16(base + 0x60, len(name))
    for i, c in enumerate(name):
        put16(base + 0x62 + 2 * i, ord(c))
    put32(base + 0x80, total_size if execsize is None else execsize)
    for i in range(0x400, total_size):   # recognisable filler
        f[i] = (i * 7) & 0xFF
    return bytes(f)
