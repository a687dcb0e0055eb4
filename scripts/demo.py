#!/usr/bin/python3
"""The demo's journey: a sample file split by `mendrel split` into a
self-joining set, run under Wine, and the rebuilt file compared with the
original byte for byte.

With a DISPLAY (and CI not "true") the windows appear on that display and
the user answers them; the demo waits for the program to end. Without one it
runs under an Xvfb of its own and answers the dialogs itself through the
automation program, saving screenshots as build/artifacts/demo-*.png.

    /usr/bin/python3 scripts/demo.py [--auto] [--locale fr_FR.UTF-8]
    /usr/bin/python3 scripts/demo.py --pictures docs/pictures   # the README's pictures
    /usr/bin/python3 scripts/demo.py --window-pictures docs/pictures   # mendrelw.exe's

Run by scripts/demo after the set-up and the build. The Xvfb and wineserver it
starts are its own (build/demo/harness) and are stopped by their pids.
The module's WineSession and run_join serve bench/stub_join.py too.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("MENDREL_BUILD_DIR", os.path.join(ROOT, "build")))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))

import harness  # noqa: E402  (tests/wine: starts and stops Xvfb, prefix, wineserver)
import ids  # noqa: E402  (tests/wine: the resource ids of res/resource_ids.h)
import texts  # noqa: E402  (tests/wine: the texts the stub shows)

MENDREL = os.path.join(BUILD, "native", "src", "cli", "mendrel")
STUB64 = os.path.join(BUILD, "win64", "mendrel-stub.exe")
AUTOMATE = os.path.join(BUILD, "win64", "tests", "wine", "automate.exe")
MENDRELW = os.path.join(BUILD, "win64", "src", "gui", "mendrelw.exe")
ARTIFACTS = os.path.join(BUILD, "artifacts")
SET_DRIVE = "M"  # the set's folder as a drive of its own: Wine's folder browser preselects a drive root
WM_NCACTIVATE = 0x86
# Screenshots of the demo's run, by what the window driver calls them.
SHOTS = {"welcome": "1-welcome", "browser": "2-folder", "prompt": "4-prompt"}


def say(msg):
    print("demo: " + msg, flush=True)


class WineSession:
    """Xvfb (unless display is given), a Wine prefix and a wineserver of our
    own, set up by tests/wine/harness.py under state_dir and stopped by their
    pids on leaving. Imports winetest and the window driver with the
    environment they expect."""

    def __init__(self, state_dir, drive_dir, display=None, name="demo"):
        self.state_dir, self.drive_dir, self.display, self.name = state_dir, drive_dir, display, name

    def __enter__(self):
        os.makedirs(self.state_dir, exist_ok=True)
        os.makedirs(self.drive_dir, exist_ok=True)
        self._reuse_test_template()
        if self.display:
            os.environ["MENDREL_WINE_DISPLAY"] = self.display
        else:
            os.environ.pop("MENDREL_WINE_DISPLAY", None)
        say("starting %s (Wine prefix in %s)" % ("Wine on display " + self.display if self.display
                                                 else "Xvfb and Wine", self.state_dir))
        # Wine's shell lists the drives it found when its services started, so
        # drive M: has to be in the template before the prefix is made from it.
        for attempt in (1, 2):
            if harness.setup(self.state_dir) != 0:
                raise RuntimeError("the Wine set-up failed (see %s/wine.log)" % self.state_dir)
            if self._map_in_template():
                break
            harness.cleanup(self.state_dir)  # the template was new: once more with M: in it
        os.environ.update(MENDREL_WINE_STATE=os.path.join(self.state_dir, "state"),
                          MENDREL_STUB=STUB64, MENDREL_AUTOMATE=AUTOMATE,
                          MENDREL_ARTIFACTS=ARTIFACTS, MENDREL_TEST_NAME=self.name,
                          MENDREL_SOURCE_DIR=ROOT, MENDREL_WIN64_BUILD=os.path.join(BUILD, "win64"))
        import driver
        import winetest
        self.wt, self.driver = winetest, driver
        return self

    def _map_in_template(self):
        """Links M: to drive_dir in the template prefix; True when the
        running prefix (made from it) already had that link."""
        link = os.path.join(self.state_dir, "template", "dosdevices", SET_DRIVE.lower() + ":")
        had = os.path.islink(link) and os.readlink(link) == self.drive_dir
        if not had:
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(self.drive_dir, link)
        return had

    def _reuse_test_template(self):
        """The Wine tests' template prefix, when they made one: saves the
        minute that wineboot takes on a first run."""
        theirs = os.path.join(BUILD, "win64", "tests", "wine", "harness")
        mine_key = os.path.join(self.state_dir, "template.key")
        key = os.path.join(theirs, "template.key")
        if os.path.exists(mine_key) or not os.path.exists(key):
            return
        try:
            if open(key).read() != harness.template_key():
                return
            shutil.rmtree(os.path.join(self.state_dir, "template"), ignore_errors=True)
            subprocess.run(["cp", "-a", os.path.join(theirs, "template"), self.state_dir], check=True)
            shutil.copyfile(key, mine_key)
        except (OSError, subprocess.CalledProcessError):
            shutil.rmtree(os.path.join(self.state_dir, "template"), ignore_errors=True)

    def __exit__(self, *exc):
        if getattr(self, "wt", None):
            self.wt._end_started()  # our Windows programs first, then the server and the display
        harness.cleanup(self.state_dir)


def make_sample(path, size, seed=7):
    """Text at the front (so the file reads as a document), random bytes behind."""
    rng = random.Random(seed)
    head = b"Mendrel demo: a sample file, split into a self-joining set and joined again under Wine.\n" * 64
    with open(path, "wb") as f:
        f.write(head)
        left = size - len(head)
        while left > 0:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n


def split(sample, folder, extra):
    """Splits sample into folder, emptied first (kept: it may be a Wine drive)."""
    os.makedirs(folder, exist_ok=True)
    for entry in os.listdir(folder):
        os.remove(os.path.join(folder, entry))
    cmd = [MENDREL, "split", sample, "--stub", STUB64, "-o", folder, "-q"] + extra
    say("$ " + " ".join(os.path.relpath(c, ROOT) if c.startswith(ROOT) else c for c in cmd))
    subprocess.run(cmd, check=True)
    return sorted(os.listdir(folder), key=lambda n: (not n.endswith(".exe"), len(n), n))


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def crop(wt, full_png, window, out_png):
    """The window's rectangle out of a screenshot, as a small palette PNG."""
    left, top, right, bottom = window["rect"]
    subprocess.run(["convert", full_png, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                    "+repage", "-strip", "-define", "png:exclude-chunks=date,time", "PNG8:" + out_png],
                   check=True, capture_output=True, timeout=60)
    return out_png


