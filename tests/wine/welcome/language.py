"""Language choice at start-up: the splitting tool's "Language" value under
HKCU\\SOFTWARE\\Tavrel Software\\Quendle wins when it can be read as a number
of at most four bytes; otherwise the user's locale decides (French, German,
anything else English). A value with no welcome dialog behind it (50) ends
the program at once, showing nothing, with exit code 0.

Every (value, locale) pair runs the stub and reads the language off the
welcome dialog's buttons."""
import sys
import time

import checks
import driver
import ids
import texts
import welcomelib as wl
import winetest

# (label, registry type or None for no key, data as `reg add` takes it,
#  the language it selects or "locale" or None for no dialog)
VALUES = [
    ("no key", None, None, "locale"),
    ("0", "REG_DWORD", "0", "fr"),
    ("100", "REG_DWORD", "100", "en"),
    ("200", "REG_DWORD", "200", "de"),
    # Shorter than four bytes: the bytes read are the low-order ones.
    ("2 bytes c8 00", "REG_BINARY", "c800", "de"),
    # Longer than four bytes cannot be read: the locale decides.
    ("5 bytes c8 00 00 00 00", "REG_BINARY", "c800000000", "locale"),
    ("50", "REG_DWORD", "50", None),
]
LOCALE_LANGUAGE = {"fr": "fr", "de": "de", "it": "en"}


def shown_language(auto, dialog):
    by_id = wl.controls(auto, dialog)
    shown = (by_id[ids.IDOK]["text"], by_id[ids.IDCANCEL]["text"])
    for name in texts.ORDER:
        if shown == texts.welcome(name)[:2]:
            return name, by_id
    raise AssertionError("buttons %r are in no known language" % (shown,))


def run_case(auto, locale):
    """Language of the dialog that appears, or None when the program ends by
    itself without one. The program must end with exit code 0 either way."""
    with winetest.start(winetest.stub(), locale=texts.LOCALES[locale]) as program:
        deadline = time.time() + 25
        while True:
            try:
                dialog = driver.find_welcome(auto, timeout=1)
                break
            except winetest.AutomationError:
                if not program.running():
                    code = program.wait(1)
                    assert code == 0, "exit code %d without a dialog" % code
                    return None
                if time.time() > deadline:
                    raise
        assert dialog["text"] == texts.CAPTION, dialog
        language, by_id = shown_language(auto, dialog)
        auto.click(by_id[ids.IDCANCEL]["hwnd"])
        auto.gone(dialog["hwnd"], timeout=10)
        code = program.wait(15)
        assert code == 0, "exit code %d after Quit" % code
        return language


def main():
    check = checks.Checks()
    with winetest.Automation() as auto:
        try:
            for label, kind, data, selects in VALUES:
                winetest.set_language_value(kind, data)
                for locale, from_locale in LOCALE_LANGUAGE.items():
                    want = from_locale if selects == "locale" else selects
                    got = run_case(auto, locale)
                    check(got == want, "value %-24s locale %-2s -> %s (want %s)" % (label, locale, got, want))
        finally:
            winetest.clear_language_value()
    return check.done("language choice: all as expected")


if __name__ == "__main__":
    sys.exit(main())
