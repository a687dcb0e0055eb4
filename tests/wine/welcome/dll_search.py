"""The stub loads no DLL from its own folder, where a downloaded self-joining
file lies next to whatever else was downloaded. A set is joined from a
folder that holds a DLL planted under the names of system DLLs, through the
welcome dialog, the folder browser, the missing-piece prompt and its
open-file dialog (cancelled, then the prompt cancelled), twice:

- the stub as built, on a Wine that has SetDefaultDllDirectories: from its
  start on, every DLL it loads by name is looked for in the system folder
  only (Wine's loader trace, WINEDEBUG=+module, shows the folders searched).
  Planted: the names of its list (below) and those that Wine's dialogs load
  by name later (msvfw32, msacm32 and winmm, for the animation).
- a test build that takes the way of the systems without that call (XP,
  Vista, 7 without its update), where the search still looks beside the
  program first: before its first dialog (+dialog) it asks for every DLL of
  its list by its full path in the system folder. Planted: the names of the
  list.

Neither run loads a module from the set's folder once its own code runs
(+loaddll shows where every module came from; Wine loads its own code for
a DLL found there, but names the module by the planted file). What the
system loads before the program's code runs (its imports and what they pull
in; under Wine also the display driver and uxtheme) is searched for the
usual way: that is out of the program's hands, printed and not checked.

Arguments: the test build of the stub, and the planted DLL."""
import os
import re
import shutil
import sys

import checks
import driver
import ids
import sets
import texts
import winetest

SEARCH = re.compile(r':trace:module:load_dll looking for L"([^"]+)" in (?:L"([^"]*)"|\(null\))')
LOADED = re.compile(r':trace:loaddll:\w+ Loaded L"([^"]+)" at ')
DIALOG = re.compile(r':trace:dialog:')
# What the stub loads from the system folder where it cannot restrict the search.
PRELOADED = ("comctl32", "uxtheme", "version", "userenv", "setupapi", "apphelp", "propsys", "dwmapi", "cryptbase",
             "oleacc", "clbcatq")
# What Wine's dialogs load by name once the stub runs (its animation control).
LATER_UNDER_WINE = ("msvfw32", "msacm32", "winmm")
FOLDER = os.path.join(driver.JOURNEYS, "dll-search")


def unescape(path):
    return path.replace("\\\\", "\\").lower()


def events(trace):
    """[(kind, name, search path)] of the trace in order: kind "search"
    (a DLL asked for; its search path a list, None for none given),
    "loaded" (a module loaded from the file name), "dialog" (a dialog made)."""
    out = []
    for line in trace:
        m = SEARCH.search(line)
        if m:
            path = None if m.group(2) is None else [p.rstrip("\\") for p in unescape(m.group(2)).split(";") if p]
            out.append(("search", unescape(m.group(1)), path))
        elif LOADED.search(line):
            out.append(("loaded", unescape(LOADED.search(line).group(1)), None))
        elif DIALOG.search(line):
            out.append(("dialog", None, None))
    return out


def join_and_cancel(auto, folder, stub, planted, names):
    """Splits a set with stub in front into folder\\set, plants the DLL there
    under each of names,
    runs the set with piece 2 missing as far as the open-file dialog and
    cancels; the lines of Wine's trace of the run."""
    shutil.rmtree(folder, ignore_errors=True)
    for d in ("set", "out"):
        os.makedirs(os.path.join(folder, d))
    original = os.path.join(folder, "photos.zip")
    with open(original, "wb") as f:
        f.write(sets.data(30000, 5))
    set_dir = os.path.join(folder, "set")
    sets.split(original, set_dir, "--pieces", "3", stub=stub)
    os.remove(os.path.join(set_dir, "photos.zip.2.vrk"))
    for name in names:
        shutil.copyfile(planted, os.path.join(set_dir, name + ".dll"))
    exe = os.path.join(set_dir, "photos.zip.1.exe")
    log_path = os.path.join(winetest.artifacts_dir(), "%s.%s.log" % (winetest.test_name(), os.path.basename(exe)))
    log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0  # the log is appended to
    program = winetest.start(exe, locale=texts.LOCALES["en"], cwd=set_dir,
                             extra_env={"WINEDEBUG": "+module,+loaddll,+dialog"})
    with driver.Driver(auto, program, os.path.basename(exe), "en", os.path.basename(folder)) as run:
        run.welcome_ok()
        run.browse(winetest.to_windows(os.path.join(folder, "out")))
        prompt, own = run.prompt(2, winetest.to_windows(os.path.join(set_dir, "photos.zip.2.vrk")))
        run.auto.click(own[ids.IDC_MISSING_BROWSE]["hwnd"])
        dialog, _ = run.wait("file dialog")
        cancel = next(c for c in auto.children(dialog["hwnd"])
                      if c["id"] == ids.IDCANCEL and c["class"] == "Button" and c["parent"] == dialog["hwnd"])
        auto.click(cancel["hwnd"])
        auto.gone(dialog["hwnd"])
        auto.click(own[ids.IDCANCEL]["hwnd"])
        run.end()
    with open(log_path, "rb") as f:
        f.seek(log_start)
        return f.read().decode("utf-8", "replace").splitlines()


