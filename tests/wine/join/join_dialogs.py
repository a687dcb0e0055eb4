"""The join's real dialogs in join_worker_test.exe --join <self file>, driven
through the window driver: the folder browser opening on the current
directory, the joining dialog's status lines and progress, the missing-piece
prompt's OK, Browse and Cancel, and the joining dialog's Cancel during a
long copy. The whole stub, from its welcome dialog to a set rebuilt or a
target saved under another name, is driven by the journeys.

The test program's self-joining files are its own image + header + data, as
the stub's are, written by the sets' header writer (the mendrel tool puts
only a stub in front). Its exit code is the joining dialog's end code."""
import os
import shutil
import sys
import time

import driver
import files
import ids
import sets
import texts
import winetest
from texts import fmt

EXE = sys.argv[1]
IMAGE = os.path.basename(EXE)
# The joining dialog's end codes: closed (joined, an error reported, or
# Cancel during the copy), and the prompt cancelled.
END_CLOSED, END_PROMPT_CANCELLED = 1, 6
TEXTS = texts.strings("en")

MADE = []  # (target name, content) of every set this run made


def make_set(folder, name, sizes, seed):
    """A counted set of the test program's own image and data unique to this
    run (so that a stray target found later is known as this run's)."""
    content = sets.data(sum(sizes), "%d-%d-%f" % (seed, os.getpid(), time.time()))
    # The ExecSize the program carries is its file's length: the whole file is the image.
    with open(EXE, "rb") as f:
        image = f.read()
    MADE.append((name, content))
    return sets.write_counted(folder, name, content, sizes, image), content


def record(root, out):
    """Everything under the case's folder, and the files beside the target."""
    return {**files.snapshot(root), **files.snapshot(out, depth=0)}


def start(auto, self_file, out):
    """The test program joining self_file with out (C:\\) as its current
    directory: Wine's folder browser preselects the root of a drive it knew
    at start-up, but no folder below it, and its OK takes it."""
    program = winetest.start(EXE, ["--join", winetest.to_windows(self_file)], cwd=out)
    return driver.Driver(auto, program, IMAGE, "en", os.path.basename(self_file),
                         lambda what: winetest.screenshot("join_%s" % what))


def desktop_strays():
    """A browser that selected nothing answers with the Desktop, which Wine
    links to the home folder, shared by every prefix on the machine. A target
    of this run found there (its content is unique to this run) is removed
    and reported; other files there are left alone."""
    found = []
    desktop = os.path.join(winetest.drive_c(), "users", os.environ.get("USER", "root"), "Desktop")
    for name, data in MADE:
        p = os.path.join(desktop, name)
        if os.path.isfile(p) and open(p, "rb").read() == data:
            os.remove(p)
            found.append(p)
    return found


def run_browse_and_ok(root, out):
    """Piece 2 moved away: the prompt for it, over the joining dialog with
    piece 1 copied; OK follows the path's edit; Browse finds the piece."""
    src, elsewhere = (os.path.join(root, d) for d in ("src", "elsewhere"))
    paths, data = make_set(src, "report.doc", [5000, 3000, 1200], 3)
    os.makedirs(elsewhere)
    moved = os.path.join(elsewhere, "moved.vrk")
    shutil.move(paths[1], moved)
    before = record(root, out)
    with winetest.Automation() as auto, start(auto, paths[0], out) as run:
        run.browse()
        prompt, own = run.prompt(2, winetest.to_windows(os.path.join(src, "report.doc.2.vrk")))
        assert run.status() == (fmt(TEXTS[ids.STR_JOINING_PIECE], "report.doc.1.exe"),
                                fmt(TEXTS[ids.STR_TO_TARGET], "report.doc")), run.status()
        bar = run.progress_bar()
        # Piece 1: 4 full blocks and a short one, of 9200 >> 10.
        assert auto.send(bar, driver.PBM_GETPOS) == 5, auto.send(bar, driver.PBM_GETPOS)
        assert auto.send(bar, driver.PBM_GETRANGE) == 8, auto.send(bar, driver.PBM_GETRANGE)
        assert auto.image(own[ids.IDC_MISSING_ICON]["hwnd"])["image"], "no warning icon"
        ok, path = own[ids.IDOK]["hwnd"], own[ids.IDC_MISSING_PATH]["hwnd"]
        # OK follows the edit.
        auto.set_text(path, "")
        assert not auto.info(ok)["enabled"], "OK enabled with an empty edit"
        auto.set_text(path, "x")
        assert auto.info(ok)["enabled"], "OK disabled with a path in the edit"
        # Browse: the open-file dialog, owned by the prompt, offering what the edit holds.
        auto.click(own[ids.IDC_MISSING_BROWSE]["hwnd"])
        run.file_dialog(prompt["hwnd"], winetest.to_windows(moved), "open_file", look_in=None, first_name="x",
                        open_file=True)
        assert auto.text(path).lower() == winetest.to_windows(moved).lower(), auto.text(path)
        winetest.screenshot("join_prompt")
        auto.click(ok)
        run.end(30, END_CLOSED)
    files.check_only_target(before, record(root, out), os.path.join(out, "report.doc"), data, name="browse and OK")
    return "browse and OK: joined %d bytes" % len(data)


