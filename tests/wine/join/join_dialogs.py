"""The join's real dialogs, driven through the automation program: the
folder browser opening on the current directory, the joining dialog's status
lines and progress, the missing-piece prompt's OK, Browse and Cancel, and
the joining dialog's Cancel during a long copy.

The joins run in join_worker_test.exe --join <self file> with the real
questions; its self-joining files are its own image + header + data, as the
stub's are. Its exit code is the joining dialog's end code. A last run joins
through the stub itself: welcome dialog, OK, browser, three pieces."""
import os
import random
import shutil
import struct
import sys
import time

import winetest

EXE = sys.argv[1]
# Wine's folder browser preselects the root of a drive it knew at start-up,
# but no folder below it: the joins run with C:\ as their current directory
# and the browser's OK takes it.
TITLE = "Joining the files"
PBM_GETPOS = 0x408
PBM_GETRANGE = 0x407
COUNTED_MAGIC = 0x01287D5B


def header(name, total, count, number):
    raw = name.encode("ascii")
    return struct.pack("<IBB", COUNTED_MAGIC, number, len(raw)) + raw + b"\0" + struct.pack("<IB", total, count)


def exec_size():
    """The ExecSize the program carries: its file is stamped with its own length."""
    return os.path.getsize(EXE)


MADE = []  # (target name, content) of every split this run made


