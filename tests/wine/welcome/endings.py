"""The ways out of the welcome dialog.

Quit, Escape and a close request end the program with exit code 0, and no
file beside the self-joining file is read, written or created (the files'
contents, sizes and times, access times included, are compared before and
after).

OK hides the welcome dialog and runs the join in its place; the program ends
after the join with exit code 0 and never shows the welcome dialog again. Two
OK commands queued at once still make one join only, and Enter starts the
join as OK does."""
import os
import shutil
import sys
import time

import checks
import driver
import files
import ids
import texts
import welcomelib as wl
import winetest

DAY = 86400 * 10**9


def make_folder(name):
    """A self-joining file's folder on C: with a piece and another file beside it."""
    folder = os.path.join(winetest.drive_c(), "welcome-endings", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    exe = os.path.join(folder, "holiday.avi.exe")
    shutil.copyfile(winetest.stub(), exe)
    with open(os.path.join(folder, "holiday.avi.2.vrk"), "wb") as f:
        f.write(os.urandom(5000))
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("left alone\n")
    # Access times well behind the modification times: any read moves them
    # forward (relatime).
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        st = os.stat(path)
        os.utime(path, ns=(st.st_mtime_ns - 2 * DAY, st.st_mtime_ns))
    return folder, exe


def leave(kind, auto, dialog, by_id):
    if kind == "Quit":
        auto.click(by_id[ids.IDCANCEL]["hwnd"])
    elif kind == "Escape":
        auto.key(dialog["hwnd"], driver.VK_ESCAPE)
    elif kind == "close request":
        auto.close_window(dialog["hwnd"])


def run_leave(auto, kind, check):
    folder, exe = make_folder(kind.replace(" ", "-"))
    before = files.snapshot(folder, times=True, unread={exe})
    with winetest.start(exe, locale=texts.LOCALES["en"], cwd=folder) as program:
        dialog = driver.find_welcome(auto, os.path.basename(exe))
        leave(kind, auto, dialog, wl.controls(auto, dialog))
        auto.gone(dialog["hwnd"], timeout=10)
        code = program.wait(15)
    check(code == 0, "%s: exit code %d" % (kind, code))
    after = files.snapshot(folder, times=True, unread={exe})
    changed = [os.path.basename(p) for p in files.differences(before, after)]
    check(not changed, "%s: no file read, written or created (changed: %r)" % (kind, changed))


def other_windows(auto, pid, welcome):
    return [w for w in auto.windows(pid) if w["hwnd"] != welcome]




def run_ok(auto, label, presses, check, enter=False):
    """Presses OK (as queued commands, or as the Enter key) and answers what
    the join shows until the program ends. Returns the joining dialogs seen."""
    folder, exe = make_folder("ok")
    with winetest.start(exe, locale=texts.LOCALES["en"], cwd=folder) as program:
        dialog = driver.find_welcome(auto, os.path.basename(exe))
        welcome, pid = dialog["hwnd"], dialog["pid"]
        for _ in range(presses):
            if enter:
                auto.key(welcome, driver.VK_RETURN)  # the default button
            else:
                auto.command(welcome, ids.IDOK)
        joins, answered, welcome_seen, started, shot = set(), set(), False, False, None
        end = time.time() + 60
        while program.running() and time.time() < end:
            try:
                others = other_windows(auto, pid, welcome)
                started = started or any(w["visible"] for w in others)
                # Once the join shows anything, the welcome dialog stays hidden.
                if started and auto.info(welcome)["visible"]:
                    welcome_seen = True
            except winetest.AutomationError:
                break  # the welcome dialog is gone: the program is ending
            # Every window is read before any is answered: an answer ends the
            # join, and the joining dialog starts going while later ones are read.
            read = [(w, auto.children_if_alive(w["hwnd"])) for w in others]
            for w, children in read:
                if children is None:
                    continue  # closed meanwhile
                # Counted whether shown or not: the worker starts from the
                # dialog's WM_INITDIALOG, before the dialog shows, so its
                # first message can come first.
                if driver.kind_of(w, children) == "joining":
                    joins.add(w["hwnd"])
                    continue
                if not w["visible"] or w["hwnd"] in answered:
                    continue
                # A message of the join (here: the stub carries no pieces): answer it.
                if shot is None:
                    shot = winetest.screenshot("welcome_ok_%s" % label)
                buttons = {c["id"]: c for c in children if c["class"] == "Button"}
                target = buttons.get(ids.IDOK) or buttons.get(ids.IDCANCEL) or next(iter(buttons.values()), None)
                if target:
                    auto.click(target["hwnd"])
                    answered.add(w["hwnd"])
            time.sleep(0.2)
        code = program.wait(15)
    check(code == 0, "OK %s: exit code %d" % (label, code))
    check(len(joins) == 1, "OK %s: one joining dialog ran (%d seen, %d messages answered)"
          % (label, len(joins), len(answered)))
    check(not welcome_seen, "OK %s: the welcome dialog was hidden while the join ran and never came back" % label)
    return joins, answered


def main():
    check = checks.Checks()
    winetest.clear_language_value()
    with winetest.Automation() as auto:
        for kind in ("Quit", "Escape", "close request"):
            run_leave(auto, kind, check)
        joins_once, answered_once = run_ok(auto, "once", 1, check)
        joins_twice, answered_twice = run_ok(auto, "twice", 2, check)
        run_ok(auto, "enter", 1, check, enter=True)
        check(len(joins_twice) == 1 and len(answered_twice) == len(answered_once),
              "two queued OKs make one join: %d joining dialogs, %d messages (one OK: %d, %d)"
              % (len(joins_twice), len(answered_twice), len(joins_once), len(answered_once)))
    return check.done("ways out: all as expected")


if __name__ == "__main__":
    sys.exit(main())
