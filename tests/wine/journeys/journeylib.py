"""Whole joins as a user makes them: files written by `mendrel split`, the
self-joining file started from its own folder, and every window answered
through the automation program.

A journey lives in C:\\mendrel-journeys\\<name> (Wine's folder browser cannot
reach a Z: path) with the set in set\\, an empty out\\ for the target and
other\\ for pieces the user has to look for. Every file under it is recorded
before the join and compared afterwards: the pieces must be unchanged and the
only new file the rebuilt one, byte for byte."""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import time

import winetest

ROOT = "mendrel-journeys"
WELCOME_CAPTION = "Quendle - Mendrel"
COUNTED_MAGIC, SIZED_MAGIC = 0x01287D5B, 0x02BBA04B

# Texts the user sees, by string offset, in the three languages.
TEXTS = {
    "fr": {
        4: "Choisissez un dossier de destination :",
        6: "Erreur fichier",
        9: "\"%s\" :\nImpossible d'\u00e9crire dans le fichier destination.\n\nOp\u00e9ration annul\u00e9e.",
        11: "R\u00e9assemblage du fichier %s",
        12: "Vers %s",
        13: "Dossier de destination",
        14: "La place disponible dans le dossier que vous avez choisi est insuffisante.\n"
            "Choisissez un autre dossier destination.",
        15: "%s\nCe fichier existe d\u00e9j\u00e0.\n\nVoulez-vous le remplacer ?",
        17: "R\u00e9assemblage d'un fichier",  # also the joining dialog's caption
        18: "Fichiers Self-Split (*.vrk)",  # the filter's first description
        19: "Ce fichier ex\u00e9cutable est corrompu.\n\nR\u00e9assemblage impossible.",
    },
    "en": {
        4: "Pick an output folder :",
        6: "File Error",
        9: "\"%s\" :\nUnable to write in the target file.\n\nCommand aborted.",
        11: "Joining the file %s",
        12: "To %s",
        13: "Target Directory :",
        14: "The free space on the target folder is insuffisant.\nChoose another target folder.",
        15: "%s\nThe file already exists.\n\nDo you want to replace it ?",
        17: "Joining the files",
        18: "Self-Split Files (*.vrk)",
        19: "This executable file is corrupted.\n\nThe file joining is aborted.",
    },
    "de": {
        4: "Zielordner w\u00e4hlen :",
        6: "Dateifehler",
        9: "\"%s\" :\nKann in Zieldatei nicht schreiben.\n\nBefehl abgebrochen.",
        11: "verschmelze Datei %s",
        12: "Nach %s",
        13: "Zielordner",
        14: "Freier Speicher im Zielordner reicht nicht aus.\nBitte anderen Zielordner w\u00e4hlen.",
        15: "%s\nThis file already exists.\n\nWould you replace it ?",
        17: "Datei verschmelzen",
        18: "Self-Dateien teilen (*.vrk)",
        19: "Diese ausf\u00fchrbare Datei is defekt.\n\nDie Dateizusammenf\u00fchrung wird abgebrochen.",
    },
}
LOCALES = {"fr": "fr_FR.UTF-8", "en": "en_US.UTF-8", "de": "de_DE.UTF-8"}
BASES = {"fr": 0, "en": 100, "de": 200}

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
TVM_EXPAND, TVM_GETNEXTITEM, TVM_SELECTITEM = 0x1102, 0x110A, 0x110B
TVGN_ROOT, TVGN_NEXT, TVGN_PARENT, TVGN_CHILD, TVGN_CARET, TVE_EXPAND = 0, 1, 3, 4, 9, 2
WM_CHAR = 0x102
PBM_GETPOS = 0x408
# The tree's type-ahead starts a new prefix 450 ms after the last key; the
# caret is read once the keys (posted, so behind any sent message) are taken.
TREE_KEY_DELAY = 0.55


def tool():
    path = os.environ.get("MENDREL_TOOL") or os.path.join(
        os.environ["MENDREL_HOST_TOOLS_DIR"], os.pardir, "src", "cli", "mendrel")
    path = os.path.normpath(path)
    assert os.access(path, os.X_OK), "the mendrel tool is not built: %s" % path
    return path


