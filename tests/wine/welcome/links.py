"""The maker's two links, end to end: a click on the e-mail link hands
"mailto:" + the address to the desktop's mail opener, a click on the web link
hands the web address to the desktop's opener (Wine's winebrowser runs
xdg-email and xdg-open from PATH; stand-ins record what they are given). A
double-click opens once. The dialog stays open throughout.

The cursor is read where it ends up, as the X server's cursor image: the
program's own hand (cursor group 1) over every part of both links, the arrow
everywhere else in the dialog, the strip included."""
import os
import shutil
import sys
import time

import checks
import driver
import ids
import pe
import texts
import welcomelib as wl
import winetest

STAND_IN = """#!/bin/sh
printf '%%s\\n' "%s $*" >> "%s"
"""


def opened(log):
    try:
        return open(log, encoding="utf-8").read().splitlines()
    except FileNotFoundError:
        return []


def wait_opened(log, count, timeout=180):
    # The first opening starts Wine's winebrowser and what it needs: slow on a
    # busy machine (over 60 s was seen while the 32-bit ground's tests ran
    # beside this one). A late opening still counts for its own click.
    end = time.time() + timeout
    while time.time() < end and len(opened(log)) < count:
        time.sleep(0.2)
    time.sleep(1.5)  # a second opening, if any, has time to show up
    return opened(log)


def settled_cursor(display, wanted, move, timeout=10.0):
    """The X cursor once it shows what is wanted, or as it stands after
    timeout s: Wine sets the X cursor a moment after the pointer has moved,
    several seconds later on a busy machine (one point of nine was seen still
    showing the old shape after 3 s). The pointer is moved there again
    halfway, in case the first motion reached the program before it was
    ready for it."""
    move()
    start = time.time()
    moved_again = False
    shape = wl.x_cursor_opaque(display)
    while not wanted(shape) and time.time() < start + timeout:
        time.sleep(0.05)
        if not moved_again and time.time() > start + timeout / 2:
            move()
            moved_again = True
        shape = wl.x_cursor_opaque(display)
    return shape


