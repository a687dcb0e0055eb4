"""WM_PALETTECHANGED reaching the welcome dialog is passed on to the strip,
with the same wParam and lParam, unless the strip itself caused the change.
Wine's message spy (WINEDEBUG=+message) shows what the strip receives."""
import os
import re
import sys

import checks
import driver
import ids
import texts
import welcomelib as wl
import winetest

WM_PALETTECHANGED = 0x311


def main():
    check = checks.Checks()
    winetest.clear_language_value()
    log_path = os.path.join(winetest.artifacts_dir(), "%s.mendrel-stub.exe.log" % winetest.test_name())
    log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0  # the log is appended to
    with winetest.Automation() as auto, \
            winetest.start(winetest.stub(), locale=texts.LOCALES["en"], extra_env={"WINEDEBUG": "+message"}) as program:
        dialog = driver.find_welcome(auto)
        by_id = wl.controls(auto, dialog)
        strip, other = by_id[ids.IDC_WELCOME_STRIP]["hwnd"], by_id[ids.IDOK]["hwnd"]
        # Sent, so each has been handled when the call returns.
        auto.send(dialog["hwnd"], WM_PALETTECHANGED, other, 0x1234)  # another window's palette
        auto.send(dialog["hwnd"], WM_PALETTECHANGED, strip, 0x5678)  # the strip's own
        auto.key(dialog["hwnd"], driver.VK_ESCAPE)
        code = program.wait(15)
    check(code == 0, "exit code %d" % code)
    with open(log_path, "rb") as f:
        f.seek(log_start)
        lines = f.read().decode("utf-8", "replace").splitlines()
    received = re.compile(r"spy_enter_message \(0x0*%x\) .*\[0311\] WM_PALETTECHANGED sent from self "
                          r"wp=([0-9a-f]+) lp=([0-9a-f]+)" % strip)
    got = [(int(m.group(1), 16), int(m.group(2), 16)) for m in map(received.search, lines) if m]
    check(got == [(other, 0x1234)],
          "the strip got the change caused by another window, with its wParam and lParam, and not its own: %r"
          % [(hex(w), hex(l)) for w, l in got])
    return check.done("palette change: as expected")


if __name__ == "__main__":
    sys.exit(main())
