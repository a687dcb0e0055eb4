"""The one window driver: follows the windows of one run of a self-joining
file (the stub, or join_worker_test.exe joining with the real dialogs)
through the automation program, tells them apart, checks each as it opens
and answers it as a user does. The journeys, the join dialog test and
scripts/demo.py all drive the join through it."""
import os
import sys
import time

import ids
import pe
import texts
import winetest

TVM_EXPAND, TVM_GETNEXTITEM, TVM_SELECTITEM = 0x1102, 0x110A, 0x110B
TVGN_ROOT, TVGN_NEXT, TVGN_PARENT, TVGN_CHILD, TVGN_CARET, TVE_EXPAND = 0, 1, 3, 4, 9, 2
WM_CHAR = 0x102
PBM_GETRANGE, PBM_GETPOS = 0x407, 0x408
VK_RETURN, VK_ESCAPE = 0x0D, 0x1B
EM_GETSEL, EM_GETMARGINS, EM_POSFROMCHAR = 0xB0, 0xD4, 0xD6
# The tree's type-ahead starts a new prefix 450 ms after the last key.
TREE_KEY_DELAY = 0.55
# The most time between sending one key and the answer to the next that
# still proves both were taken within 450 ms of each other (the tick count
# the tree reads moves in steps of up to 16 ms).
TREE_KEY_GAP = 0.43
# Where the journeys keep their folders; the browser, finding nothing
# selected, shows it expanded.
JOURNEYS = "mendrel-journeys"


def kind_of(window, children):
    """welcome, browser, joining, prompt, file dialog, message or other."""
    own = {c["id"]: c for c in children if c["parent"] == window["hwnd"]}
    classes = {c["class"] for c in children}
    if window["text"] == texts.CAPTION:
        return "welcome"
    if "SysTreeView32" in classes:
        return "browser"
    if ids.IDC_JOINING_PROGRESS in own and "SysAnimate32" in classes:
        return "joining"
    if {ids.IDC_MISSING_MESSAGE, ids.IDC_MISSING_PATH, ids.IDC_MISSING_BROWSE} <= set(own) \
            and own[ids.IDC_MISSING_PATH]["class"] == "Edit":
        return "prompt"
    if "SHELLDLL_DefView" in classes or "ComboBoxEx32" in classes or ids.FILE_DIALOG_FOLDER in own:
        return "file dialog"
    if ids.IDC_STATIC in own and window["class"] == "#32770":
        return "message"
    return "other"


def window_wait():
    """How long a window may take to come: MENDREL_WINDOW_WAIT gives it for
    slower (emulated) grounds."""
    return float(os.environ.get("MENDREL_WINDOW_WAIT", 30))


def find_welcome(auto, image="mendrel-stub.exe", timeout=None):
    """The welcome dialog of a program started from the exe named image."""
    return auto.find(title=texts.CAPTION, image=image, timeout=window_wait() if timeout is None else timeout)