def inside_points(rect):
    """Corners (one pixel in), edge middles and centre of a window rect."""
    l, t, r, b = rect
    xs, ys = (l, (l + r) // 2, r - 1), (t, (t + b) // 2, b - 1)
    return [(x, y) for x in xs for y in ys]


def main():
    check = checks.Checks()
    email, web = texts.maker_addresses()
    stub = winetest.stub()
    size, hotspot, hand = pe.cursor_mask(stub)
    print("cursor group 1: %r, hotspot %r, %d opaque pixels" % (size, hotspot, len(hand)))

    work = os.path.join(os.getcwd(), "links-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "bin"))
    log = os.path.join(work, "opened.log")
    for name in ("xdg-open", "xdg-email"):
        path = os.path.join(work, "bin", name)
        with open(path, "w") as f:
            f.write(STAND_IN % (name, log))
        os.chmod(path, 0o755)
    env = {"PATH": os.path.join(work, "bin") + os.pathsep + os.environ.get("PATH", "")}

    # Wine's winebrowser and what it loads (DDE, COM) start slowly the first
    # time on a busy machine, and a first request then may be dropped by Wine
    # before it reaches the opener. Start it once beforehand, on its own log,
    # so the clicks below meet it warm; they are still counted one by one.
    prime_log = os.path.join(work, "prime.log")
    prime_bin = os.path.join(work, "prime-bin")
    os.makedirs(prime_bin)
    for name in ("xdg-open", "xdg-email"):
        path = os.path.join(prime_bin, name)
        with open(path, "w") as f:
            f.write(STAND_IN % (name, prime_log))
        os.chmod(path, 0o755)
    prime_env = {"PATH": prime_bin + os.pathsep + os.environ.get("PATH", "")}
    with winetest.start("winebrowser", ["http://localhost/"], extra_env=prime_env) as primer:
        primer.wait(120)
    print("winebrowser warmed up: %r" % wait_opened(prime_log, 1, timeout=120))

    winetest.clear_language_value()
    with winetest.Automation() as auto, \
            winetest.start(stub, locale=texts.LOCALES["en"], extra_env=env) as program:
        dialog = driver.find_welcome(auto)
        by_id = wl.controls(auto, dialog)
        display = winetest.display()

        # Cursor: the hand over every part of both links...
        for link in (ids.IDC_WELCOME_EMAIL, ids.IDC_WELCOME_WEB):
            points = inside_points(by_id[link]["rect"])
            shapes = [settled_cursor(display, lambda shape: shape == hand,
                                     lambda: auto.cursor_at(x, y)) == hand for x, y in points]
            check(all(shapes), "hand over all of link %d (%d of %d points; not at %r)"
                  % (link, sum(shapes), len(shapes), [p for p, ok in zip(points, shapes) if not ok]))
        # ...and the arrow elsewhere: just beside the links, over the labels,
        # the title, the icon, the strip, the buttons and the bare dialog.
        ox, oy = wl.client_origin(dialog)
        l, t, r, b = by_id[ids.IDC_WELCOME_EMAIL]["rect"]
        elsewhere = [(l - 2, (t + b) // 2), (r + 1, (t + b) // 2), ((l + r) // 2, t - 2),
                     (ox + 3, oy + 3), (ox + 25, oy + 120)]
        elsewhere += [winetest.center(c) for c in by_id[-1]]
        elsewhere += [winetest.center(by_id[i]) for i in (ids.IDOK, ids.IDCANCEL, ids.IDC_WELCOME_ICON,
                                                      ids.IDC_WELCOME_TITLE, ids.IDC_WELCOME_STRIP)]
        # Each point is reached from the e-mail link, so that the cursor shows
        # the hand before it: a point that wrongly kept the hand would then
        # fail rather than be read while the cursor still showed the last arrow.
        link_x, link_y = winetest.center(by_id[ids.IDC_WELCOME_EMAIL])
        arrows = []
        for x, y in elsewhere:
            check(settled_cursor(display, lambda shape: shape == hand, lambda: auto.cursor_at(link_x, link_y)) == hand,
                  "the hand over link %d before (%d, %d)" % (ids.IDC_WELCOME_EMAIL, x, y))
            shape = settled_cursor(display, lambda shape: shape != hand, lambda: auto.cursor_at(x, y))
            arrows.append(shape)
            check(shape != hand, "no hand at (%d, %d)" % (x, y))
        check(all(s == arrows[0] for s in arrows) and len(arrows[0]) > 20,
              "one and the same cursor (the arrow) at the %d other points" % len(arrows))

        # Clicks: one opening each, handed to the right opener.
        cases = [(ids.IDC_WELCOME_EMAIL, "xdg-email mailto:" + email, ["xdg-email mailto:" + email]),
                 # winebrowser hands the opener the URL in canonical form.
                 (ids.IDC_WELCOME_WEB, "xdg-open " + web, ["xdg-open " + web, "xdg-open " + web + "/"])]
        count = 0
        for link, label, accepted in cases:
            x, y = winetest.center(by_id[link])
            auto.click_at(x, y)
            count += 1
            lines = wait_opened(log, count)
            check(len(lines) == count and lines[-1] in accepted,
                  "a click on %d opens %r once: %r" % (link, label, lines))
            auto.mouse(x + 200, y + 200)  # no double-click with the next click
            time.sleep(0.6)
            auto.click_at(x, y)
            auto.click_at(x, y)
            count += 1
            lines = wait_opened(log, count)
            check(len(lines) == count and lines[-1] in accepted,
                  "a double-click on %d opens it once: %r" % (link, lines[-2:]))
            auto.mouse(x + 200, y + 200)
            time.sleep(0.6)
            info = auto.info(dialog["hwnd"])
            check(info["visible"] and program.running(), "the dialog stays open after link %d" % link)

        time.sleep(3)
        lines = opened(log)
        check(len(lines) == count,
              "%d openings in all for %d clicks and double-clicks: %r" % (len(lines), count, lines))
        winetest.screenshot("welcome_links")
        auto.click(by_id[ids.IDCANCEL]["hwnd"])
        auto.gone(dialog["hwnd"], timeout=10)
        code = program.wait(15)
        check(code == 0, "Quit: exit code %d" % code)
    return check.done("links: all as expected")


if __name__ == "__main__":
    sys.exit(main())
