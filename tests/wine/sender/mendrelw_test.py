"""mendrelw.exe through its real window under Wine (the x86_64 build).

  mendrelw_test.py split MENDRELW      a preset and a number of pieces; the
        sets joined by `mendrel join` and by the stub, byte for byte; the
        file from the command line; the note for the recipient
  mendrelw_test.py refusals MENDRELW   a name the code page cannot hold, a
        device name, a destination that cannot be written, a size that is
        no size: a clear message in the window, nothing written
  mendrelw_test.py cancel MENDRELW     Cancel in the middle of a large split,
        and the window closed during one: nothing left
  mendrelw_test.py languages MENDRELW  each language's window, chosen by
        the locale or by the splitter's setting, fits its texts
  mendrelw_test.py sendto MENDRELW     the "Send to" shortcut made and removed
  mendrelw_test.py dialogs MENDRELW    the open-file dialog, the folder
        browser, and "Open folder"
  mendrelw_test.py smoke MENDRELW      the shipped i686 build on the 32-bit
        ground: a split with its own stub, joined by `mendrel join`

The sets carry the x86_64 stub (--stub), which this Wine runs; the smoke
run's carry the built-in i686 stub."""
import os
import shutil
import subprocess
import sys
import time

import checks
import senderlib as s
import sets
import winetest
from journeylib import Journey

EXE = None


def start(auto, args=(), lang="en", locale=None):
    return s.Window(auto, EXE, ["--stub", winetest.to_windows(winetest.stub())] + list(args), lang, locale)


