"""The string table, read back with LoadStringA in code page 1252: every
offset of every language is there, word for word, fits its caller's buffer
whole, carries the right conversions and single line feeds, and every
resource of the stub carries the neutral language."""
import re
import sys

import probe
import texts
import winetest

CONVERSION = re.compile(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z%]")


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
    langs = list(probe.resources(winetest.stub()))
    check(langs and all(lang == 0 for _, _, lang in langs),
          "resources with a language other than neutral: %r" % [l for l in langs if l[2] != 0])

    for f in failures:
        print("FAIL", f)
    print("%d checks failed" % len(failures) if failures else "string table: all texts as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