class Driver:
    """One run of a program that joins, and the windows it shows.

    program: a winetest.Program; image: its exe's file name (its windows are
    found by it); lang: the language its texts are expected in; name: how
    failures name the run; shot(what): takes a screenshot, or None."""

    def __init__(self, auto, program, image, lang="en", name=None, shot=None):
        self.auto, self.program, self.image = auto, program, image
        self.lang, self.texts = lang, texts.strings(lang)
        self.name = name or image
        self._shot = shot
        self.pid = None
        self.joining = None

    def shot(self, what):
        return self._shot(what) if self._shot else None

    # --- windows ------------------------------------------------------

    def shown(self):
        if self.pid is None:
            self.pid = self.auto.find(image=self.image, timeout=30)["pid"]
        return [w for w in self.auto.windows(self.pid) if w["visible"]]

    def wait(self, kind, timeout=None):
        """The next visible window of that kind and its own controls by id;
        when none comes before the timeout or the program's end, the test
        fails, naming the windows shown meanwhile (by default after
        window_wait())."""
        if timeout is None:
            timeout = window_wait()
        began = time.time()
        end = began + timeout
        seen = []
        while time.time() < end:
            seen = []
            for w in self.shown():
                children = self.auto.children_if_alive(w["hwnd"])
                if children is None:
                    continue
                k = kind_of(w, children)
                if k == kind:
                    # How long windows take is what the waits are set from.
                    print("%s: %s after %.1f s" % (self.name, kind, time.time() - began), flush=True)
                    if kind == "prompt":  # its Browse click was lost while it activated
                        self.active(w["hwnd"])
                    return w, {c["id"]: c for c in children if c["parent"] == w["hwnd"]}
                seen.append((k, w["text"], [c["text"] for c in children if c["text"]][:6]))
            if not self.program.running():
                break
            time.sleep(0.1)
        self.shot("failed_waiting_for_%s" % kind.replace(" ", "_"))
        raise AssertionError("%s: no %s appeared (program %s); windows: %r" % (
            self.name, kind, "running" if self.program.running() else "ended", seen))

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

    def welcome(self):
        began = time.time()
        w = find_welcome(self.auto, self.image)
        print("%s: welcome after %.1f s" % (self.name, time.time() - began), flush=True)
        self.pid = w["pid"]
        return w, {c["id"]: c for c in self.auto.children(w["hwnd"]) if c["parent"] == w["hwnd"]}

    def welcome_ok(self):
        """OK in the welcome dialog: the joining dialog comes, with its caption."""
        w, own = self.welcome()
        self.shot("welcome")
        self.auto.click(own[ids.IDOK]["hwnd"])
        self.wait_joining()

    def wait_joining(self):
        self.joining, own = self.wait("joining")
        assert self.joining["text"] == self.texts[ids.STR_JOINING_TITLE], "%s: joining dialog titled %r" % (
            self.name, self.joining["text"])
        return self.joining, own

    def owned(self, window):
        assert window["owner"] == self.joining["hwnd"], "%s: %r is not owned by the joining dialog" % (
            self.name, window["text"])

    def status(self):
        """The joining dialog's two lines: the piece and the target."""
        line = lambda i: self.auto.text(self.auto.item(self.joining["hwnd"], i)["hwnd"])
        return line(ids.IDC_JOINING_PIECE), line(ids.IDC_JOINING_TARGET)

    def progress_bar(self):
        return self.auto.item(self.joining["hwnd"], ids.IDC_JOINING_PROGRESS)["hwnd"]

    # --- the folder browser -------------------------------------------

    def browse(self, folder=None, title_offset=ids.STR_BROWSE_TITLE):
        """Checks the folder browser as it opens (owned by the joining
        dialog, which takes no input meanwhile, with its title line) and
        answers it with folder (a Windows path), picked in its tree the way
        a user types: the drive, then each folder; None takes the folder it
        preselected."""
        if self.joining is None:
            self.wait_joining()
        browser, own = self.wait("browser")
        self.owned(browser)
        shown = [c["text"] for c in own.values()]
        assert self.texts[title_offset] in shown, "%s: browser title lines %r" % (self.name, shown)
        assert not self.auto.info(self.joining["hwnd"])["enabled"], "%s: joining dialog enabled under the browser" % (
            self.name)
        if folder is not None:
            self._pick(own, folder)
        self.shot("browser")
        self.auto.click(own[ids.IDOK]["hwnd"])
        self.auto.gone(browser["hwnd"])

    def _pick(self, own, folder):
        tree = next(c["hwnd"] for c in own.values() if c["class"] == "SysTreeView32")
        drive, _, rest = folder.partition(":\\")
        steps = [p for p in rest.split("\\") if p]
        # The tree's type-ahead takes no space or ':', and the names of My
        # Computer and of the drives depend on the language and the labels.
        # So My Computer is found as the top folder above the browser's
        # first selection (or above the journeys' own folder on C:, which
        # shows expanded when nothing is selected), and the drive as its
        # child in letter order; the folders below are typed.
        assert all(" " not in p for p in steps), "a folder name with a space cannot be typed: %s" % folder
        send = self.auto.send
        root = send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)
        item = send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) or self._type_ahead(tree, root, JOURNEYS, folder, child=False)
        parent = send(tree, TVM_GETNEXTITEM, TVGN_PARENT, item)
        while parent and parent != root:
            item, parent = parent, send(tree, TVM_GETNEXTITEM, TVGN_PARENT, parent)
        assert parent == root, "%s: the browser's selection is not below its root" % self.name
        drives, child = [], send(tree, TVM_GETNEXTITEM, TVGN_CHILD, item)
        while child:
            drives.append(child)
            child = send(tree, TVM_GETNEXTITEM, TVGN_NEXT, child)
        letters = sorted(l for l, unix in winetest.drives().items() if os.path.exists(unix))
        at = letters.index(drive.upper())
        assert at < len(drives), "%s: drive %s: not under My Computer (%d items)" % (self.name, drive, len(drives))
        caret = drives[at]
        send(tree, TVM_SELECTITEM, TVGN_CARET, caret)
        send(tree, TVM_EXPAND, TVE_EXPAND, caret)
        for step in steps:
            caret = self._type_ahead(tree, caret, step, folder)

    def _type_ahead(self, tree, caret, text, folder, child=True):
        """Selects caret, types text into the tree and expands the item that
        the type-ahead selected (the first shown below caret whose name starts
        with text; child: it must be a child of caret).

        The tree takes a key as the next letter of its search only when it
        comes within 450 ms of the one before, measured where the keys are
        taken; a slow or emulated program that takes long over a selection
        change would see a typed name as several searches. So each key is
        sent, not posted, and the name counts as typed only when every key
        was taken within TREE_KEY_GAP of the one before, as measured here
        from sending one to the next one's answer; otherwise it is typed
        anew from caret, until a minute has passed."""
        send = self.auto.send
        end = time.time() + 60
        tries = 0
        while True:
            tries += 1
            send(tree, TVM_SELECTITEM, TVGN_CARET, caret)
            time.sleep(TREE_KEY_DELAY)  # so that the first key starts a search of its own
            slowest, sent = 0.0, None
            for ch in text:
                start = time.monotonic()
                send(tree, WM_CHAR, ord(ch), 1)
                if sent is not None:
                    slowest = max(slowest, time.monotonic() - sent)
                sent = start
            if slowest <= TREE_KEY_GAP:
                break
            print("%s: typing %r took %.0f ms between two keys; typed again" % (self.name, text, slowest * 1000),
                  file=sys.stderr)
            assert time.time() < end, "%s: %r could not be typed in the browser's tree within %d tries" % (
                self.name, text, tries)
        now = send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)
        found = now and now != caret and (not child or send(tree, TVM_GETNEXTITEM, TVGN_PARENT, now) == caret)
        if not found:
            self.shot("browser_lost_at_" + text)
        assert found, "%s: no tree item %r on the way to %s" % (self.name, text, folder)
        send(tree, TVM_EXPAND, TVE_EXPAND, now)
        return now

    # --- message boxes ------------------------------------------------

    def message(self, caption_offset, text, answer=ids.IDOK, name="message"):
        """Checks a message box of the join (owner, caption and text exactly)
        and presses the answer button."""
        box, own = self.wait("message")
        self.owned(box)
        assert box["text"] == self.texts[caption_offset], "%s: caption %r, want %r" % (
            self.name, box["text"], self.texts[caption_offset])
        said = own[ids.IDC_STATIC]["text"]
        assert said == text, "%s: message %r, want %r" % (self.name, said, text)
        assert answer in own, "%s: no button %d in %r" % (self.name, answer, box["text"])
        self.shot(name)
        self.auto.click(own[answer]["hwnd"])
        self.auto.gone(box["hwnd"])

    # --- file dialogs ---------------------------------------------------

    def file_dialog(self, owner, path, name, look_in, first_name, open_file):
        """Checks the open or save dialog as it opens (its owner and title,
        the folder it shows unless look_in is None, the file name it offers,
        for the open-file dialog the first pair of the filter), then types a full path into it
        and confirms it."""
        dialog, _ = self.wait("file dialog")
        assert dialog["owner"] == owner, "%s: file dialog owned by %r" % (self.name, dialog["owner"])
        assert dialog["text"] == self.texts[ids.STR_JOINING_TITLE], "%s: file dialog title %r" % (
            self.name, dialog["text"])
        children = self.auto.children(dialog["hwnd"])
        combo = lambda i: next(c["text"] for c in children if c["id"] == i and c["class"] == "ComboBox")
        if look_in is not None:
            assert combo(ids.FILE_DIALOG_FOLDER) == look_in, "%s: file dialog shows the folder %r" % (
                self.name, combo(ids.FILE_DIALOG_FOLDER))
        if open_file:
            assert combo(ids.FILE_DIALOG_FILTER) == texts.filter_name(self.lang), "%s: filter %r" % (
                self.name, combo(ids.FILE_DIALOG_FILTER))
        box = next(c for c in children if c["class"] == "Edit" and c["visible"])
        assert box["text"] == first_name, "%s: file dialog offers %r" % (self.name, box["text"])
        self.auto.set_text(box["hwnd"], path)
        self.shot(name)
        # Its toolbar has the id 1 too: the button is the one that confirms.
        button = next(c for c in children if c["id"] == ids.IDOK and c["class"] == "Button"
                      and c["parent"] == dialog["hwnd"])
        self.auto.click(button["hwnd"])
        self.auto.gone(dialog["hwnd"])
        return dialog

    # --- the missing-piece prompt --------------------------------------

    def prompt(self, number=None, tried=None, name="prompt", damaged=False):
        """The prompt as it opens: owned by the joining dialog, which takes
        no input meanwhile, with its template's caption, OK enabled; with number and
        tried, the message with the piece's number (as the stub's template
        words it, or the damaged-piece text) and the path last tried."""
        prompt, own = self.wait("prompt")
        self.owned(prompt)
        caption = texts.caption(ids.DLG_PIECE_MISSING, self.lang)
        assert prompt["text"] == caption, "%s: prompt titled %r, want %r" % (self.name, prompt["text"], caption)
        if number is not None:
            template = next(d for d in pe.dialog_templates(winetest.stub())
                            if d["id"] == texts.BASES[self.lang] + ids.DLG_PIECE_MISSING)
            message = texts.string(self.lang, ids.STR_PIECE_DAMAGED) if damaged else next(
                c["text"] for c in template["controls"] if c["id"] == ids.IDC_MISSING_MESSAGE)
            message = message.replace("%d", str(number))
            said = own[ids.IDC_MISSING_MESSAGE]["text"]
            assert said == message, "%s: prompt says %r, want %r" % (self.name, said, message)
        if tried is not None:
            offered = own[ids.IDC_MISSING_PATH]["text"]
            assert offered == tried, "%s: prompt offers %r, want %r" % (self.name, offered, tried)
            self.path_end_shown(own[ids.IDC_MISSING_PATH])
        assert self.auto.info(own[ids.IDOK]["hwnd"])["enabled"], "%s: OK disabled" % self.name
        assert not self.auto.info(self.joining["hwnd"])["enabled"], "%s: joining dialog enabled under the prompt" % (
            self.name)
        self.shot(name)
        return prompt, own

    def give_path(self, prompt, own, path):
        """Types path into the prompt's field and presses OK: the prompt goes."""
        self.auto.set_text(own[ids.IDC_MISSING_PATH]["hwnd"], path)
        self.auto.click(own[ids.IDOK]["hwnd"])
        self.auto.gone(prompt["hwnd"])

    def path_end_shown(self, field):
        """The prompt's file-name field shows its path's end, with the caret
        after the last character, and the piece's own name whole unless the
        name alone is wider than the field: a path wider than the field is
        scrolled to its end."""
        hwnd, path = field["hwnd"], field["text"]
        end, name = len(path), path.rfind("\\") + 1
        # Client x of a character's left edge (a signed word: those scrolled
        # out lie left of 0); Wine gives none for the place past the last.
        x = lambda i: (self.auto.send(hwnd, EM_POSFROMCHAR, i) & 0xFFFF ^ 0x8000) - 0x8000
        left, right = self.auto.send(hwnd, EM_GETMARGINS) & 0xFFFF, field["client"][0]
        first, last = x(name), x(end - 1)
        fits = last - first < right - left
        assert left <= last < right and (left <= first or not fits), \
            "%s: the field shows x %d to %d; %r starts at %d, its last character at %d" % (
                self.name, left, right, path[name:], first, last)
        selection = self.auto.send(hwnd, EM_GETSEL)
        assert (selection & 0xFFFF, selection >> 16 & 0xFFFF) == (end, end), "%s: the field's selection is %d-%d, " \
            "not the caret at the end (%d)" % (self.name, selection & 0xFFFF, selection >> 16 & 0xFFFF, end)

    # --- the end --------------------------------------------------------

    def end(self, timeout=30, code=0):
        """The program ends by itself, with that exit code."""
        end = time.time() + timeout
        while self.program.running() and time.time() < end:
            time.sleep(0.1)
        if self.program.running():
            shown = [(w["text"], [c["text"] for c in self.auto.children(w["hwnd"]) if c["text"]][:4])
                     for w in self.shown()]
            raise AssertionError("%s: the program still runs after %d s, showing %r" % (self.name, timeout, shown))
        got = self.program.wait(1)
        assert got == code, "%s: exit code %d, want %d" % (self.name, got, code)

    def close(self):
        self.program.kill()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            try:  # the screen as the run failed, before its windows go
                print("screen at the failure: %s" % self.shot("failure"), file=sys.stderr)
            except Exception:
                pass
            code = self.program.proc.poll()
            print("the program %s" % ("still ran" if code is None else "had ended with exit status %d" % code),
                  file=sys.stderr)
            self.program.show_log()
        self.close()
