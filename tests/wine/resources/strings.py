"""The string table, read back with LoadStringA in code page 1252: every
offset of every language is there, word for word, fits its caller's buffer
whole, carries the right conversions and single line feeds, and every
resource of the stub carries the neutral language."""
import re
import struct
import sys

import probe
import texts
import winetest

CONVERSION = re.compile(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z%]")


def resource_languages(exe):
    """(type, name, language) of every resource leaf of a PE file."""
    data = open(exe, "rb").read()
    u16 = lambda o: struct.unpack_from("<H", data, o)[0]
    u32 = lambda o: struct.unpack_from("<I", data, o)[0]
    pe = u32(0x3C)
    opt = pe + 24
    ddir = opt + (96 if u16(opt) == 0x10B else 112)
    sections = [struct.unpack_from("<IIII", data, opt + u16(pe + 20) + i * 40 + 8) for i in range(u16(pe + 6))]
    rva = u32(ddir + 16)
    root = next(rva - va + raw for vs, va, rs, raw in sections if va <= rva < va + max(vs, rs))

    def entries(d):
        for i in range(u16(d + 12) + u16(d + 14)):
            name, target = struct.unpack_from("<II", data, d + 16 + 8 * i)
            if name & 0x80000000:
                o = root + (name & 0x7FFFFFFF)
                name = data[o + 2:o + 2 + 2 * u16(o)].decode("utf-16-le")
            yield name, target

    out = []
    for t, td in entries(root):
        for n, nd in entries(root + (td & 0x7FFFFFFF)):
            for lang, _ in entries(root + (nd & 0x7FFFFFFF)):
                out.append((t, n, lang))
    return out


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    got = probe.run(sys.argv[1], "strings")
    assert got["acp"] == 1252, "the probe runs in code page %d, not 1252" % got["acp"]
    by_id = {s["id"]: s for s in got["strings"]}
    for base, language in texts.BASES.items():
        for offset in texts.STRINGS:
            s = by_id[base + offset]
            where = "%s offset %d (id %d)" % (language, offset, base + offset)
            full, sized = probe.text(s["full"]), probe.text(s["sized"])
            want = texts.string(base, offset)
            check(full == want, "%s: %r, expected %r" % (where, full, want))
            check(full != "", "%s is empty" % where)
            # Whole in the caller's buffer, with room for the terminator.
            check(sized == full and s["terminated"] and len(full) <= s["buffer"] - 1,
                  "%s: %d characters do not fit its %d-character buffer (got %r)" % (
                      where, len(full), s["buffer"], sized))
            check("\r" not in full, "%s holds a carriage return" % where)
            conversions = CONVERSION.findall(full)
            if offset in texts.FORMATS:
                check(conversions == ["%s"], "%s: conversions %r, expected one %%s" % (where, conversions))
            else:
                check(conversions == [], "%s: unexpected conversions %r" % (where, conversions))
        # The open-file filter: three description/pattern pairs after the '|' replacement.
        flt = probe.text(by_id[base + 18]["full"]).replace("|", "\0")
        check(flt.endswith("\0"), "%s filter does not end in '|'" % language)
        parts = flt.split("\0")[:-1]
        check(len(parts) == 6 and all(parts), "%s filter: %r" % (language, parts))
        check(parts[1::2] == ["*.vrk", "*.tpz;*.spl", "*.*"], "%s filter patterns: %r" % (language, parts[1::2]))

    # The accented letters arrive as their code page 1252 bytes.
    accents = {0: (9, b"\xe9"), 200: (4, b"\xe4")}
    for base, (offset, byte) in accents.items():
        check(byte in bytes.fromhex(by_id[base + offset]["full"]), "id %d lacks byte %r" % (base + offset, byte))
    check(b"\xdf" in bytes.fromhex(by_id[220]["full"]) and b"\xf6" in bytes.fromhex(by_id[216]["full"]),
          "German ß/ö do not arrive as 0xDF/0xF6")

    # Every resource carries the neutral language: the id alone picks the language.
    langs = resource_languages(winetest.stub())
    check(langs and all(lang == 0 for _, _, lang in langs),
          "resources with a language other than neutral: %r" % [l for l in langs if l[2] != 0])

    for f in failures:
        print("FAIL", f)
    print("%d checks failed" % len(failures) if failures else "string table: all texts as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
