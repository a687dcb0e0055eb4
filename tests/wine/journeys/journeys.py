"""Journeys through the self-joining file under Wine, driven only through the
windows a user sees. Usage: journeys.py GROUP [LANGUAGE]; the groups are the
functions in GROUPS below. See journeylib.py for how a journey is checked
and driver.py for how its windows are answered."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import driver
import ids
import sets
import signing
import texts
import winetest
from journeylib import Journey
from texts import fmt


# --- whole joins --------------------------------------------------------

SETS = [
    # name, file name, size, split arguments, self file, expected piece names
    ("counted-long", "report.doc", 40000, ["--pieces", "4"], "report.doc.1.exe",
     ["report.doc.1.exe"] + ["report.doc.%d.vrk" % n for n in range(2, 5)]),
    ("sized-short", "holiday.avi", 30000, ["--pieces", "12", "--scheme", "short", "--kind", "sized"], "HOLIDA~1.EXE",
     ["HOLIDA~1.EXE"] + ["HOLIDA~%d.vrk" % n for n in range(2, 10)] + ["HOLID~%d.vrk" % n for n in range(10, 13)]),
]

# A name with accents: the tool stores it in code page 1252 and names the
# pieces as Windows shows them, so the stub on a French system finds every
# piece without a prompt and rebuilds the file under its own name.
ACCENTED = ("accented-long", "R\u00e9union \u00e9t\u00e9.doc", 30000, ["--pieces", "3"],
            "R\u00e9union \u00e9t\u00e9.doc.1.exe",
            ["R\u00e9union \u00e9t\u00e9.doc.1.exe"] + ["R\u00e9union \u00e9t\u00e9.doc.%d.vrk" % n for n in (2, 3)])


def complete(auto, lang, how="locale"):
    """Both kinds of set, joined in one language, chosen by the locale or
    by the splitting tool's registry value (on a French system): browser
    title, target byte for byte, pieces untouched, nothing else written."""
    locale = None
    if how == "registry":
        locale = texts.LOCALES["fr"]
        winetest.set_language_value("REG_DWORD", str(texts.BASES[lang]))
    try:
        complete_sets(auto, lang, how, locale)
    finally:
        if how == "registry":
            winetest.clear_language_value()


def complete_sets(auto, lang, how, locale):
    cases = SETS + ([ACCENTED] if lang == "fr" and how == "locale" else [])
    for case, name, size, args, self_name, pieces in cases:
        j = Journey("%s-%s-%s" % (case, how, lang), lang)
        original, content = j.original(name, size, 11)
        written = sets.split(original, j.path("set"), *args)
        assert written == sorted(pieces), "%s: split wrote %r" % (j.name, written)
        j.record()
        with j.start(auto, j.path("set", self_name), locale) as run:
            run.welcome_ok()
            run.browse(j.win("out"))
            run.end()
            j.check_files(os.path.join("out", name), content)
        j.cleanup()
        print("%s: %d pieces joined into out\\%s" % (j.name, len(pieces), name))


# --- a piece missing or wrong ---------------------------------------------

def missing_piece(auto):
    """Piece 3 of 4 lies in another folder: the prompt asks for piece 3,
    the user browses to it, and piece 4 is then found beside the
    self-joining file. Then the same prompt cancelled: no target stays."""
    j = Journey("missing-browse", "fr")
    original, content = j.original("report.doc", 40000, 21)
    sets.split(original, j.path("set"), "--pieces", "4")
    shutil.move(j.path("set", "report.doc.3.vrk"), j.path("other", "report.doc.3.vrk"))
    j.record()
    with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        prompt, own = run.prompt(3, j.win("set", "report.doc.3.vrk"))
        assert run.status() == (fmt(j.texts[ids.STR_JOINING_PIECE], "report.doc.2.vrk"),
                                fmt(j.texts[ids.STR_TO_TARGET], "report.doc")), run.status()
        run.auto.click(own[ids.IDC_MISSING_BROWSE]["hwnd"])
        run.file_dialog(prompt["hwnd"], j.win("other", "report.doc.3.vrk"), "open_file",
                        look_in="set", first_name="report.doc.3.vrk", open_file=True)
        chosen = auto.text(own[ids.IDC_MISSING_PATH]["hwnd"])
        assert chosen.lower() == j.win("other", "report.doc.3.vrk").lower(), chosen
        j.shot("prompt_after_browse")
        auto.click(own[ids.IDOK]["hwnd"])
        run.end()  # no second prompt: piece 4 was found in set\ again
        j.check_files(os.path.join("out", "report.doc"), content)
    j.cleanup()
    print("missing piece 3, browsed to other\\: joined")

    j = Journey("missing-cancel", "fr")
    original, _ = j.original("report.doc", 40000, 22)
    sets.split(original, j.path("set"), "--pieces", "4")
    os.remove(j.path("set", "report.doc.2.vrk"))
    j.record()
    with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        prompt, own = run.prompt(2, j.win("set", "report.doc.2.vrk"))
        assert os.path.exists(j.path("out", "report.doc")), "no partial target while the prompt is up"
        auto.click(own[ids.IDCANCEL]["hwnd"])
        run.end()
        j.check_files(None)
    j.cleanup()
    print("missing piece 2, prompt cancelled: partial target deleted")


def wrong_piece(auto):
    """A piece of another set, and a piece with the wrong number, in place
    of piece 2: the prompt comes exactly as for a missing piece."""
    # Another set of a file with the same name (another size).
    j = Journey("wrong-other-set", "de")
    original, content = j.original("report.doc", 40000, 31)
    sets.split(original, j.path("set"), "--pieces", "4")
    j.other_set(32)
    os.replace(j.path("set", "report.doc.2.vrk"), j.path("other", "right.2.vrk"))
    shutil.copyfile(j.path("other", "report.doc.2.vrk"), j.path("set", "report.doc.2.vrk"))
    j.record()
    with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        prompt, own = run.prompt(2, j.win("set", "report.doc.2.vrk"))
        assert run.status() == (fmt(j.texts[ids.STR_JOINING_PIECE], "report.doc.1.exe"),
                                fmt(j.texts[ids.STR_TO_TARGET], "report.doc")), run.status()
        # A path where nothing is: the prompt comes back for the same piece
        # with that path; then the user types where the right piece is.
        run.give_path(prompt, own, j.win("other", "nothing.2.vrk"))
        prompt, own = run.prompt(2, j.win("other", "nothing.2.vrk"), "prompt_again")
        run.give_path(prompt, own, j.win("other", "right.2.vrk"))
        run.end()
        j.check_files(os.path.join("out", "report.doc"), content)
    j.cleanup()
    print("another set's piece 2 in place: prompt, a wrong path, the prompt again, the right path, joined")

    # Piece 3 in the place of piece 2.
    j = Journey("wrong-number", "de")
    original, _ = j.original("report.doc", 40000, 33)
    sets.split(original, j.path("set"), "--pieces", "4")
    shutil.copyfile(j.path("set", "report.doc.3.vrk"), j.path("set", "report.doc.2.vrk"))
    j.record()
    with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        prompt, own = run.prompt(2, j.win("set", "report.doc.2.vrk"))
        auto.key(prompt["hwnd"], driver.VK_ESCAPE)  # as Cancel
        run.end()
        j.check_files(None)
    j.cleanup()
    print("piece 3 in the place of piece 2: prompt, Escape, nothing left")


# --- renamed files ---------------------------------------------------------

def renamed(auto, which="all"):
    """Files renamed as a browser renames a second download of a file. The
    self-joining file as "report.doc.1 (1).exe", the pieces plain: joined
    with no prompt, byte for byte. Piece 2 renamed " (1)" too, pieces 3 and 4
    plain: joined with no prompt. A renamed piece 2 of another set of the same
    name (another size) where ours is not: not taken, the prompt comes and
    offers that first name looked for; our piece given there, joined.
    which: "all", or one case's name ("self", "piece2", "other-set")."""
    cases = [("self", "en", {"report.doc.1.exe": "report.doc.1 (1).exe"}),
             ("piece2", "fr", {"report.doc.1.exe": "report.doc.1 (1).exe", "report.doc.2.vrk": "report.doc.2 (1).vrk"}),
             ("other-set", "de", {"report.doc.1.exe": "report.doc.1 (1).exe"})]
    for case, lang, renames in cases:
        if which not in ("all", case):
            continue
        j = Journey("renamed-" + case, lang)
        original, content = j.original("report.doc", 40000, 91)
        sets.split(original, j.path("set"), "--pieces", "4")
        for old, new in renames.items():
            os.rename(j.path("set", old), j.path("set", new))
        if case == "other-set":
            j.other_set(92)
            shutil.move(j.path("other", "report.doc.2.vrk"), j.path("set", "report.doc.2 (1).vrk"))
            shutil.move(j.path("set", "report.doc.2.vrk"), j.path("other", "ours.2.vrk"))
        j.record()
        with j.start(auto, j.path("set", "report.doc.1 (1).exe")) as run:
            run.welcome_ok()
            run.browse(j.win("out"))
            if case == "other-set":
                prompt, own = run.prompt(2, j.win("set", "report.doc.2 (1).vrk"))
                assert run.status() == (fmt(j.texts[ids.STR_JOINING_PIECE], "report.doc.1 (1).exe"),
                                        fmt(j.texts[ids.STR_TO_TARGET], "report.doc")), run.status()
                run.give_path(prompt, own, j.win("other", "ours.2.vrk"))
            run.end()  # no (further) prompt: every other piece found under its plain name
            j.check_files(os.path.join("out", "report.doc"), content)
        j.cleanup()
        print("renamed %s: %s, joined" % (case, ", ".join("%s as %r" % kv for kv in renames.items())))


