"""The harness's own promises: the locale reaches Windows programs, the
path helpers agree with what Windows programs see, and the automation
program's commands read and drive the stub's first window correctly."""
import os
import shutil
import sys
import time

import pe
import winetest
from winetest import AutomationError


def expect_error(fn, *args, contains=""):
    try:
        fn(*args)
    except AutomationError as e:
        assert contains in str(e), "error %r lacks %r" % (str(e), contains)
        return
    raise AssertionError("%s%r did not fail" % (fn.__name__, args))


def check_locales():
    for locale, lcid in (("fr_FR.UTF-8", 0x40C), ("de_DE.UTF-8", 0x407), ("en_US.UTF-8", 0x409)):
        with winetest.Automation(locale=locale) as auto:
            got = auto.hello["lcid"]
            assert got == lcid, "%s gives LCID %#x, not %#x" % (locale, got, lcid)


def check_paths(auto):
    c_dir = os.path.join(winetest.drive_c(), "mendrel-paths")
    m_dir = os.path.join(winetest.artifacts_dir(), "mapped-drive")
    for d in (c_dir, m_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    with open(os.path.join(c_dir, "é.bin"), "wb") as f:
        f.write(b"x" * 1234)
    win = winetest.to_windows(os.path.join(c_dir, "é.bin"))
    assert win == "C:\\mendrel-paths\\é.bin", win
    assert winetest.to_unix(win) == os.path.join(c_dir, "é.bin")
    assert auto.file(win) == {"ok": True, "exists": True, "directory": False, "size": 1234}
    assert auto.file("C:\\mendrel-paths\\absent")["exists"] is False

    root = winetest.map_drive("M", m_dir)
    try:
        with open(os.path.join(m_dir, "piece.002"), "wb") as f:
            f.write(b"y" * 77)
        assert root == "M:\\"
        assert winetest.to_windows(os.path.join(m_dir, "piece.002")) == "M:\\piece.002"
        assert auto.file("M:\\piece.002")["size"] == 77
        assert auto.file("M:\\")["directory"] is True
    finally:
        winetest.unmap_drive("M")
    assert auto.file("M:\\piece.002")["exists"] is False
    assert winetest.to_windows("/usr/bin").startswith("Z:\\usr\\bin")


def check_dialog(auto):
    stub = winetest.stub()
    pid = auto.start('"%s"' % winetest.to_windows(stub))
    window = auto.find(pid=pid, timeout=20)
    hwnd = window["hwnd"]
    assert auto.info(hwnd) == window
    template = next(t for t in pe.dialog_templates(stub) if t["caption"] == window["text"])

    # Font: the template's face and size (8 points at 96 dpi = 11 pixels).
    font = auto.font(hwnd)
    assert font["face"] == template["font"]["face"], (font, template["font"])
    assert font["height"] == -11, font
    assert font["weight"] == template["font"]["weight"], (font, template["font"])

    # Text round trip, non-ASCII and a tab included.
    quit_button = auto.item(hwnd, 2)
    before = quit_button["text"]
    for text in ("Réassemblage\tß € Ω", ""):
        auto.set_text(quit_button["hwnd"], text)
        assert auto.text(quit_button["hwnd"]) == text
    auto.set_text(quit_button["hwnd"], before)

    # Cursor over a push button: the system arrow, seen inside the stub.
    cursor = auto.cursor_at(*winetest.center(quit_button))
    assert cursor["window"] == quit_button["hwnd"], cursor
    assert cursor["system"] == "arrow" and cursor["resource"] is None, cursor
    image = auto.image(auto.item(hwnd, 2)["hwnd"])
    assert image["image"] == 0, image

    # Clear errors, promptly, instead of hangs.
    expect_error(auto.info, 123457, contains="no such window")
    expect_error(auto.item, hwnd, 4242, contains="no control 4242")
    expect_error(auto.call, "frobnicate", contains="unknown command")
    expect_error(auto.call, "text", "notanumber", contains="expected a number")
    started = time.time()
    expect_error(auto.find, "no such caption", None, pid, None, 0.3, contains="within 300 ms")
    assert time.time() - started < 3
    expect_error(auto.wait, pid, 0.2, contains="still runs")

    # A real mouse click (SendInput) on Quit ends the program; the full exit
    # code comes back.
    auto.click_at(*winetest.center(quit_button))
    auto.gone(hwnd, 10)
    assert auto.wait(pid, 10) == 0
    expect_error(auto.click, hwnd, contains="no such window")


def main():
    check_locales()
    with winetest.Automation() as auto:
        check_paths(auto)
        check_dialog(auto)
    print("locales, paths and automation commands behave")
    return 0


if __name__ == "__main__":
    sys.exit(main())