def main(preload_stub, planted):
    check = checks.Checks()
    system = winetest.to_windows(os.path.join(winetest.drive_c(), "windows", "system32")).lower()
    full = lambda name: "%s\\%s.dll" % (system, name)
    runs = (("restricted", winetest.stub(), PRELOADED + LATER_UNDER_WINE), ("preloaded", preload_stub, PRELOADED))
    with winetest.Automation() as auto:
        for label, stub, names in runs:
            folder = os.path.join(winetest.drive_c(), FOLDER + "-" + label)
            own = winetest.to_windows(os.path.join(folder, "set")).lower()
            winetest.clear_language_value()
            seen = events(join_and_cancel(auto, folder, stub, planted, names))
            searches = [(i, name, path) for i, (kind, name, path) in enumerate(seen) if kind == "search"]
            # Where the stub's own code starts loading: the first search it restricted, or its first preload.
            if label == "restricted":
                start = next((i for i, _, path in searches if path and set(path) == {system}), None)
            else:
                start = next((i for i, name, _ in searches if name == full(PRELOADED[0])), None)
            check(start is not None, "%s: the stub's own loads are in the trace" % label)
            if start is None:
                continue
            from_set = [(i, name) for i, (kind, name, _) in enumerate(seen)
                        if kind == "loaded" and name.startswith(own + "\\") and not name.endswith(".exe")]
            print("%s: loaded from the set's folder before the stub's code ran (Wine's start-up): %s" % (
                label, ", ".join(os.path.basename(n) for i, n in from_set if i < start) or "none"))
            late = [os.path.basename(n) for i, n in from_set if i > start]
            check(not late, "%s: no module loaded from the set's folder once the stub runs (%r)" % (label, late))
            later = [(name, path) for i, name, path in searches if i >= start]
            if label == "restricted":
                wide = [(name, path[:3]) for name, path in later if path is not None and set(path) != {system}]
                check(not wide, "restricted: all %d later DLL searches look in the system folder only (%r)" % (
                    len(later), wide[:3]))
                preloads = [name for name, _ in later if name in {full(n) for n in PRELOADED[1:]}]
                check(not preloads, "restricted: nothing loaded ahead (%r)" % preloads)
                print("restricted from search %d of %d: %s" % (len(searches) - len(later), len(searches),
                                                                ", ".join(sorted({n for n, _ in later}))))
            else:
                asked = [name for name, _ in later if name in {full(n) for n in PRELOADED}]
                check(asked[:len(PRELOADED)] == [full(n) for n in PRELOADED],
                      "preloaded: every DLL of the list asked for by its full path, in order (%r)" % asked)
                first_dialog = next((i for i, (kind, _, _) in enumerate(seen) if kind == "dialog"), None)
                last_preload = max((i for i, name, _ in searches if name == full(PRELOADED[-1])), default=None)
                check(first_dialog is not None and last_preload is not None and last_preload < first_dialog,
                      "preloaded: the list loaded before the first dialog (%r, %r)" % (last_preload, first_dialog))
                present = [n for n in PRELOADED
                           if os.path.exists(os.path.join(winetest.drive_c(), "windows", "system32", n + ".dll"))]
                print("preloaded: the list asked for from %s before the first dialog; there: %s; not there: %s" % (
                    system, ", ".join(present), ", ".join(n for n in PRELOADED if n not in present) or "none"))
            shutil.rmtree(folder, ignore_errors=True)
    return check.done("DLL searches: all as expected")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
