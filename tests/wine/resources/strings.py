"""The string table, read back with LoadStringA in code page 1252: every
offset of every language is there, word for word, fits its caller's buffer
whole, carries the right conversions and single line feeds, and every
resource of the stub carries the neutral language."""
import re
import sys

import checks
import ids
import pe
import probe
import texts
import winetest

CONVERSION = re.compile(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z%]")


def main():
    check = checks.Checks()
    got = probe.run(sys.argv[1], "strings")
    assert got["acp"] == 1252, "the probe runs in code page %d, not 1252" % got["acp"]
    by_id = {s["id"]: s for s in got["strings"]}
    for lang, base in texts.BASES.items():
        language = texts.NAMES[lang]
        for offset in texts.STRINGS:
            s = by_id[base + offset]
            where = "%s offset %d (id %d)" % (language, offset, base + offset)
            full, sized = probe.text(s["full"]), probe.text(s["sized"])
            want = texts.string(lang, offset)
            check(full == want, "%s: %r, expected %r" % (where, full, want))
            check(full != "", "%s is not empty" % where)
            # Whole in the caller's buffer, with room for the terminator.
            check(sized == full and s["terminated"] and len(full) <= s["buffer"] - 1,
                  "%s: %d characters fit its %d-character buffer whole (got %r)" % (
                      where, len(full), s["buffer"], sized))
            check("\r" not in full, "%s holds no carriage return" % where)
            conversions = CONVERSION.findall(full)
            if offset in texts.FORMATS:
                check(conversions == ["%s"], "%s: conversions %r, expected one %%s" % (where, conversions))
            elif offset in texts.NUMBER_FORMATS:
                check(conversions == ["%d"], "%s: conversions %r, expected one %%d" % (where, conversions))
                # Shown in the prompt's message static in place of its own text: it must fit there too.
                fit = s.get("prompt_fit")
                check(fit is not None and fit["need"][0] <= fit["room"][0] and fit["need"][1] <= fit["room"][1],
                      "%s: with piece 1000000 it does not fit the prompt's message: %r" % (where, fit))
            else:
                check(conversions == [], "%s: conversions %r, expected none" % (where, conversions))
        # The open-file filter: three description/pattern pairs after the '|' replacement.
        flt = probe.text(by_id[base + ids.STR_PIECE_FILTER]["full"]).replace("|", "\0")
        check(flt.endswith("\0"), "%s filter ends in '|'" % language)
        parts = flt.split("\0")[:-1]
        check(len(parts) == 6 and all(parts), "%s filter: %r" % (language, parts))
        check(parts[1::2] == ["*.vrk", "*.tpz;*.spl", "*.*"], "%s filter patterns: %r" % (language, parts[1::2]))

    # The accented letters arrive as their code page 1252 bytes.
    accents = {ids.LANGUAGE_FRENCH: (ids.STR_WRITE_FAILED, b"\xe9"),
               ids.LANGUAGE_GERMAN: (ids.STR_BROWSE_TITLE, b"\xe4")}
    for base, (offset, byte) in accents.items():
        check(byte in bytes.fromhex(by_id[base + offset]["full"]), "id %d holds byte %r" % (base + offset, byte))
    german = lambda offset: bytes.fromhex(by_id[ids.LANGUAGE_GERMAN + offset]["full"])
    check(b"\xdf" in german(ids.STR_WRONG_SIZE) and b"\xf6" in german(ids.STR_SELF_OPEN_FAILED),
          "German ß/ö arrive as 0xDF/0xF6")

    # Every resource carries the neutral language: the id alone picks the language.
    langs = list(pe.resources(winetest.stub()))
    check(langs and all(lang == 0 for _, _, lang in langs),
          "every resource has the neutral language: %r" % [l for l in langs if l[2] != 0])
    return check.done("string table: all texts as expected")


if __name__ == "__main__":
    sys.exit(main())