def run_prompt_cancel(root, out, cancel):
    src = os.path.join(root, "src")
    paths, _ = make_set(src, "a.txt", [3000, 3000], 5)
    os.remove(paths[1])
    before = record(root, out)
    with winetest.Automation() as auto, start(auto, paths[0], out) as run:
        run.browse()
        prompt, own = run.prompt(2, winetest.to_windows(paths[1]))
        assert os.path.exists(os.path.join(out, "a.txt")), "no partial target while the prompt is up"
        if cancel == "button":
            # OK copies back at most 259 characters; that path fails too, and
            # the prompt comes back for the same piece with it.
            long_path = "C:\\" + "x" * 300
            auto.set_text(own[ids.IDC_MISSING_PATH]["hwnd"], long_path)
            auto.click(own[ids.IDOK]["hwnd"])
            auto.gone(prompt["hwnd"])
            prompt, own = run.prompt(2, long_path[:259], "prompt_again")
        if cancel == "escape":
            auto.key(prompt["hwnd"], driver.VK_ESCAPE)
        else:
            auto.click(own[ids.IDCANCEL]["hwnd"])
        run.end(30, END_PROMPT_CANCELLED)
    files.check_only_target(before, record(root, out), name="prompt " + cancel)
    return "prompt %s: end code %d, target deleted" % (cancel, END_PROMPT_CANCELLED)


def run_cancel_during_copy(root, out):
    src = os.path.join(root, "src")
    size = 80 << 20  # past 64 MiB: the bar's range needs 32 bits
    paths, _ = make_set(src, "big.bin", [size], 9)
    before = record(root, out)
    with winetest.Automation() as auto, start(auto, paths[0], out) as run:
        run.browse()
        bar = run.progress_bar()
        end = time.time() + 20
        while auto.send(bar, driver.PBM_GETPOS) < 1000 and time.time() < end:
            time.sleep(0.02)
        position = auto.send(bar, driver.PBM_GETPOS)
        assert 0 < position < size >> 10, position
        assert auto.send(bar, driver.PBM_GETRANGE) == size >> 10, auto.send(bar, driver.PBM_GETRANGE)
        assert run.status() == (fmt(TEXTS[ids.STR_JOINING_PIECE], "big.bin.1.exe"),
                                fmt(TEXTS[ids.STR_TO_TARGET], "big.bin")), run.status()
        winetest.screenshot("join_copying")
        auto.click(auto.item(run.joining["hwnd"], ids.IDCANCEL)["hwnd"])
        run.end(30, END_CLOSED)
    files.check_only_target(before, record(root, out), name="Cancel during the copy")
    return "Cancel during the copy at block %d of %d: target deleted" % (position, size >> 10)


def main():
    base = os.path.join(winetest.drive_c(), "mendrel-join-gui")
    out = winetest.drive_c()
    results, strays = [], []
    for name, run in (("ok", run_browse_and_ok),
                      ("cancel", lambda r, o: run_prompt_cancel(r, o, "button")),
                      ("escape", lambda r, o: run_prompt_cancel(r, o, "escape")),
                      ("copy", run_cancel_during_copy)):
        root = os.path.join(base, name)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        try:
            results.append(run(root, out))
        finally:
            strays += desktop_strays()
            for target, _ in MADE:
                if os.path.exists(os.path.join(out, target)):
                    os.remove(os.path.join(out, target))
        shutil.rmtree(root)
    assert not strays, "targets written outside the chosen folder (removed): %r" % strays
    for line in results:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
