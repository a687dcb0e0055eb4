"""The bitmap strip on an 8-bit palette screen.

The test runs its own Xvfb at depth 8 and shows the stub there on a Wine
desktop of its own (explorer /desktop), the same size as the harness's. The
dialog is centred, so it stands where it stands on the 24-bit screen, whose
run gives the strip's place first.

On 8 bits per pixel the strip must take the palette path: Wine's palette
trace shows a logical palette of 32 entries, the picture's ramp in red,
green, blue order, realised on the strip's paint DC, the DC's earlier palette
put back and the new palette deleted, once per paint.

Wine 8 does not carry realised palette colours through to an 8-bit X screen
(it shows them as the nearest of a few fixed colours), so the screenshot
cannot show the exact ramp there (the 24-bit test checks it pixel for pixel).
What it can show is checked: the picture is drawn whole at its place, each of
its colours appearing as one screen colour, white as white. Escape, typed
through the X server, ends the program."""
import collections
import os
import re
import signal
import subprocess
import sys
import time

import checks
import driver
import ids
import pe
import texts
import welcomelib as wl
import winetest

SCREEN = "1024x768"


def start_xvfb(depth, log):
    """Our own Xvfb on a free display; returns (display, Popen)."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%sx%d" % (SCREEN, depth),
                             "-nolisten", "tcp", "-noreset"], pass_fds=(w,), stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, start_new_session=True)
    os.close(w)
    number = b""
    end = time.time() + 15
    while time.time() < end and not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip().isdigit():
        stop(proc)
        raise RuntimeError("Xvfb at depth %d did not start" % depth)
    return ":" + number.strip().decode(), proc


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


def places_on_24_bit_screen():
    """Screen rectangles of the strip and the icon, from the harness's screen."""
    winetest.clear_language_value()
    with winetest.Automation() as auto, winetest.start(winetest.stub(), locale=texts.LOCALES["en"]) as program:
        dialog = driver.find_welcome(auto)
        by_id = wl.controls(auto, dialog)
        places = by_id[ids.IDC_WELCOME_STRIP]["rect"], by_id[ids.IDC_WELCOME_ICON]["rect"], dialog["client"]
        auto.key(dialog["hwnd"], driver.VK_ESCAPE)
        assert program.wait(15) == 0
    return places


PALETTE_CREATED = re.compile(r"^([0-9a-f]+):trace:palette:NtGdiCreatePaletteInternal entries=32$")
RETURNING = re.compile(r"^([0-9a-f]+):trace:palette:NtGdiCreatePaletteInternal +returning (0x[0-9a-f]+)$")
SELECT = re.compile(r"^([0-9a-f]+):trace:palette:NtUserSelectPalette (0x[0-9a-f]+) (0x[0-9a-f]+)$")
REALIZED = re.compile(r"^([0-9a-f]+):trace:palette:X11DRV_RealizePalette entry (\d+) "
                      r"RGB\(([0-9a-f]+),([0-9a-f]+),([0-9a-f]+)\)")
DELETED = re.compile(r"^([0-9a-f]+):trace:palette:PALETTE_UnrealizeObject unrealizing palette (0x[0-9a-f]+)$")


def palette_paints(lines):
    """The strip's paints as Wine's palette trace tells them: for each
    32-entry palette, the DC it went into, the palette that DC held before
    and got back, the colours realised and whether the palette was deleted."""
    paints, current = [], None
    for i, line in enumerate(lines):
        m = PALETTE_CREATED.match(line)
        if m:
            tid = m.group(1)
            r = next((RETURNING.match(x) for x in lines[i + 1:i + 4] if RETURNING.match(x)), None)
            current = dict(tid=tid, palette=r.group(2) if r else None, dc=None, before=None, back=None,
                           colours={}, deleted=False)
            paints.append(current)
            continue
        if current is None or not line.startswith(current["tid"] + ":"):
            continue
        m = SELECT.match(line)
        if m and m.group(3) == current["palette"] and current["dc"] is None:
            current["dc"] = m.group(2)
        elif m and current["dc"] == m.group(2) and current["back"] is None:
            current["back"] = m.group(3)
        m = REALIZED.match(line)
        if m and current["back"] is None:
            current["colours"][int(m.group(2))] = tuple(int(g, 16) for g in m.group(3, 4, 5))
        m = DELETED.match(line)
        if m and m.group(2) == current["palette"]:
            current["deleted"] = True
    return paints