# --- a damaged piece ----------------------------------------------------------

def flip(path, from_end):
    """Flips one bit of the byte from_end bytes before the end of the file."""
    with open(path, "r+b") as f:
        f.seek(-from_end, 2)
        b = f.read(1)[0]
        f.seek(-from_end, 2)
        f.write(bytes([b ^ 0x20]))


def damaged_file_message(auto, j, text, shot):
    """Runs j's prepared set through the welcome dialog and folder browser to
    the damaged-file message text, and checks that nothing is left."""
    j.record()
    with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        run.message(ids.STR_ERROR_CAPTION, text, ids.IDOK, shot)
        run.end()
        j.check_files(None)
    j.cleanup()


def damaged(auto):
    """Sets split by the tool carry checksums. One flipped byte in piece 2:
    the prompt names piece 2 as damaged, with the target cut back to piece
    1's data; a good copy given there, and the file is right. One in piece
    1's own data: the damaged-file message, nothing left. A record that
    holds only the whole file's sum, not matched: the damaged-rebuilt-file
    message, nothing left. The same damaged set with the stub as built (not
    stamped): joined as before, wrong, as the format alone cannot know."""
    j = Journey("damaged-piece", "en")
    original, content = j.original("report.doc", 40000, 81)
    sets.split(original, j.path("set"), "--pieces", "4")
    shutil.copyfile(j.path("set", "report.doc.2.vrk"), j.path("other", "report.doc.2.vrk"))
    flip(j.path("set", "report.doc.2.vrk"), 100)
    j.record()
    with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        prompt, own = run.prompt(2, j.win("set", "report.doc.2.vrk"), "prompt_damaged", damaged=True)
        with open(j.path("out", "report.doc"), "rb") as f:
            assert f.read() == content[:10000], "the target is not cut back to piece 1's data under the prompt"
        run.give_path(prompt, own, j.win("other", "report.doc.2.vrk"))
        run.end()  # pieces 3 and 4 found in set\ again, no further prompt
        j.check_files(os.path.join("out", "report.doc"), content)
    j.cleanup()
    print("piece 2 damaged: the prompt names it, a good copy given, joined right")

    # The kind without a count, its last piece damaged, the prompt cancelled.
    j = Journey("damaged-cancel", "de")
    original, _ = j.original("holiday.avi", 30000, 85)
    sets.split(original, j.path("set"), "--pieces", "3", "--kind", "sized")
    flip(j.path("set", "holiday.avi.3.vrk"), 10)
    j.record()
    with j.start(auto, j.path("set", "holiday.avi.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        prompt, own = run.prompt(3, j.win("set", "holiday.avi.3.vrk"), "prompt_damaged", damaged=True)
        auto.click(own[ids.IDCANCEL]["hwnd"])
        run.end()
        j.check_files(None)
    j.cleanup()
    print("last piece of a sized set damaged, the prompt cancelled: nothing left")

    j = Journey("damaged-self", "fr")
    original, _ = j.original("report.doc", 40000, 82)
    sets.split(original, j.path("set"), "--pieces", "4")
    flip(j.path("set", "report.doc.1.exe"), 5000)
    damaged_file_message(auto, j, fmt(j.texts[ids.STR_SELF_DAMAGED], j.win("set", "report.doc.1.exe")), "self_damaged")
    print("piece 1 damaged: the damaged-file message, nothing left")

    j = Journey("damaged-whole", "en")
    original, _ = j.original("report.doc", 40000, 83)
    sets.split(original, j.path("set"), "--pieces", "4")
    with open(j.path("set", "report.doc.1.exe"), "r+b") as f:
        image = f.read()
        at = image.index(b"PSMS\x02\x00\x00\x00")
        count, whole = struct.unpack_from("<II", image, at + 8)
        assert count == 4
        f.seek(at + 8)
        f.write(struct.pack("<II", 300, whole ^ 1))  # more pieces than the record holds sums for
    damaged_file_message(auto, j, fmt(j.texts[ids.STR_FILE_DAMAGED], j.win("out", "report.doc")), "file_damaged")
    print("whole file's sum not matched: the damaged-rebuilt-file message, nothing left")

    j = Journey("damaged-unstamped", "de")
    original, content = j.original("report.doc", 40000, 84)
    sets.split(original, j.path("set"), "--pieces", "4")
    flip(j.path("set", "report.doc.2.vrk"), 100)
    stub = open(winetest.stub(), "rb").read()
    with open(j.path("set", "report.doc.1.exe"), "r+b") as f:
        assert f.read(len(stub)) != stub, "the set's stub copy is not stamped"
        f.seek(0)
        f.write(stub)
    wrong = bytearray(content)
    wrong[19900] ^= 0x20
    j.record()
    with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        run.end()
        j.check_files(os.path.join("out", "report.doc"), bytes(wrong))
    j.cleanup()
    print("the same damage with the stub as built: joined as before")


# --- a signed set ------------------------------------------------------------

def signed(auto):
    """Piece 1 signed after the split, as a sender signs a program: padded to
    8 bytes, the certificate table appended. Joined through the dialogs,
    byte for byte, the padding and the table left out. The same set with
    piece 2 changed on purpose and its CRC-32 kept: every CRC-32 holds, the
    SHA-256 does not: the damaged-rebuilt-file message, nothing left, the
    pieces unchanged."""
    keys = tempfile.mkdtemp(prefix="mendrel-signer-")
    try:
        signed_sets(auto, *signing.make_certificate(keys))
    finally:
        shutil.rmtree(keys)


def signed_sets(auto, cert, key):
    for label, lang, forged in [("signed", "en", False), ("signed-forged", "fr", True)]:
        j = Journey(label, lang)
        original, content = j.original("report.doc", 30001, 91)  # piece 1's data of 10,001 bytes: padded
        sets.split(original, j.path("set"), "--pieces", "3")
        self_path = j.path("set", "report.doc.1.exe")
        unsigned_length = os.path.getsize(self_path)
        signing.sign(self_path, cert, key)
        table, _ = signing.certificate_table(open(self_path, "rb").read())
        assert table > unsigned_length, "%s: the signing tool added no padding; the case needs some" % j.name
        if forged:
            piece = open(j.path("set", "report.doc.2.vrk"), "rb").read()
            changed = bytearray(piece)
            changed[30:40] = b"0123456789"
            start = len(piece) - 10000
            with open(j.path("set", "report.doc.2.vrk"), "wb") as f:
                f.write(piece[:start] + signing.forge_crc32(bytes(changed[start:]), zlib.crc32(piece[start:]), 5000))
            damaged_file_message(auto, j, fmt(j.texts[ids.STR_FILE_DAMAGED], j.win("out", "report.doc")),
                                 "signed_forged")
            print("signed set, piece 2 changed with its CRC-32 kept: the damaged-rebuilt-file message, nothing left")
            continue
        j.record()
        with j.start(auto, self_path) as run:
            run.welcome_ok()
            run.browse(j.win("out"))
            run.end()
            j.check_files(os.path.join("out", "report.doc"), content)
        j.cleanup()
        print("signed set (%d bytes of padding): joined byte for byte" % (table - unsigned_length))


# --- the large kind -----------------------------------------------------------

def large(auto):
    """A set in the large kind (asked for: the file is small), copied in
    64 KiB blocks: piece 2 damaged, cut back out and a good copy given
    through the prompt; piece 3 missing, given through the prompt; the file
    rebuilt byte for byte and the bar at its end."""
    j = Journey("large-kind", "en")
    original, content = j.original("video.mkv", 3000000, 91)
    written = sets.split(original, j.path("set"), "--kind", "large", "--pieces", "4")
    assert written == ["video.mkv.1.exe"] + ["video.mkv.%d.vrk" % n for n in (2, 3, 4)], written
    with open(j.path("set", "video.mkv.2.vrk"), "rb") as f:
        assert f.read(4) == b"MVRK", "not the large kind"
    os.makedirs(j.path("good"))
    shutil.copyfile(j.path("set", "video.mkv.2.vrk"), j.path("good", "video.mkv.2.vrk"))
    flip(j.path("set", "video.mkv.2.vrk"), 300000)
    shutil.move(j.path("set", "video.mkv.3.vrk"), j.path("other", "video.mkv.3.vrk"))
    j.record()
    with j.start(auto, j.path("set", "video.mkv.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        prompt, own = run.prompt(2, j.win("set", "video.mkv.2.vrk"), "prompt_damaged", damaged=True)
        with open(j.path("out", "video.mkv"), "rb") as f:
            assert f.read() == content[:750000], "the target is not cut back to piece 1's data under the prompt"
        run.give_path(prompt, own, j.win("good", "video.mkv.2.vrk"))
        prompt, own = run.prompt(3, j.win("set", "video.mkv.3.vrk"), "prompt_missing")
        run.give_path(prompt, own, j.win("other", "video.mkv.3.vrk"))
        run.end()
        j.check_files(os.path.join("out", "video.mkv"), content)
    j.cleanup()
    print("large kind: piece 2 damaged and replaced, piece 3 given through the prompt, joined right")


def past_4gib(auto):
    """A file of 4 GiB and 5 bytes, sparse but for random stretches at its
    start, in its middle and from below the 4 GiB line to its end, split by
    the tool (the large kind, as it must be) and joined by the stub through
    its dialogs: the rebuilt file compared byte for byte, the pieces
    unchanged."""
    size = (1 << 32) + 5
    stretches = [(0, 1 << 20), (1 << 31, 1 << 20), ((1 << 32) - (1 << 19), (1 << 19) + 5)]
    j = Journey("past-4gib", "en")
    original = os.path.join(j.originals, "disk.img")
    with open(original, "wb") as f:
        f.truncate(size)
        for at, length in stretches:
            f.seek(at)
            f.write(sets.data(length, at))
    assert os.path.getsize(original) == size
    started = time.time()
    written = sets.split(original, j.path("set"), "--size", "1GB")
    assert written == ["disk.img.1.exe"] + ["disk.img.%d.vrk" % n for n in range(2, 6)], written
    with open(j.path("set", "disk.img.2.vrk"), "rb") as f:
        assert f.read(4) == b"MVRK", "not the large kind"
    pieces = {n: (os.path.getsize(j.path("set", n)), os.path.getmtime(j.path("set", n))) for n in written}
    print("split in %.1f s" % (time.time() - started))
    with j.start(auto, j.path("set", "disk.img.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        started = time.time()
        run.end(timeout=int(os.environ.get("MENDREL_PAST_4GIB_WAIT", "900")))
        print("the stub joined %d bytes in %.1f s (from the folder's OK to its end)" % (size, time.time() - started))
    rebuilt = j.path("out", "disk.img")
    assert sorted(os.listdir(j.path("out"))) == ["disk.img"], os.listdir(j.path("out"))
    assert os.path.getsize(rebuilt) == size, "rebuilt %d bytes, want %d" % (os.path.getsize(rebuilt), size)
    # Every byte compared, a MiB at a time: holes against zeros.
    with open(original, "rb") as a, open(rebuilt, "rb") as b:
        at = 0
        while at < size:
            want, got = a.read(1 << 20), b.read(1 << 20)
            assert want == got, "the rebuilt file differs in the MiB at byte %d" % at
            at += len(want)
    assert {n: (os.path.getsize(j.path("set", n)), os.path.getmtime(j.path("set", n))) for n in written} == pieces, \
        "a piece changed"
    j.cleanup()
    print("a file of 4 GiB and 5 bytes joined by the stub, byte for byte")


# --- the target exists ------------------------------------------------------

def target_exists(auto):
    """No, then the save-as dialog to a new name; Yes, replaced. The
    question is read in English, then in German."""
    for answer, lang in ((ids.IDNO, "en"), (ids.IDYES, "de")):
        label = "no-save-as" if answer == ids.IDNO else "yes-replace"
        j = Journey("exists-" + label, lang)
        original, content = j.original("report.doc", 30000, 41)
        sets.split(original, j.path("set"), "--pieces", "3")
        with open(j.path("out", "report.doc"), "wb") as f:
            f.write(b"an older report\n")
        j.record()
        with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
            run.welcome_ok()
            run.browse(j.win("out"))
            target = j.win("out", "report.doc")
            run.message(ids.STR_ERROR_CAPTION, fmt(j.texts[ids.STR_TARGET_EXISTS], target), answer, "replace_question")
            if answer == ids.IDNO:
                # It offers the target's own name in the target's folder.
                run.file_dialog(run.joining["hwnd"], j.win("out", "report-new.doc"), "save_as",
                                look_in="out", first_name="report.doc", open_file=False)
            run.end()
            if answer == ids.IDNO:
                j.check_files(os.path.join("out", "report-new.doc"), content)
            else:
                j.check_files(os.path.join("out", "report.doc"), content)
        j.cleanup()
        print("target exists, %s: joined" % label)


# --- room on the drive ----------------------------------------------------

def wine_drive(*args):
    """Defines or removes a drive letter through Wine's mount manager."""
    exe = os.environ.get("MENDREL_WINE_DRIVE") or os.path.join(os.getcwd(), "wine_drive.exe")
    r = subprocess.run([winetest.WINE, exe] + list(args), env=winetest.wine_env(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    # Its standard error holds Wine's errors too (the harness keeps the err channel).
    assert r.returncode == 0, "wine_drive %s: exit %d, %r" % (" ".join(args), r.returncode, r.stderr[-2000:])


class Tmpfs:
    """A small tmpfs mounted for the test, and a drive letter for it."""

    def __init__(self, letter, size):
        self.letter = letter
        self.dir = os.path.normpath(os.path.join(winetest.artifacts_dir(), os.pardir,
                                                 "journeys-tmpfs-%s" % letter.lower()))
        os.makedirs(self.dir, exist_ok=True)
        if os.path.ismount(self.dir):  # left by a killed run
            subprocess.run(["umount", self.dir], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0777" % size, "tmpfs", self.dir],
                       check=True, stdin=subprocess.DEVNULL)
        try:
            wine_drive("define", letter, self.dir)
        except BaseException:
            subprocess.run(["umount", self.dir], check=False)
            raise

    def files(self):
        return sorted(os.listdir(self.dir))

    def fill(self):
        """Writes a file until the drive is full."""
        fd = os.open(os.path.join(self.dir, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\xff" * 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(fd)

    def close(self):
        try:
            wine_drive("remove", self.letter)
        finally:
            subprocess.run(["umount", self.dir], check=False)
            os.rmdir(self.dir)


def no_room(auto):
    """A drive with too little room is refused with the warning, and the
    next browser, titled with the warning, takes another folder. Then a
    drive that fills up during the copy: message 9, the target deleted."""
    if os.geteuid() != 0:
        print("SKIP: mounting a tmpfs needs root")
        sys.exit(77)
    j = Journey("no-room", "de")
    original, content = j.original("report.doc", 200000, 51)
    sets.split(original, j.path("set"), "--pieces", "3")
    j.record()
    drive = Tmpfs("T", 64 << 10)
    try:
        with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
            run.welcome_ok()
            run.browse("T:\\")
            run.message(ids.STR_SPACE_CAPTION, j.texts[ids.STR_SPACE_WARNING], ids.IDOK, "no_room_warning")
            run.browse(j.win("out"), title_offset=ids.STR_SPACE_WARNING)
            run.end()
            j.check_files(os.path.join("out", "report.doc"), content)
            assert drive.files() == [], "written on the full drive: %r" % drive.files()
    finally:
        drive.close()
    j.cleanup()
    print("64 KiB drive refused for 200000 bytes, out\\ accepted: joined")

    j = Journey("disk-full", "fr")
    original, _ = j.original("report.doc", 90000, 52)
    sets.split(original, j.path("set"), "--pieces", "3")
    shutil.move(j.path("set", "report.doc.2.vrk"), j.path("other", "report.doc.2.vrk"))
    j.record()
    drive = Tmpfs("U", 256 << 10)
    try:
        with j.start(auto, j.path("set", "report.doc.1.exe")) as run:
            run.welcome_ok()
            run.browse("U:\\")
            # Piece 1 is copied; while the user looks for piece 2 the drive fills up.
            prompt, own = run.prompt(2, j.win("set", "report.doc.2.vrk"))
            assert drive.files() == ["report.doc"], drive.files()
            drive.fill()
            run.give_path(prompt, own, j.win("other", "report.doc.2.vrk"))
            run.message(ids.STR_ERROR_CAPTION, fmt(j.texts[ids.STR_WRITE_FAILED], "U:\\report.doc"), ids.IDOK,
                        "disk_full")
            run.end()
            j.check_files(None)
            assert drive.files() == ["filler"], "left on the full drive: %r" % drive.files()
    finally:
        drive.close()
    j.cleanup()
    print("drive full during the copy: message 9, target deleted")


# --- Cancel during the copy -----------------------------------------------

def cancel_copy(auto):
    """Cancel in the joining dialog while a large set is copied: the join
    stops, the target is deleted, the pieces stay as they were."""
    j = Journey("cancel-copy", "en")
    # The stub copies 0.1 to 1 MiB a second under Wine here, with a progress
    # message a KiB: 2 MiB a piece leaves seconds to press Cancel in piece 2.
    # Emulated it copies some 20 KiB a second: its ground asks for less.
    piece = int(os.environ.get("MENDREL_CANCEL_PIECE_KIB", 2048))
    original, _ = j.original("big.bin", 3 * piece << 10, 61)
    sets.split(original, j.path("set"), "--pieces", "3")
    j.record()
    with j.start(auto, j.path("set", "big.bin.1.exe")) as run:
        run.welcome_ok()
        run.browse(j.win("out"))
        bar = run.progress_bar()
        second = fmt(j.texts[ids.STR_JOINING_PIECE], "big.bin.2.vrk")
        started = time.time()
        while time.time() < started + 120 and run.status()[0] != second:
            time.sleep(0.05)
        assert run.status() == (second, fmt(j.texts[ids.STR_TO_TARGET], "big.bin")), run.status()
        position = auto.send(bar, driver.PBM_GETPOS)
        assert piece <= position < 2 * piece, "progress %d blocks in piece 2" % position
        print("piece 1 copied in %.1f s" % (time.time() - started))
        j.shot("copying")
        auto.click(auto.item(run.joining["hwnd"], ids.IDCANCEL)["hwnd"])
        run.end(60)
        j.check_files(None)
    j.cleanup()
    print("Cancel during piece 2 (block %d): target deleted, pieces intact" % position)


# --- a corrupted payload ----------------------------------------------------

def corrupted(auto):
    """Message 19 and nothing written: the stub with nothing appended, a
    wrong magic, names that hold a folder."""
    stub = open(winetest.stub(), "rb").read()
    cases = [("bare-stub", "fr", stub)]
    body = sets.data(5000, 71)
    good = stub + sets.header(sets.COUNTED_MAGIC, 1, b"notes.txt", len(body)) + body
    swapped = bytearray(good)
    swapped[len(stub):len(stub) + 4] = bytes(reversed(swapped[len(stub):len(stub) + 4]))
    cases.append(("wrong-magic", "en", bytes(swapped)))
    for i, (lang, name) in enumerate([("de", b"..\\notes.txt"), ("fr", b"sub\\notes.txt"),
                                      ("en", b"C:notes.txt"), ("de", b"..")]):
        cases.append(("bad-name-%d" % (i + 1), lang,
                      stub + sets.header(sets.COUNTED_MAGIC, 1, name, len(body)) + body))
    for label, lang, image in cases:
        j = Journey("corrupted-" + label, lang)
        with open(j.path("set", "notes.txt.1.exe"), "wb") as f:
            f.write(image)
        j.record()
        with j.start(auto, j.path("set", "notes.txt.1.exe")) as run:
            run.welcome_ok()
            run.message(ids.STR_ERROR_CAPTION, j.texts[ids.STR_CORRUPTED], ids.IDOK, "corrupted")
            run.end()
            j.check_files(None)
        j.cleanup()
        print("%s: message 19, nothing written" % label)


GROUPS = {"complete": complete, "missing_piece": missing_piece, "wrong_piece": wrong_piece,
          "target_exists": target_exists, "no_room": no_room, "cancel_copy": cancel_copy,
          "corrupted": corrupted, "damaged": damaged, "renamed": renamed,
          "signed": signed, "large": large, "past_4gib": past_4gib}


def main():
    group = GROUPS[sys.argv[1]]
    args = sys.argv[2:]
    with winetest.Automation() as auto:
        group(auto, *args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