def data(size, seed):
    """size bytes with no two 1 KiB blocks alike (a prime-length pattern)."""
    block = random.Random(seed).randbytes(65521)
    return (block * (size // len(block) + 1))[:size]


def split(original, out_dir, *args):
    """`mendrel split` with the x86_64 stub in front; returns the files written."""
    os.makedirs(out_dir, exist_ok=True)
    before = set(os.listdir(out_dir))
    subprocess.run([tool(), "split", original, "--stub", winetest.stub(), "-o", out_dir, "-q"] + list(args),
                   check=True, stdin=subprocess.DEVNULL)
    return sorted(set(os.listdir(out_dir)) - before)


def header(magic, number, name, total, count=1):
    """A payload header as the splitter writes it (name: bytes)."""
    tail = struct.pack("<IB", total, count) if magic == COUNTED_MAGIC else struct.pack("<II", total, 0)
    return struct.pack("<IBB", magic, number, len(name)) + name + b"\0" + tail


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def listing(root):
    """{relative path: sha256} of every file under root, and the folders."""
    files = {}
    for base, dirs, names in os.walk(root):
        for d in dirs:
            files[os.path.relpath(os.path.join(base, d), root) + "/"] = "dir"
        for n in names:
            p = os.path.join(base, n)
            files[os.path.relpath(p, root)] = digest(p)
    return files


def around():
    """Names where a stray target would land outside a journey's folders:
    the top of C: and of the journeys' folder, and the users' Desktop and
    Documents (a browser that selected nothing answers with the Desktop).
    Wine makes the rest of a user's profile as it likes."""
    c = winetest.drive_c()
    files = lambda d: {n for n in os.listdir(d) if os.path.isfile(os.path.join(d, n))}
    # Files only: other tests that may run meanwhile make folders on C:.
    names = {("C:", n) for n in files(c)}
    if os.path.isdir(os.path.join(c, ROOT)):
        names |= {(ROOT, n) for n in files(os.path.join(c, ROOT))}
    users = os.path.join(c, "users")
    for user in os.listdir(users):
        for d in ("Desktop", "Documents"):
            folder = os.path.join(users, user, d)
            if os.path.isdir(folder):
                names |= {(folder, n) for n in os.listdir(folder)}
    return names


class Journey:
    """The folders of one journey and their recorded state."""

    def __init__(self, name, lang):
        self.name, self.lang = name, lang
        self.texts = TEXTS[lang]
        self.root = os.path.join(winetest.drive_c(), ROOT, name)
        shutil.rmtree(self.root, ignore_errors=True)
        self.originals = os.path.join(winetest.drive_c(), ROOT, "originals", name)
        shutil.rmtree(self.originals, ignore_errors=True)
        for d in ("set", "out", "other"):
            os.makedirs(os.path.join(self.root, d))
        os.makedirs(self.originals)
        self.shots = 0
        self.before = None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def win(self, *parts):
        return winetest.to_windows(self.path(*parts))

    def original(self, file_name, size, seed):
        """The file to split, kept outside the journey's folders."""
        path = os.path.join(self.originals, file_name)
        content = data(size, seed)
        with open(path, "wb") as f:
            f.write(content)
        return path, content

    def record(self):
        self.before = listing(self.root)
        self.around = around()

    def check_files(self, target=None, content=None, also_new=()):
        """Nothing under the journey changed but the target (None: no file
        may be new); also_new: other paths the test itself made."""
        strays = around() - self.around
        assert not strays, "%s: written outside the journey's folders: %r" % (self.name, sorted(strays))
        after = listing(self.root)
        for rel, h in self.before.items():
            if rel == target:
                continue
            assert after.get(rel) == h, "%s: %s changed or removed" % (self.name, rel)
        new = set(after) - set(self.before) - set(also_new)
        if target is None:
            assert not new, "%s: files written: %r" % (self.name, sorted(new))
        else:
            assert new <= {target} and (target in new or target in self.before), \
                "%s: files written: %r, expected only %s" % (self.name, sorted(new), target)
            got = self.path(target)
            assert os.path.isfile(got), "%s: no rebuilt file %s" % (self.name, target)
            assert digest(got) == hashlib.sha256(content).hexdigest(), \
                "%s: %s differs from the original (%d bytes, want %d)" % (
                    self.name, target, os.path.getsize(got), len(content))

    def shot(self, what):
        self.shots += 1
        return winetest.screenshot("journey_%s_%s_%02d_%s" % (self.name, self.lang, self.shots, what))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.originals, ignore_errors=True)


def kind_of(window, children):
    ids = {c["id"]: c for c in children if c["parent"] == window["hwnd"]}
    classes = {c["class"] for c in children}
    if window["text"] == WELCOME_CAPTION:
        return "welcome"
    if "SysTreeView32" in classes:
        return "browser"
    if 150 in ids and "SysAnimate32" in classes:
        return "joining"
    if {100, 102, 4} <= set(ids) and ids[102]["class"] == "Edit":
        return "prompt"
    if "SHELLDLL_DefView" in classes or "ComboBoxEx32" in classes or 1137 in ids:
        return "file dialog"
    if 65535 in ids and window["class"] == "#32770":
        return "message"
    return "other"


class Run:
    """One start of a self-joining file and the windows it shows."""

    def __init__(self, auto, journey, exe, locale=None):
        self.auto, self.j, self.exe = auto, journey, exe
        self.program = winetest.start(exe, locale=locale or LOCALES[journey.lang], cwd=os.path.dirname(exe))
        self.pid = None
        self.joining = None

    # --- windows ------------------------------------------------------

    def shown(self):
        return [w for w in self.auto.windows(self.pid) if w["visible"]]

    def wait(self, kind, timeout=None):
        """The next visible window of that kind (with its children); any other
        window but the joining dialog showing meanwhile fails the journey.
        MENDREL_WINDOW_WAIT gives the default time, for slower (emulated) grounds."""
        if timeout is None:
            timeout = float(os.environ.get("MENDREL_WINDOW_WAIT", 20))
        end = time.time() + timeout
        seen = []
        while time.time() < end:
            seen = []
            for w in self.shown():
                try:
                    children = self.auto.children(w["hwnd"])
                except winetest.AutomationError:
                    continue  # closed since it was listed (the window answered last)
                k = kind_of(w, children)
                if k == kind:
                    if kind == "prompt":  # its Browse click was lost while it activated
                        self.active(w["hwnd"])
                    return w, {c["id"]: c for c in children if c["parent"] == w["hwnd"]}
                seen.append((k, w["text"], [c["text"] for c in children if c["text"]][:6]))
            if not self.program.running():
                break
            time.sleep(0.1)
        self.j.shot("failed_waiting_for_%s" % kind.replace(" ", "_"))
        raise AssertionError("%s: no %s appeared (program %s); windows: %r" % (
            self.j.name, kind, "running" if self.program.running() else "ended", seen))

    def active(self, hwnd, timeout=10):
        """Waits until the window is the foreground one, as a user would: a
        click on a button of a window that a slow (emulated) program is still
        activating can be lost."""
        end = time.time() + timeout
        try:
            while time.time() < end and not self.auto.info(hwnd)["foreground"]:
                time.sleep(0.1)
        except winetest.AutomationError:
            pass  # gone: the caller's next step says what went wrong

    def welcome_ok(self):
        w = self.auto.find(title=WELCOME_CAPTION, image=os.path.basename(self.exe), timeout=30)
        self.pid = w["pid"]
        self.j.shot("welcome")
        self.auto.click(self.auto.item(w["hwnd"], IDOK)["hwnd"])
        self.joining, _ = self.wait("joining")
        assert self.joining["text"] == self.j.texts[17], "%s: joining dialog titled %r" % (
            self.j.name, self.joining["text"])

    def owned(self, window):
        assert window["owner"] == self.joining["hwnd"], "%s: %r is not owned by the joining dialog" % (
            self.j.name, window["text"])

    # --- the folder browser -------------------------------------------

    def browse(self, folder, title_offset=4):
        """Answers the folder browser with folder (a Windows path), picked in
        its tree the way a user types: the drive, then each folder."""
        browser, ids = self.wait("browser")
        self.owned(browser)
        texts = [c["text"] for c in ids.values()]
        assert self.j.texts[title_offset] in texts, "%s: browser title lines %r" % (self.j.name, texts)
        assert not self.auto.info(self.joining["hwnd"])["enabled"], "joining dialog enabled under the browser"
        tree = next(c["hwnd"] for c in ids.values() if c["class"] == "SysTreeView32")
        drive, _, rest = folder.partition(":\\")
        steps = [p for p in rest.split("\\") if p]
        # The tree's type-ahead takes no space or ':', and the names of My
        # Computer and of the drives depend on the language and the labels.
        # So My Computer is found as the top folder above the browser's
        # first selection (or above the journeys' own folder on C:, which
        # shows expanded when nothing is selected), and the drive as its
        # child in letter order; the folders below are typed.
        assert all(" " not in p for p in steps), "a folder name with a space cannot be typed: %s" % folder
        root = self.auto.send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)
        item = self.auto.send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) or self.type_ahead(tree, root, ROOT, folder)
        parent = self.auto.send(tree, TVM_GETNEXTITEM, TVGN_PARENT, item)
        while parent and parent != root:
            item, parent = parent, self.auto.send(tree, TVM_GETNEXTITEM, TVGN_PARENT, parent)
        assert parent == root, "%s: the browser's selection is not below its root" % self.j.name
        drives, child = [], self.auto.send(tree, TVM_GETNEXTITEM, TVGN_CHILD, item)
        while child:
            drives.append(child)
            child = self.auto.send(tree, TVM_GETNEXTITEM, TVGN_NEXT, child)
        letters = sorted(l for l, unix in winetest._drives().items() if os.path.exists(unix))
        at = letters.index(drive.upper())
        assert at < len(drives), "%s: drive %s: not under My Computer (%d items)" % (self.j.name, drive, len(drives))
        caret = drives[at]
        self.auto.send(tree, TVM_SELECTITEM, TVGN_CARET, caret)
        self.auto.send(tree, TVM_EXPAND, TVE_EXPAND, caret)
        for step in steps:
            caret = self.type_ahead(tree, caret, step, folder)
        self.j.shot("browser")
        self.auto.click(ids[IDOK]["hwnd"])
        self.auto.gone(browser["hwnd"])

    def type_ahead(self, tree, caret, text, folder):
        """Selects caret, types text into the tree and expands the item that
        the type-ahead selected (the first shown below caret whose name starts
        with text)."""
        self.auto.send(tree, TVM_SELECTITEM, TVGN_CARET, caret)
        for ch in text:
            self.auto.post(tree, WM_CHAR, ord(ch), 1)
        time.sleep(TREE_KEY_DELAY)
        now = self.auto.send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)
        # An emulated program may not have taken the keys yet: once the
        # caret moves, it is read again when the rest have had their time.
        end = time.time() + 10
        while (not now or now == caret) and time.time() < end:
            time.sleep(0.1)
            now = self.auto.send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)
            if now and now != caret:
                time.sleep(TREE_KEY_DELAY)
                now = self.auto.send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)
        if not now or now == caret:
            self.j.shot("browser_lost_at_" + text)
        assert now and now != caret, "%s: no tree item %r on the way to %s" % (self.j.name, text, folder)
        self.auto.send(tree, TVM_EXPAND, TVE_EXPAND, now)
        return now

    # --- message boxes ------------------------------------------------

    def message(self, caption_offset, text, answer=IDOK, name="message"):
        """Checks a message box of the join (caption and text exactly) and
        presses the answer button."""
        box, ids = self.wait("message")
        self.owned(box)
        assert box["text"] == self.j.texts[caption_offset], "%s: caption %r, want %r" % (
            self.j.name, box["text"], self.j.texts[caption_offset])
        assert ids[65535]["text"] == text, "%s: message %r, want %r" % (self.j.name, ids[65535]["text"], text)
        assert answer in ids, "%s: no button %d in %r" % (self.j.name, answer, box["text"])
        self.j.shot(name)
        self.auto.click(ids[answer]["hwnd"])
        self.auto.gone(box["hwnd"])

    # --- file dialogs ---------------------------------------------------

    def file_dialog(self, owner, path, name, look_in, first_name, open_file):
        """Checks the open or save dialog as it opens (the folder it shows,
        the file name it offers, for the open-file dialog the first pair of
        the filter), then types a full path into it and confirms it."""
        dialog, ids = self.wait("file dialog")
        assert dialog["owner"] == owner, "%s: file dialog owned by %r" % (self.j.name, dialog["owner"])
        assert dialog["text"] == self.j.texts[17], "%s: file dialog title %r" % (self.j.name, dialog["text"])
        children = self.auto.children(dialog["hwnd"])
        combo = lambda i: next(c["text"] for c in children if c["id"] == i and c["class"] == "ComboBox")
        assert combo(1137) == look_in, "%s: file dialog shows the folder %r" % (self.j.name, combo(1137))
        if open_file:
            assert combo(1136) == self.j.texts[18], "%s: filter %r" % (self.j.name, combo(1136))
        box = next(c for c in children if c["class"] == "Edit" and c["visible"])
        assert box["text"] == first_name, "%s: file dialog offers %r" % (self.j.name, box["text"])
        self.auto.set_text(box["hwnd"], path)
        self.j.shot(name)
        # Its toolbar has the id 1 too: the button is the one that confirms.
        button = next(c for c in children if c["id"] == IDOK and c["class"] == "Button"
                      and c["parent"] == dialog["hwnd"])
        self.auto.click(button["hwnd"])
        self.auto.gone(dialog["hwnd"])
        return dialog

    # --- the missing-piece prompt --------------------------------------

    def prompt(self, number, tried, name="prompt"):
        """Checks the prompt as it opens: the message with the piece's
        number, the path last tried, OK enabled."""
        prompt, ids = self.wait("prompt")
        self.owned(prompt)
        template = next(d for d in winetest.dialog_templates(winetest.stub())
                        if d["id"] == BASES[self.j.lang] + 12)
        message = next(c["text"] for c in template["controls"] if c["id"] == 100).replace("%d", str(number))
        assert ids[100]["text"] == message, "%s: prompt says %r, want %r" % (self.j.name, ids[100]["text"], message)
        assert ids[102]["text"] == tried, "%s: prompt offers %r, want %r" % (self.j.name, ids[102]["text"], tried)
        assert self.auto.info(ids[IDOK]["hwnd"])["enabled"], "OK disabled"
        assert not self.auto.info(self.joining["hwnd"])["enabled"], "joining dialog enabled under the prompt"
        self.j.shot(name)
        return prompt, ids

    def status(self):
        line = lambda i: self.auto.text(self.auto.item(self.joining["hwnd"], i)["hwnd"])
        return line(101), line(102)

    def end(self, timeout=30):
        """The program ends by itself, with exit code 0."""
        end = time.time() + timeout
        while self.program.running() and time.time() < end:
            time.sleep(0.1)
        if self.program.running():
            shown = [(w["text"], [c["text"] for c in self.auto.children(w["hwnd"]) if c["text"]][:4])
                     for w in self.shown()]
            raise AssertionError("%s: the program still runs after %d s, showing %r" % (self.j.name, timeout, shown))
        code = self.program.wait(1)
        assert code == 0, "%s: exit code %d" % (self.j.name, code)

    def close(self):
        self.program.kill()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            try:  # the screen as the journey failed, before its windows go
                print("screen at the failure: %s" % self.j.shot("failure"), file=sys.stderr)
            except Exception:
                pass
            code = self.program.proc.poll()
            print("the program %s" % ("still ran" if code is None else "had ended with exit status %d" % code),
                  file=sys.stderr)
        self.close()