def join_natively(self_path, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    subprocess.run([sets.tool(), "join", self_path, "-o", out_dir + "/", "-q"], check=True, stdin=subprocess.DEVNULL)


def case_split(auto):
    check = checks.Checks()
    for how, name, size, pieces in (("preset", "report.doc", 3_500_000, 3), ("count", "Réunion été.doc", 2_000_000, 5)):
        j = Journey("mendrelw-%s" % how, "en")
        original, content = j.original(name, size, 5)
        # The file given on the command line, as Explorer's "Send to" gives it.
        w = start(auto, [winetest.to_windows(original)])
        check(w.text(s.IDC_FILE) == winetest.to_windows(original), "%s: the file from the command line" % how)
        check(w.text(s.IDC_FOLDER) == winetest.to_windows(os.path.dirname(original)),
              "%s: the destination is the file's folder: %r" % (how, w.text(s.IDC_FOLDER)))
        check(w.text(s.IDC_NAME) == name, "%s: the stored name %r" % (how, w.text(s.IDC_NAME)))
        check(w.auto.send(w.item(s.IDC_CODEPAGE), s.CB_GETCURSEL) >= 0, "%s: a code page selected" % how)
        presets = w.auto.send(w.item(s.IDC_PRESET), s.CB_GETCOUNT)
        check(presets >= 3, "%s: %d presets listed" % (how, presets))
        w.set(s.IDC_FOLDER, j.win("set"))
        if how == "preset":
            # The 1.44 MB floppy: three pieces of 3,500,000 bytes.
            selected = w.auto.send(w.item(s.IDC_PRESET), s.CB_GETCURSEL)
            shown = w.auto.call("measure", w.item(s.IDC_PRESET))["text"]
            check("1,457,664" in shown, "the default preset %d is the 1.44 MB floppy: %r" % (selected, shown))
        else:
            w.click(s.IDC_BY_COUNT)
            w.set(s.IDC_COUNT, str(pieces))
        message = w.split()
        self_name = name + ".1.exe"
        want = s.fill("en", "WS_DONE", self_name, pieces - 1, pieces, j.win("set"))
        check(message == want, "%s: the window says %r, expected %r" % (how, message, want))
        written = sorted(os.listdir(j.path("set")))
        check(len(written) == pieces and self_name in written, "%s: wrote %r" % (how, written))
        check(w.enabled(s.IDC_OPEN_FOLDER) and w.enabled(s.IDC_COPY_NOTE), "%s: the end's buttons" % how)
        w.click(s.IDC_COPY_NOTE)
        time.sleep(0.5)
        note = s.fill("en", "WS_NOTE", pieces, self_name)
        clip = auto.call("clipboard")["text"]
        check(clip == note, "%s: the clipboard holds %r, expected %r" % (how, clip, note))
        check(w.message() == want + "\n" + s.fill("en", "WS_NOTE_COPIED", note), "%s: the window says %r" % (how, w.message()))
        shot = winetest.screenshot("mendrelw_split_%s" % how)
        check(w.close() == 0, "%s: exit code 0" % how)
        # Joined by the tool, and by the stub as a recipient joins it.
        join_natively(j.path("set", self_name), j.path("native"))
        with open(j.path("native", name), "rb") as f:
            check(f.read() == content, "%s: mendrel join rebuilds the file byte for byte" % how)
        shutil.rmtree(j.path("native"))
        j.record()
        with j.start(auto, j.path("set", self_name)) as run:
            run.welcome_ok()
            run.browse(j.win("out"))
            run.end()
            j.check_files(os.path.join("out", name), content)
        j.cleanup()
        print("%s: %d pieces by the window, joined by mendrel join and by the stub (%s)" % (how, pieces, shot))
    return check.done("split: as expected")


def case_refusals(auto):
    check = checks.Checks()
    j = Journey("mendrelw-refusals", "en")
    original, _ = j.original("report.doc", 300_000, 3)
    w = start(auto, [winetest.to_windows(original)])
    w.set(s.IDC_FOLDER, j.win("set"))
    j.record()

    def nothing_written(what):
        check(not os.listdir(j.path("set")), "%s: nothing written" % what)

    # A name the code page cannot hold: explained as it is typed, and Split refuses it.
    w.set(s.IDC_NAME, "Ωmega.doc")
    explained = w.message()
    check("Ω" in explained and "U+03A9" in explained and "1253" in explained and "1252" in explained,
          "the name is explained at once: %r" % explained)
    check(w.split() == explained, "Split refuses the name: %r" % w.message())
    nothing_written("a name code page 1252 cannot hold")
    # The way out: the code page of the recipients' Windows.
    pages = [w.auto.call("measure", w.item(s.IDC_CODEPAGE))]
    count = w.auto.send(w.item(s.IDC_CODEPAGE), s.CB_GETCOUNT)
    greek = None
    for i in range(count):
        w.auto.send(w.item(s.IDC_CODEPAGE), s.CB_SETCURSEL, i)
        if "1253" in w.auto.call("measure", w.item(s.IDC_CODEPAGE))["text"]:
            greek = i
            break
    check(greek is not None, "code page 1253 is offered (%d code pages; first %r)" % (count, pages[0]["text"]))
    if greek is not None:
        w.select(s.IDC_CODEPAGE, greek)
        check(w.message() == "", "in code page 1253 the name stands: %r" % w.message())
        w.select(s.IDC_CODEPAGE, 0)
    # A device name.
    w.set(s.IDC_NAME, "CON.txt")
    check(w.message() == s.fill("en", "WS_NAME_DEVICE", "CON.txt"), "a device name: %r" % w.message())
    w.split()
    nothing_written("a device name")
    w.set(s.IDC_NAME, "report.doc")
    check(w.message() == "", "a good name clears the explanation: %r" % w.message())
    # A size that is no size, and a number of pieces past the format.
    w.click(s.IDC_BY_SIZE)
    w.set(s.IDC_SIZE_TEXT, "12 parsecs")
    check(w.split() == s.fill("en", "WS_BAD_SIZE", "12 parsecs"), "a bad size: %r" % w.message())
    w.click(s.IDC_BY_COUNT)
    w.set(s.IDC_COUNT, "0")
    check(s.text("en", "WS_BAD_COUNT").split("%")[0] in w.split(), "a bad count: %r" % w.message())
    nothing_written("a bad size or count")
    # A destination that cannot be written: a read-only file system (as
    # root), else a folder below a file, which cannot be made.
    readonly = j.path("readonly")
    os.makedirs(readonly)
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "ro,size=1m", "mendrelw-readonly", readonly], capture_output=True).returncode == 0
    try:
        folder = j.win("readonly") if mounted else winetest.to_windows(original) + "\\inside"
        w.set(s.IDC_FOLDER, folder)
        w.set(s.IDC_COUNT, "2")
        message = w.split()
        check(message.startswith(s.text("en", "WS_CANNOT_WRITE").split("%")[0]) and folder in message,
              "an unwritable destination (%s): %r" % ("read-only" if mounted else "below a file", message))
        check(not os.listdir(readonly), "nothing in the read-only folder")
    finally:
        if mounted:
            subprocess.run(["umount", readonly], check=True)
    os.rmdir(readonly)
    check(os.listdir(j.originals) == ["report.doc"], "beside the file: %r" % os.listdir(j.originals))
    winetest.screenshot("mendrelw_refusals")
    check(w.close() == 0, "exit code 0")
    j.check_files()
    j.cleanup()
    return check.done("refusals: as expected")


