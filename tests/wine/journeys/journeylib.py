"""Whole joins as a user makes them: files written by `mendrel split`, the
self-joining file started from its own folder, and every window answered
through the window driver (driver.py).

A journey lives in C:\\mendrel-journeys\\<name> (Wine's folder browser cannot
reach a Z: path) with the set in set\\, an empty out\\ for the target and
other\\ for pieces the user has to look for. Every file under it is recorded
before the join and compared afterwards: the pieces must be unchanged and the
only new file the rebuilt one, byte for byte."""
import os
import shutil

import driver
import files
import sets
import texts
import winetest

ROOT = driver.JOURNEYS


def around():
    """Names where a stray target would land outside a journey's folders:
    the top of C: and of the journeys' folder, and the users' Desktop and
    Documents (a browser that selected nothing answers with the Desktop).
    Wine makes the rest of a user's profile as it likes."""
    c = winetest.drive_c()
    top = lambda d: {n for n in os.listdir(d) if os.path.isfile(os.path.join(d, n))}
    # Files only: other tests that may run meanwhile make folders on C:.
    names = {("C:", n) for n in top(c)}
    if os.path.isdir(os.path.join(c, ROOT)):
        names |= {(ROOT, n) for n in top(os.path.join(c, ROOT))}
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
        self.texts = texts.strings(lang)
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
        content = sets.data(size, seed)
        with open(path, "wb") as f:
            f.write(content)
        return path, content

    def other_set(self, seed):
        """Another set of a file of the same name (another size, 41,000
        bytes), split into other\\ in four pieces."""
        os.makedirs(os.path.join(self.originals, "b"))
        other_original = os.path.join(self.originals, "b", "report.doc")
        with open(other_original, "wb") as f:
            f.write(sets.data(41000, seed))
        sets.split(other_original, self.path("other"), "--pieces", "4")

    def record(self):
        self.before = files.snapshot(self.root)
        self.around = around()

    def check_files(self, target=None, content=None, also_new=()):
        """Nothing under the journey changed but the target (a path relative
        to the journey's folder; None: no file may be new); also_new: other
        paths the test itself made."""
        strays = around() - self.around
        assert not strays, "%s: written outside the journey's folders: %r" % (self.name, sorted(strays))
        files.check_only_target(self.before, files.snapshot(self.root), target and self.path(target), content,
                                [self.path(p) for p in also_new], self.name)

    def start(self, auto, exe, locale=None):
        """Starts the self-joining file exe from its own folder; the driver
        of its windows."""
        program = winetest.start(exe, locale=locale or texts.LOCALES[self.lang], cwd=os.path.dirname(exe))
        return driver.Driver(auto, program, os.path.basename(exe), self.lang, self.name, self.shot)

    def shot(self, what):
        self.shots += 1
        return winetest.screenshot("journey_%s_%s_%02d_%s" % (self.name, self.lang, self.shots, what))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.originals, ignore_errors=True)
