"""mendrelw.exe as a user meets it: its ids and texts, read from its own
sources (src/gui/mendrelw_ids.h and mendrelw.rc), and the window driven
through the automation program."""
import os
import re
import sys
import time

import winetest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "journeys"))
GUI = os.path.join(HERE, os.pardir, os.pardir, os.pardir, "src", "gui")

LOCALES = {"fr": "fr_FR.UTF-8", "en": "en_US.UTF-8", "de": "de_DE.UTF-8"}
BASE_NAMES = {"fr": "W_FRENCH", "en": "W_ENGLISH", "de": "W_GERMAN"}
IDCANCEL, IDYES, IDNO = 2, 6, 7
CB_GETCOUNT, CB_GETCURSEL, CB_SETCURSEL = 0x146, 0x147, 0x14E
CBN_SELCHANGE = 1
PBM_GETPOS = 0x408
BM_GETCHECK = 0x0F0
WM_CLOSE = 0x10


def _ids():
    values = {}
    with open(os.path.join(GUI, "mendrelw_ids.h"), encoding="utf-8") as f:
        for m in re.finditer(r"^#define\s+([A-Z][A-Z0-9_]*)\s+(\d+)", f.read(), re.M):
            values[m.group(1)] = int(m.group(2))
    return values


IDS = _ids()
globals().update(IDS)


def _rc_string(s):
    """A windres string's text ("" is one quote, \\n a line feed, \\\\ a backslash)."""
    out, i = [], 0
    while i < len(s):
        if s[i] == '"' and s[i + 1:i + 2] == '"':
            out.append('"')
            i += 2
        elif s[i] == "\\" and i + 1 < len(s):
            out.append({"n": "\n", "\\": "\\", "t": "\t"}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def _texts():
    """{lang: {"strings": {offset name: text}, "dialog": [the SPLIT_DIALOG arguments]}}"""
    with open(os.path.join(GUI, "mendrelw.rc"), encoding="utf-8") as f:
        rc = f.read()
    quoted = r'"((?:[^"]|"")*)"'
    out = {}
    for lang, base in BASE_NAMES.items():
        strings = {}
        for m in re.finditer(r"^\s*%s \+ (WS_[A-Z_]+)(?: \+ (\d+))?,\s*%s\s*$" % (base, quoted), rc, re.M):
            key = m.group(1) + ("+" + m.group(2) if m.group(2) else "")
            strings[key] = _rc_string(m.group(3))
        call = re.search(r"^SPLIT_DIALOG\(%s \+ DLG_SPLIT,(.*?)\)\s*$" % base, rc, re.M | re.S)
        dialog = [_rc_string(t) for t in re.findall(quoted, call.group(1))]
        out[lang] = {"strings": strings, "dialog": dialog}
    return out


TEXTS = _texts()


def text(lang, key):
    return TEXTS[lang]["strings"][key]


def fill(lang, key, *args):
    """The string with each %s, %u or %d replaced in order, as the program fills it."""
    args = list(args)
    return re.sub(r"%[sud]", lambda m: str(args.pop(0)), text(lang, key))


def sendto_folder():
    users = os.path.join(winetest.drive_c(), "users")
    for user in sorted(os.listdir(users)):
        folder = os.path.join(users, user, "AppData", "Roaming", "Microsoft", "Windows", "SendTo")
        if os.path.isdir(folder) and user != "Public":
            return folder
    return None


class Window:
    """One run of mendrelw.exe and its window."""

    def __init__(self, auto, exe, args=(), lang="en", locale=None, timeout=None):
        self.auto, self.lang = auto, lang
        self.program = winetest.start(exe, list(args), locale=locale or LOCALES[lang])
        wait = timeout or float(os.environ.get("MENDREL_WINDOW_WAIT", "20"))
        found = auto.find(image="mendrelw.exe", timeout=wait)
        self.hwnd = found["hwnd"]
        self.window = found
        self.items = {c["id"]: c["hwnd"] for c in auto.children(self.hwnd) if c["parent"] == self.hwnd}

    def item(self, control):
        return self.items[control]

    def text(self, control):
        return self.auto.text(self.item(control))

    def set(self, control, value):
        self.auto.set_text(self.item(control), value)

    def click(self, control):
        self.auto.click(self.item(control))

    def enabled(self, control):
        return self.auto.info(self.item(control))["enabled"]

    def checked(self, control):
        return self.auto.send(self.item(control), BM_GETCHECK) == 1

    def select(self, control, index):
        self.auto.send(self.item(control), CB_SETCURSEL, index)
        self.auto.command(self.hwnd, control, CBN_SELCHANGE)

    def message(self):
        return self.text(IDC_MESSAGE)

    def idle(self):
        return self.text(IDCANCEL) == text(self.lang, "WS_CLOSE") and self.enabled(IDC_SPLIT)

    def split(self, timeout=120):
        """Clicks Split and waits for the outcome; returns the message shown."""
        self.click(IDC_SPLIT)
        return self.wait_idle(timeout)

    def wait_idle(self, timeout=120):
        end = time.time() + timeout
        time.sleep(0.3)
        while time.time() < end:
            if self.idle():
                return self.message()
            time.sleep(0.2)
        raise AssertionError("the split still runs after %d s: %r" % (timeout, self.message()))

    def progress(self):
        return self.auto.send(self.item(IDC_PROGRESS), PBM_GETPOS)

    def owned_box(self, timeout=20):
        """The message box the window opened (a dialog of the same process owned by it)."""
        end = time.time() + timeout
        while time.time() < end:
            for w in self.auto.windows(self.window["pid"]):
                if w["hwnd"] != self.hwnd and w["visible"] and w["class"] == "#32770" and w["owner"] == self.hwnd:
                    return w
            time.sleep(0.2)
        raise AssertionError("no message box came")

    def box_text(self, box):
        return " ".join(c["text"] for c in self.auto.children(box["hwnd"]) if c["class"] == "Static" and c["text"])

    def answer(self, box, button):
        target = self.auto.item(box["hwnd"], button)
        self.auto.click(target["hwnd"])
        self.auto.gone(box["hwnd"], timeout=10)

    def close(self, timeout=30):
        """Closes the idle window with its Close button; the exit code."""
        self.click(IDCANCEL)
        return self.program.wait(timeout)

    def every_item_fits(self, check, where, control):
        """Each item of a combo box fits its closed field, selected in turn."""
        combo = self.item(control)
        selected = self.auto.send(combo, CB_GETCURSEL)
        for i in range(self.auto.send(combo, CB_GETCOUNT)):
            self.auto.send(combo, CB_SETCURSEL, i)
            m = self.auto.call("measure", combo)
            check(m["need"][0] <= m["room"][0] and m["need"][1] <= m["room"][1],
                  "%s: item %d of control %d %r needs %r pixels, has %r" % (
                      where, i, control, m["text"], m["need"], m["room"]))
        self.auto.send(combo, CB_SETCURSEL, selected)

    def fits(self, check, where):
        """Every control's text fits its control (the message area's too)."""
        for control, hwnd in sorted(self.items.items()):
            m = self.auto.call("measure", hwnd)
            if not m["measured"]:
                continue
            need, room = m["need"], m["room"]
            check(need[0] <= room[0] and need[1] <= room[1],
                  "%s: control %d %r needs %r pixels, has %r" % (where, control, m["text"][:60], need, room))