def big_file(j, size):
    """A sparse file of size bytes (its holes read as zeros)."""
    path = os.path.join(j.originals, "big.iso")
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def case_cancel(auto):
    check = checks.Checks()
    j = Journey("mendrelw-cancel", "en")
    big = big_file(j, 2 << 30)
    for how in ("cancel", "close"):
        w = start(auto, [winetest.to_windows(big)])
        w.set(s.IDC_FOLDER, j.win("set"))
        w.click(s.IDC_BY_COUNT)
        w.set(s.IDC_COUNT, "4")
        w.click(s.IDC_SPLIT)
        # Once piece 2 is under way: piece 1 written whole, a split in the middle.
        end = time.time() + 120
        while time.time() < end and not 300 <= w.progress() < 1000:
            time.sleep(0.05)
        at, current = w.progress(), w.text(s.IDC_CURRENT)
        check(300 <= at < 1000, "%s: the bar passed piece 1 (%d of 1000)" % (how, at))
        check(current.startswith("Writing ") and current.endswith(".vrk"), "%s: the current file %r" % (how, current))
        if how == "cancel":
            check(w.text(s.IDCANCEL) == s.text("en", "WS_CANCEL"), "the button reads Cancel")
            w.click(s.IDCANCEL)
            message = w.wait_idle(60)
            check(message == s.text("en", "WS_CANCELLED"), "cancelled at %d: %r" % (at, message))
            check(w.close() == 0, "exit code 0")
        else:
            w.auto.post(w.hwnd, s.WM_CLOSE)
            box = w.owned_box()
            check(w.box_text(box) == s.text("en", "WS_CONFIRM_CLOSE"), "the question: %r" % w.box_text(box))
            winetest.screenshot("mendrelw_close_question")
            w.answer(box, s.IDYES)
            check(w.program.wait(60) == 0, "closed during the split: exit code 0")
        left = os.listdir(j.path("set"))
        check(not left, "%s: nothing left, found %r" % (how, left))
        print("%s at %d of 1000: nothing left" % (how, at))
    j.cleanup()
    return check.done("cancel: as expected")