def stock_palette(lines, ours):
    """The palette every DC starts with: the one all other selections name."""
    counts = collections.Counter(m.group(3) for m in map(SELECT.match, lines) if m and m.group(3) not in ours)
    return counts.most_common(1)[0][0] if counts else None


def main():
    check = checks.Checks()
    stub = winetest.stub()
    _, _, strip_rows, table = pe.dib_pixels(pe.resource(stub, pe.RT_BITMAP, "Bitmap32"))
    (sl, st, sr, sb), _, client = places_on_24_bit_screen()
    visible = min(sb - st, client[1] - wl.STRIP_RECT[1])

    log = open(os.path.join(winetest.artifacts_dir(), "welcome_strip_depth8.xvfb.log"), "ab")
    display, xvfb = start_xvfb(8, log)
    desktop, shot, log_start = None, None, 0
    try:
        depth = subprocess.run(["xdpyinfo", "-display", display], capture_output=True, text=True).stdout
        check("depth of root window:    8 planes" in depth and "PseudoColor" in depth,
              "display %s is an 8-bit palette screen" % display)
        env = {"DISPLAY": display, "WINEDEBUG": "+palette"}
        log_path = os.path.join(winetest.artifacts_dir(), "%s.explorer.log" % winetest.test_name())
        log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0  # the log is appended to
        desktop = winetest.start("explorer", ["/desktop=welcome8,%s" % SCREEN, winetest.to_windows(stub)],
                                 locale=texts.LOCALES["en"], extra_env=env)
        # Wait until the strip is painted at its place: white where the
        # picture is white.
        white = [(x, y) for y, row in enumerate(strip_rows[:visible]) for x, c in enumerate(row)
                 if c == (255, 255, 255)]
        img, end = None, time.time() + 40
        while time.time() < end:
            time.sleep(1)
            shot = winetest.screenshot("welcome_strip_depth8", display)
            img = winetest.Image(shot)
            if all(img.pixel(sl + x, st + y) == (255, 255, 255) for x, y in white[::25]):
                break
        seen = {}
        for y, row in enumerate(strip_rows[:visible]):
            for x, want in enumerate(row):
                seen.setdefault(want, set()).add(img.pixel(sl + x, st + y))
        mixed = {k: v for k, v in seen.items() if len(v) != 1}
        shown = set().union(*seen.values())
        check(not mixed and len(shown) >= 3,
              "the whole picture at its place: each of its %d colours shows as one screen colour (%d in all)%s"
              % (len(seen), len(shown), "" if not mixed else "; mixed: %r" % list(mixed.items())[:2]))
        check(seen.get((255, 255, 255)) == {(255, 255, 255)}, "white shows as white")
        # Escape, typed at the X server: the dialog has the focus.
        subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ, DISPLAY=display), check=False)
    finally:
        if desktop is not None:
            try:
                desktop.wait(20)
            except winetest.HarnessError:
                check(False, "the 8-bit desktop ended after Escape")
            desktop.kill()
        stop(xvfb)
        log.close()

    with open(desktop.log_path, "rb") as f:
        f.seek(log_start)
        lines = f.read().decode("utf-8", "replace").splitlines()
    paints = palette_paints(lines)
    ramp = {i: table[i] for i in range(32)}
    stock = stock_palette(lines, {p["palette"] for p in paints})
    check(len(paints) >= 1, "the strip painted through a 32-entry palette %d times" % len(paints))
    for n, paint in enumerate(paints):
        check(paint["colours"] == ramp, "paint %d realised the picture's first 32 colours in RGB order%s"
              % (n, "" if paint["colours"] == ramp else ": %r" % sorted(paint["colours"].items())[:3]))
        check(paint["dc"] is not None and paint["back"] == stock,
              "paint %d put the DC's earlier palette back (%s, the stock palette %s)" % (n, paint["back"], stock))
        check(paint["deleted"], "paint %d deleted its palette %s" % (n, paint["palette"]))
    print("screenshot", shot)
    return check.done("strip on 8 bits: all as expected")


if __name__ == "__main__":
    sys.exit(main())