def run_join(session, set_dir, self_name, locale="en_US.UTF-8", shots=None, pictures=None,
             moved_piece=None, good_copy=None, timing=None):
    """Runs set_dir/self_name from its own folder (the session's drive M:) and
    answers the welcome dialog (OK), the folder browser (OK, on M:\\) and,
    when moved_piece is given, the missing-piece prompt (the moved piece's
    path) and, when good_copy is given, then the damaged-piece prompt (the
    good copy's path). shots: prefix of full-screen screenshots; pictures: (folder,
    language) for dialog-sized palette PNGs. timing: a dict that gets the
    seconds from the browser's OK to the program's end ("join") and from the
    start ("total")."""
    wt = session.wt
    assert os.path.realpath(set_dir) == os.path.realpath(session.drive_dir), "the set must lie on drive M:"
    exe = SET_DRIVE + ":\\" + self_name

    def picture(window, name):
        if not pictures:
            return
        folder, lang = pictures
        try:
            # Without a window manager, Wine under Xvfb may draw the caption
            # inactive: show it as a user sees the window in front.
            auto.send(window["hwnd"], WM_NCACTIVATE, 1, 0)
            time.sleep(0.2)
        except wt.AutomationError:
            pass
        full = wt.screenshot("pictures-%s-%s" % (lang, name))
        say("picture %s" % crop(wt, full, window, os.path.join(folder, "%s-%s.png" % (name, lang))))

    def screenshot(what):
        if not shots:
            return None
        if what == "browser":
            time.sleep(0.5)  # the browser selects its folder after it shows
        return wt.screenshot("%s-%s" % (shots, SHOTS.get(what, what)))

    started = time.perf_counter()
    with wt.Automation(locale=locale) as auto, wt.start(exe, locale=locale, cwd=set_dir) as program:
        run = session.driver.Driver(auto, program, self_name, texts.language_of(locale), "demo", screenshot)
        dialog, own = run.welcome()
        say("the welcome dialog: %r; answering OK" % dialog["text"])
        screenshot("welcome")
        picture(dialog, "welcome")
        auto.click(own[ids.IDOK]["hwnd"])
        say("the folder browser: OK on the folder it offers")
        run.browse()
        clicked = time.perf_counter()
        if shots or pictures:
            bar = run.progress_bar()
            driver = session.driver
            # For the pictures, a bar a good way along: piece 1 is a third of the file.
            want = max(1, auto.send(bar, driver.PBM_GETRANGE) // 5) if pictures else 1
            end = time.time() + 30
            while program.running() and time.time() < end:
                try:
                    if auto.send(bar, driver.PBM_GETPOS) >= want:
                        break
                except wt.AutomationError:
                    break
                time.sleep(0.02)
            if program.running():
                try:
                    say("the joining dialog: %s / %s" % run.status())
                    screenshot("3-joining")
                    picture(run.joining, "joining")
                except wt.AutomationError:
                    pass  # the join ended meanwhile
        if moved_piece:
            prompt, own = run.prompt()
            say("the missing-piece prompt: %s" % own[ids.IDC_MISSING_MESSAGE]["text"].replace("\n", " "))
            picture(prompt, "prompt")
            auto.set_text(own[ids.IDC_MISSING_PATH]["hwnd"], wt.to_windows(moved_piece))
            auto.click(own[ids.IDOK]["hwnd"])
            auto.gone(prompt["hwnd"])
        if good_copy:
            prompt, own = run.wait("prompt", 300)  # after a whole piece copied in 1 KiB blocks
            say("the damaged-piece prompt: %s" % own[ids.IDC_MISSING_MESSAGE]["text"].replace("\n", " "))
            picture(prompt, "damaged")
            auto.set_text(own[ids.IDC_MISSING_PATH]["hwnd"], wt.to_windows(good_copy))
            auto.click(own[ids.IDOK]["hwnd"])
        code = program.wait(600)
        done = time.perf_counter()
    if timing is not None:
        timing.update(join=done - clicked, total=done - started)
    return code


def find_target(name, since, places):
    for place in places:
        for base, dirs, files in os.walk(place):
            if base.count(os.sep) - place.count(os.sep) > 4:
                dirs[:] = []
            if name in files:
                p = os.path.join(base, name)
                if os.path.getmtime(p) >= since:
                    return p
    return None


def pictures(out_dir, state_dir):
    """The README's pictures: welcome, joining, the missing-piece prompt and
    the damaged-piece prompt in three languages."""
    os.makedirs(out_dir, exist_ok=True)
    work = os.path.join(BUILD, "demo", "work")  # the demo's folders: drive M: stays as it is
    set_dir = os.path.join(work, "set")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(set_dir)
    with WineSession(state_dir, set_dir, name="pictures") as session:
        for lang, locale in (("en", "en_US.UTF-8"), ("fr", "fr_FR.UTF-8"), ("de", "de_DE.UTF-8")):
            for entry in os.listdir(work):
                if entry != "set":
                    shutil.rmtree(os.path.join(work, entry)) if os.path.isdir(os.path.join(work, entry)) \
                        else os.remove(os.path.join(work, entry))
            sample = os.path.join(work, "report.doc")
            make_sample(sample, 6 << 20)  # piece 1 is copied slowly enough to be seen
            names = split(sample, set_dir, ["--pieces", "3"])
            elsewhere = os.path.join(work, "elsewhere")
            os.makedirs(elsewhere)
            moved = os.path.join(elsewhere, names[1])
            shutil.move(os.path.join(set_dir, names[1]), moved)
            # Piece 3 with one byte flipped, and a good copy of it elsewhere.
            good = os.path.join(elsewhere, "good copy of " + names[2])
            shutil.copyfile(os.path.join(set_dir, names[2]), good)
            with open(os.path.join(set_dir, names[2]), "r+b") as f:
                f.seek(-1000, 2)
                b = f.read(1)[0]
                f.seek(-1000, 2)
                f.write(bytes([b ^ 0x20]))
            code = run_join(session, set_dir, names[0], locale, pictures=(out_dir, lang), moved_piece=moved,
                            good_copy=good)
            ok = code == 0 and same_bytes(sample, os.path.join(set_dir, "report.doc"))
            say("%s: rebuilt file %s" % (lang, "matches" if ok else "DIFFERS or is missing"))
            if not ok:
                return 1
        shutil.rmtree(work, ignore_errors=True)
    return 0


def window_pictures(out_dir, state_dir):
    """The README's pictures of mendrelw.exe: its window in three languages
    as a sender leaves it, a file split into five pieces and the note
    copied for the recipient."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "wine", "sender"))
    import senderlib  # noqa: E402  (tests/wine/sender: mendrelw.exe's ids and texts)
    os.makedirs(out_dir, exist_ok=True)
    work = os.path.join(BUILD, "demo", "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with WineSession(state_dir, work, name="window-pictures") as session:
        wt = session.wt
        for lang, locale in (("en", "en_US.UTF-8"), ("fr", "fr_FR.UTF-8"), ("de", "de_DE.UTF-8")):
            folder = os.path.join(work, "holiday")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            sample = os.path.join(folder, "photos.zip")
            make_sample(sample, 6 << 20)
            with wt.Automation(locale=locale) as auto:
                w = senderlib.Window(auto, MENDRELW, ["--stub", wt.to_windows(STUB64),
                                                      SET_DRIVE + ":\\holiday\\photos.zip"], lang, locale)
                w.click(senderlib.IDC_BY_COUNT)
                w.set(senderlib.IDC_COUNT, "5")
                message = w.split()
                say("%s: %s" % (lang, message))
                w.click(senderlib.IDC_COPY_NOTE)
                time.sleep(0.5)
                auto.send(w.hwnd, WM_NCACTIVATE, 1, 0)
                time.sleep(0.3)
                full = wt.screenshot("pictures-window-%s" % lang)
                say("picture %s" % crop(wt, full, auto.info(w.hwnd), os.path.join(out_dir, "window-%s.png" % lang)))
                if w.close() != 0:
                    say("%s: mendrelw.exe did not end with 0" % lang)
                    return 1
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--auto", action="store_true", help="answer the dialogs under an Xvfb of its own, even with a DISPLAY")
    ap.add_argument("--locale", default="en_US.UTF-8", help="the user's locale under Wine (fr_FR.UTF-8, de_DE.UTF-8)")
    ap.add_argument("--pictures", metavar="DIR", help="make the README's pictures into DIR instead")
    ap.add_argument("--window-pictures", metavar="DIR", help="make the README's pictures of mendrelw.exe into DIR instead")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(143))  # clean up on SIGTERM as on Ctrl-C
    state_dir = os.path.join(BUILD, "demo", "harness")
    for f in (MENDREL, STUB64, AUTOMATE):
        if not os.path.exists(f):
            say("%s is missing: run scripts/build first" % f)
            return 1
    if args.pictures:
        return pictures(os.path.abspath(args.pictures), state_dir)
    if args.window_pictures:
        if not os.path.exists(MENDRELW):
            say("%s is missing: run scripts/build first" % MENDRELW)
            return 1
        return window_pictures(os.path.abspath(args.window_pictures), state_dir)

    display = os.environ.get("DISPLAY", "")
    interactive = bool(display) and os.environ.get("CI", "") != "true" and not args.auto
    work = os.path.join(BUILD, "demo", "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sample = os.path.join(work, "report.doc")
    make_sample(sample, 4 << 20)
    say("sample file %s, %d bytes" % (os.path.relpath(sample, ROOT), os.path.getsize(sample)))
    set_dir = os.path.join(work, "set")
    names = split(sample, set_dir, ["--pieces", "4"])
    for n in names:
        say("  %-20s %10d bytes" % (n, os.path.getsize(os.path.join(set_dir, n))))
    target = os.path.join(set_dir, "report.doc")

    with WineSession(state_dir, set_dir, display if interactive else None) as session:
        wt = session.wt
        if interactive:
            say("running %s:\\%s on display %s: click the welcome dialog's first button (\"Merge the files\" "
                "in English), then OK in the folder browser (it offers %s:\\, the set's folder); "
                "the demo waits for the program to end"
                % (SET_DRIVE, names[0], display, SET_DRIVE))
            since = time.time() - 1
            program = wt.start(SET_DRIVE + ":\\" + names[0], locale=args.locale, cwd=set_dir)
            program.proc.wait()
            found = find_target("report.doc", since, [set_dir, wt.drive_c(), os.path.expanduser("~")])
            if found and found != target:
                say("the rebuilt file is %s" % found)
                target = found
        else:
            say("no display: answering the dialogs under Xvfb, screenshots in %s/demo-*.png"
                % os.path.relpath(ARTIFACTS, ROOT))
            since = time.time() - 1
            code = run_join(session, set_dir, names[0], args.locale, shots="demo")
            say("the self-joining file ended with exit code %d" % code)
            if not os.path.exists(target):
                found = find_target("report.doc", since, [wt.drive_c(), os.path.expanduser("~")])
                if found:
                    say("the rebuilt file was written to %s, not to the set's folder (M:\\)" % found)

    if os.path.exists(target) and same_bytes(sample, target):
        say("OK: the rebuilt file %s matches the original byte for byte (%d bytes)"
            % (os.path.relpath(target, ROOT) if target.startswith(ROOT) else target, os.path.getsize(target)))
        return 0
    say("FAILED: %s" % ("the rebuilt file differs from the original" if os.path.exists(target)
                        else "no rebuilt file %s" % target))
    return 1


if __name__ == "__main__":
    sys.exit(main())