def case_languages(auto):
    check = checks.Checks()
    j = Journey("mendrelw-languages", "en")
    original, _ = j.original("Tom & Jerry's holiday photos.zip", 200_000, 9)
    cases = [("fr", None, None), ("en", None, None), ("de", None, None),
             # The splitter's setting over the locale: German on an English system, French on a German one.
             ("de", "en_US.UTF-8", "200"), ("fr", "de_DE.UTF-8", "0")]
    for lang, locale, setting in cases:
        if setting is None:
            winetest.clear_language_value()
        else:
            winetest.set_language_value("REG_DWORD", setting)
        where = "%s window (%s)" % (lang, "setting %s on %s" % (setting, locale) if setting else "locale")
        w = start(auto, [winetest.to_windows(original)], lang=lang, locale=locale)
        dialog = s.TEXTS[lang]["dialog"]
        check(w.window["text"] == dialog[0], "%s: caption %r" % (where, w.window["text"]))
        check(w.text(s.IDC_FILE_LABEL) == dialog[1], "%s: label %r" % (where, w.text(s.IDC_FILE_LABEL)))
        w.fits(check, where)
        w.every_item_fits(check, where, s.IDC_PRESET)
        w.every_item_fits(check, where, s.IDC_CODEPAGE)
        w.set(s.IDC_NAME, "Ωmega.doc")  # the longest explanation
        w.fits(check, where + ", a name explained")
        w.set(s.IDC_NAME, "Tom & Jerry's holiday photos.zip")
        w.set(s.IDC_FOLDER, j.win("set"))
        w.click(s.IDC_BY_COUNT)
        w.set(s.IDC_COUNT, "12")
        message = w.split()
        want = s.fill(lang, "WS_DONE", "Tom & Jerry's holiday photos.zip.1.exe", 11, 12, j.win("set"))
        check(message == want, "%s: %r" % (where, message))
        w.fits(check, where + ", done")
        w.click(s.IDC_COPY_NOTE)
        time.sleep(0.5)
        check(w.message().startswith(want + "\n"), "%s: the note copied, what was done still said" % where)
        w.fits(check, where + ", the note copied")
        if setting is None:
            full = winetest.screenshot("mendrelw_%s_full" % lang)
            info = w.auto.info(w.hwnd)
            l, t, r, b = info["rect"]
            out = os.path.join(winetest.artifacts_dir(), "mendrelw_%s.png" % lang)
            subprocess.run(["convert", full, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "+repage", "png24:" + out],
                           check=True, capture_output=True, timeout=30)
            print("screenshot", out)
        check(w.close() == 0, "%s: exit code 0" % where)
        shutil.rmtree(j.path("set"))
        os.makedirs(j.path("set"))
    winetest.clear_language_value()
    j.cleanup()
    return check.done("languages: each window fits its texts")


def case_sendto(auto):
    check = checks.Checks()
    folder = s.sendto_folder()
    assert folder, "no SendTo folder in the prefix"
    link = os.path.join(folder, "Mendrel.lnk")
    if os.path.exists(link):
        os.remove(link)
    w = start(auto)
    check(not w.checked(s.IDC_SENDTO), "unchecked while there is no shortcut")
    w.click(s.IDC_SENDTO)
    time.sleep(1)
    check(os.path.isfile(link), "the shortcut is made: %r" % os.listdir(folder))
    if os.path.isfile(link):
        data = open(link, "rb").read()
        check(data[:4] == b"L\0\0\0", "a shell link")
        check(b"mendrelw.exe" in data or "mendrelw.exe".encode("utf-16-le") in data, "it points to mendrelw.exe")
    check(w.checked(s.IDC_SENDTO), "checked once made")
    check(w.close() == 0, "exit code 0")
    # A new window sees it, and takes it away.
    w = start(auto)
    check(w.checked(s.IDC_SENDTO), "a new window shows the shortcut")
    w.click(s.IDC_SENDTO)
    time.sleep(1)
    check(not os.path.exists(link), "the shortcut is removed")
    check(not w.checked(s.IDC_SENDTO), "unchecked once removed")
    check(w.close() == 0, "exit code 0")
    return check.done("sendto: made and removed")