def make_split(folder, name, sizes, seed, image_of=None):
    os.makedirs(folder, exist_ok=True)
    block = random.Random("%d-%d-%f" % (seed, os.getpid(), time.time())).randbytes(65521)  # a prime length: no two blocks of 1024 alike
    data = (block * (sum(sizes) // len(block) + 1))[:sum(sizes)]
    image = open(image_of or EXE, "rb").read()
    if image_of is None:
        image = image[:exec_size()]
    paths, offset = [], 0
    for i, size in enumerate(sizes):
        body = header(name, len(data), len(sizes), i + 1) + data[offset:offset + size]
        offset += size
        path = os.path.join(folder, "%s.1.exe" % name if i == 0 else "%s.%d.vrk" % (name, i + 1))
        with open(path, "wb") as f:
            f.write((image if i == 0 else b"") + body)
        paths.append(path)
    MADE.append((name, data))
    return paths, data


def snapshot(root):
    out = {}
    for base, _, files in os.walk(root):
        for f in files:
            p = os.path.join(base, f)
            out[p] = open(p, "rb").read()
    return out


def top_files(folder):
    """The files directly in folder (the target's folder, C:\\)."""
    out = {}
    for f in os.listdir(folder):
        p = os.path.join(folder, f)
        if os.path.isfile(p):
            out[p] = open(p, "rb").read()
    return out


def check_files(before, after, target, expected):
    """Every file unchanged; the only new file is the target with expected
    content (no target when expected is None)."""
    for path, content in before.items():
        assert after.get(path) == content, "changed or removed: %s" % path
    new = set(after) - set(before)
    if expected is None:
        assert not new, "files created: %r" % sorted(new)
    else:
        assert new == {target}, "files created: %r, want %s" % (sorted(new), target)
        assert after[target] == expected, "target content differs (%d bytes)" % len(after[target])


class Session:
    def __init__(self, auto, program, image=None):
        self.auto, self.program = auto, program
        self.image = image or os.path.basename(EXE)
        self.pid = None

    def windows(self):
        if self.pid is None:
            first = self.auto.find(image=self.image, timeout=20)
            self.pid = first["pid"]
        return [w for w in self.auto.windows(self.pid) if w["visible"]]

    def wait_window(self, what, test, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            for w in self.windows():
                ids = {c["id"]: c for c in self.auto.children(w["hwnd"])}
                if test(w, ids):
                    return w, ids
            time.sleep(0.1)
        raise AssertionError("no %s appeared; windows: %r" % (what, [
            (w["text"], w["class"], [c["text"] for c in self.auto.children(w["hwnd"]) if c["text"]])
            for w in self.windows()]))

    def joining(self):
        return self.wait_window("joining dialog", lambda w, ids: 150 in ids and 101 in ids)

    def prompt(self):
        return self.wait_window("missing-piece prompt", lambda w, ids: 102 in ids and 4 in ids and 100 in ids)


def browse_and_accept(s):
    """The folder browser opens owned by the joining dialog, with the title
    line of string 4; OK takes the folder it preselected."""
    dialog, _ = s.joining()
    browser, ids = s.wait_window("folder browser", lambda w, ids: any(
        c["class"] == "SysTreeView32" for c in ids.values()))
    assert browser["owner"] == dialog["hwnd"], (browser, dialog)
    assert any(c["text"] == "Pick an output folder :" for c in ids.values()), [c["text"] for c in ids.values()]
    assert not s.auto.info(dialog["hwnd"])["enabled"], "the joining dialog takes input under the browser"
    s.auto.click(ids[1]["hwnd"])
    s.auto.gone(browser["hwnd"])
    return dialog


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
    src, elsewhere = (os.path.join(root, d) for d in ("src", "elsewhere"))
    paths, data = make_split(src, "report.doc", [5000, 3000, 1200], 3)
    os.makedirs(elsewhere)
    moved = os.path.join(elsewhere, "moved.vrk")
    shutil.move(paths[1], moved)
    before = snapshot(root)
    before.update(top_files(out))
    with winetest.Automation() as auto, winetest.start(EXE, ["--join", winetest.to_windows(paths[0])], cwd=out) as program:
        s = Session(auto, program)
        dialog = browse_and_accept(s)

        prompt, ids = s.prompt()
        assert prompt["owner"] == dialog["hwnd"] and prompt["text"] == TITLE, prompt
        # The joining dialog shows piece 1 and the target, and is disabled under the prompt.
        lines = (auto.text(auto.item(dialog["hwnd"], 101)["hwnd"]), auto.text(auto.item(dialog["hwnd"], 102)["hwnd"]))
        assert lines == ("Joining the file report.doc.1.exe", "To report.doc"), lines
        bar = auto.item(dialog["hwnd"], 150)["hwnd"]
        assert auto.send(bar, PBM_GETPOS) == 5, auto.send(bar, PBM_GETPOS)  # 4 full blocks and a short one
        assert auto.send(bar, PBM_GETRANGE) == 8, auto.send(bar, PBM_GETRANGE)  # 9200 >> 10
        assert not auto.info(dialog["hwnd"])["enabled"]
        assert "number part 2 of" in ids[100]["text"], ids[100]["text"]
        assert ids[102]["text"] == winetest.to_windows(os.path.join(src, "report.doc.2.vrk")), ids[102]["text"]
        assert auto.image(ids[50]["hwnd"])["image"], "no warning icon"
        ok = ids[1]["hwnd"]
        assert auto.info(ok)["enabled"]
        # OK follows the edit.
        auto.set_text(ids[102]["hwnd"], "")
        assert not auto.info(ok)["enabled"], "OK enabled with an empty edit"
        auto.set_text(ids[102]["hwnd"], "x")
        assert auto.info(ok)["enabled"]
        # Browse: the open-file dialog, owned by the prompt, with the filter and title of strings 18 and 17.
        auto.click(ids[4]["hwnd"])
        opener, oids = s.wait_window("open-file dialog", lambda w, ids: w["owner"] == prompt["hwnd"])
        assert opener["text"] == TITLE, opener["text"]
        texts = [c["text"] for c in oids.values()]
        assert "Self-Split Files (*.vrk)" in texts, texts
        name_box = next(c for c in oids.values() if c["class"] == "Edit" and c["visible"])
        auto.set_text(name_box["hwnd"], winetest.to_windows(moved))
        open_button = next(c for c in auto.children(opener["hwnd"])
                           if c["id"] == 1 and c["class"] == "Button" and c["parent"] == opener["hwnd"])
        auto.click(open_button["hwnd"])
        auto.gone(opener["hwnd"])
        assert auto.text(ids[102]["hwnd"]).lower() == winetest.to_windows(moved).lower(), auto.text(ids[102]["hwnd"])
        winetest.screenshot("join_prompt")
        auto.click(ok)
        code = program.wait(30)

    assert code == 1, "end code %d" % code
    check_files(before, {**snapshot(root), **top_files(out)}, os.path.join(out, "report.doc"), data)
    return "browse and OK: joined %d bytes" % len(data)


def run_prompt_cancel(root, out, cancel):
    src = os.path.join(root, "src")
    paths, _ = make_split(src, "a.txt", [3000, 3000], 5)
    os.remove(paths[1])
    before = snapshot(root)
    before.update(top_files(out))
    with winetest.Automation() as auto, winetest.start(EXE, ["--join", winetest.to_windows(paths[0])], cwd=out) as program:
        s = Session(auto, program)
        browse_and_accept(s)
        prompt, ids = s.prompt()
        assert os.path.exists(os.path.join(out, "a.txt")), "no partial target while the prompt is up"
        if cancel == "button":
            # OK copies back at most 259 characters; that path fails too, and
            # the prompt comes back for the same piece with it.
            long_path = "C:\\" + "x" * 300
            auto.set_text(ids[102]["hwnd"], long_path)
            auto.click(ids[1]["hwnd"])
            auto.gone(prompt["hwnd"])
            prompt, ids = s.prompt()
            assert "number part 2 of" in ids[100]["text"], ids[100]["text"]
            assert ids[102]["text"] == long_path[:259], len(ids[102]["text"])
        if cancel == "escape":
            auto.key(prompt["hwnd"], 27)
        else:
            auto.click(ids[2]["hwnd"])
        code = program.wait(30)
    assert code == 6, "end code %d" % code
    check_files(before, {**snapshot(root), **top_files(out)}, None, None)
    return "prompt %s: end code 6, target deleted" % cancel


def run_cancel_during_copy(root, out):
    src = os.path.join(root, "src")
    size = 80 << 20  # past 64 MiB: the bar's range needs 32 bits
    paths, _ = make_split(src, "big.bin", [size], 9)
    before = snapshot(root)
    before.update(top_files(out))
    with winetest.Automation() as auto, winetest.start(EXE, ["--join", winetest.to_windows(paths[0])], cwd=out) as program:
        s = Session(auto, program)
        dialog = browse_and_accept(s)
        bar = auto.item(dialog["hwnd"], 150)["hwnd"]
        end = time.time() + 20
        while auto.send(bar, PBM_GETPOS) < 1000 and time.time() < end:
            time.sleep(0.02)
        position = auto.send(bar, PBM_GETPOS)
        assert 0 < position < size >> 10, position
        assert auto.send(bar, PBM_GETRANGE) == size >> 10, auto.send(bar, PBM_GETRANGE)
        assert auto.text(auto.item(dialog["hwnd"], 101)["hwnd"]) == "Joining the file big.bin.1.exe"
        assert auto.text(auto.item(dialog["hwnd"], 102)["hwnd"]) == "To big.bin"
        winetest.screenshot("join_copying")
        auto.click(auto.item(dialog["hwnd"], 2)["hwnd"])
        code = program.wait(30)
        assert not [w for w in auto.windows(s.pid) if w["visible"]] if program.running() else True
    assert code == 1, "end code %d" % code
    check_files(before, {**snapshot(root), **top_files(out)}, None, None)
    return "Cancel during the copy at block %d of %d: target deleted" % (position, size >> 10)


def run_save_as(root, out):
    """The target exists: the real question (message 15) answered No, then the
    real save-as dialog with the target's path as its file name (its folder
    is where the dialog opens), given another name."""
    src = os.path.join(root, "src")
    paths, data = make_split(src, "dup.txt", [3000, 2000], 13)
    existing = os.path.join(out, "dup.txt")
    with open(existing, "wb") as f:
        f.write(b"already here")
    renamed = os.path.join(out, "renamed.txt")
    MADE.append(("renamed.txt", data))
    before = snapshot(root)
    before.update(top_files(out))
    try:
        with winetest.Automation() as auto, winetest.start(EXE, ["--join", winetest.to_windows(paths[0])], cwd=out) as program:
            s = Session(auto, program)
            dialog = browse_and_accept(s)
            box, ids = s.wait_window("replace question", lambda w, ids: w["text"] == "File Error")
            assert box["owner"] == dialog["hwnd"], box
            texts = [c["text"] for c in ids.values()]
            assert "C:\\dup.txt\nThe file already exists.\n\nDo you want to replace it ?" in texts, texts
            auto.click(ids[7]["hwnd"])  # IDNO
            saver, sids = s.wait_window("save-as dialog", lambda w, ids: w["owner"] == dialog["hwnd"] and 1148 in ids)
            assert saver["text"] == TITLE, saver["text"]
            name_box = next(c for c in auto.children(saver["hwnd"]) if c["class"] == "Edit" and c["visible"])
            # The dialog opens in the target's folder, showing its name.
            assert name_box["text"] == "dup.txt", name_box["text"]
            auto.set_text(name_box["hwnd"], winetest.to_windows(renamed))
            save = next(c for c in auto.children(saver["hwnd"])
                        if c["id"] == 1 and c["class"] == "Button" and c["parent"] == saver["hwnd"])
            auto.click(save["hwnd"])
            code = program.wait(30)
        assert code == 1, "end code %d" % code
        check_files(before, {**snapshot(root), **top_files(out)}, renamed, data)
    finally:
        os.remove(existing)
    return "save-as: joined into %s" % winetest.to_windows(renamed)


def run_stub_join(root, out):
    """The whole program: the stub with a payload, OK in the welcome dialog,
    the browser's OK, and the file rebuilt from three pieces."""
    src = os.path.join(root, "src")
    paths, data = make_split(src, "holiday.avi", [70000, 70000, 12345], 11, image_of=winetest.stub())
    before = snapshot(root)
    before.update(top_files(out))
    image = os.path.basename(paths[0])
    with winetest.Automation() as auto, winetest.start(paths[0], cwd=out) as program:
        s = Session(auto, program, image=image)
        welcome, ids = s.wait_window("welcome dialog", lambda w, ids: 500 in ids and 1 in ids)
        auto.click(ids[1]["hwnd"])
        browse_and_accept(s)
        code = program.wait(30)
    assert code == 0, "exit code %d" % code
    check_files(before, {**snapshot(root), **top_files(out)}, os.path.join(out, "holiday.avi"), data)
    return "the stub joined %d bytes from 3 pieces" % len(data)


def main():
    base = os.path.join(winetest.drive_c(), "mendrel-join-gui")
    out = winetest.drive_c()
    results, strays = [], []
    for name, run in (("ok", run_browse_and_ok),
                      ("cancel", lambda r, o: run_prompt_cancel(r, o, "button")),
                      ("escape", lambda r, o: run_prompt_cancel(r, o, "escape")),
                      ("copy", run_cancel_during_copy),
                      ("saveas", run_save_as),
                      ("stub", run_stub_join)):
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