def case_dialogs(auto):
    """The open-file dialog, the folder browser, and "Open folder"."""
    check = checks.Checks()
    j = Journey("mendrelw-dialogs", "en")
    original, _ = j.original("notes.txt", 100_000, 6)
    w = start(auto)
    check(w.text(s.IDC_FILE) == "" and w.text(s.IDC_FOLDER) == "", "no file given: the fields are empty")
    w.click(s.IDC_FILE_BROWSE)
    box = w.owned_box()
    check(box["text"] == s.text("en", "WS_OPEN_TITLE"), "the open-file dialog's title %r" % box["text"])
    children = auto.children(box["hwnd"])
    edit = next(c for c in children if c["class"] == "Edit" and c["visible"])
    auto.set_text(edit["hwnd"], winetest.to_windows(original))
    auto.click(next(c for c in children if c["id"] == 1 and c["class"] == "Button")["hwnd"])
    auto.gone(box["hwnd"], timeout=10)
    check(w.text(s.IDC_FILE) == winetest.to_windows(original), "the file chosen: %r" % w.text(s.IDC_FILE))
    check(w.text(s.IDC_FOLDER) == winetest.to_windows(j.originals), "its folder: %r" % w.text(s.IDC_FOLDER))
    check(w.text(s.IDC_NAME) == "notes.txt", "its name: %r" % w.text(s.IDC_NAME))
    # The folder browser: its title line, and OK takes a folder.
    w.click(s.IDC_FOLDER_BROWSE)
    box = w.owned_box()
    lines = [c["text"] for c in auto.children(box["hwnd"])]
    check(s.text("en", "WS_FOLDER_TITLE") in lines, "the folder browser's title line: %r" % lines)
    ok = auto.item(box["hwnd"], 1)
    auto.click(ok["hwnd"])
    auto.gone(box["hwnd"], timeout=10)
    chosen = w.text(s.IDC_FOLDER)
    check(chosen == winetest.to_windows(j.originals), "the browser opens on the file's folder, OK takes it: %r" % chosen)
    # Split, then "Open folder": a window of the shell on the set's folder.
    w.set(s.IDC_FOLDER, j.win("set"))
    w.split()
    before = {x["hwnd"] for x in auto.windows()}
    w.click(s.IDC_OPEN_FOLDER)
    end, shown = time.time() + 30, None
    while time.time() < end and not shown:
        new = [x for x in auto.windows() if x["hwnd"] not in before and x["visible"] and x["text"]]
        shown = next((x for x in new if x["pid"] != w.window["pid"]), None)
        time.sleep(0.3)
    check(shown is not None, "a window opens on the folder: %r" % (shown and shown["text"]))
    if shown:
        print("Open folder showed %r (%s)" % (shown["text"], auto.process_image(shown["pid"])))
        winetest.screenshot("mendrelw_open_folder")
        auto.close_window(shown["hwnd"])
    check(w.close() == 0, "exit code 0")
    j.cleanup()
    return check.done("dialogs: as expected")


def case_smoke(auto):
    check = checks.Checks()
    j = Journey("mendrelw-smoke", "fr")
    original, content = j.original("Réunion.doc", 200_000, 4)
    w = s.Window(auto, EXE, [winetest.to_windows(original)], "fr")
    check(w.window["text"] == s.TEXTS["fr"]["dialog"][0], "the French window: %r" % w.window["text"])
    w.set(s.IDC_FOLDER, j.win("set"))
    w.click(s.IDC_BY_COUNT)
    w.set(s.IDC_COUNT, "3")
    message = w.split(timeout=300)
    want = s.fill("fr", "WS_DONE", "Réunion.doc.1.exe", 2, 3, j.win("set"))
    check(message == want, "the window says %r" % message)
    winetest.screenshot("mendrelw_smoke")
    check(w.close(60) == 0, "exit code 0")
    join_natively(j.path("set", "Réunion.doc.1.exe"), j.path("native"))
    with open(j.path("native", "Réunion.doc"), "rb") as f:
        check(f.read() == content, "mendrel join rebuilds the file byte for byte")
    j.cleanup()
    return check.done("smoke: the i686 window split a file")


def main():
    global EXE
    case, EXE = sys.argv[1], sys.argv[2]
    with winetest.Automation() as auto:
        return {"split": case_split, "refusals": case_refusals, "cancel": case_cancel,
                "languages": case_languages, "sendto": case_sendto, "smoke": case_smoke,
                "dialogs": case_dialogs}[case](auto)


if __name__ == "__main__":
    sys.exit(main())
