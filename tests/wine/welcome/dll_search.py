"""Once started, the stub looks for DLLs in the system folder only, never in
its own folder (where a downloaded self-joining file lies next to whatever
else was downloaded). Wine's loader trace (WINEDEBUG=+module) shows the
folders searched for every DLL loaded by name; the stub is run from a folder
of its own, taken through OK into the join (which opens further windows) and
on to its end.

DLLs that the system loads before the program's own code runs (those its
imports pull in) are searched for the usual way; that part is out of the
program's hands and not checked here."""
import os
import re
import shutil
import sys
import time

import checks
import driver
import ids
import texts
import winetest

SEARCH = re.compile(r':trace:module:load_dll looking for L"([^"]+)" in L"([^"]*)"')


def main():
    check = checks.Checks()
    folder = os.path.join(winetest.drive_c(), "welcome-dll-search")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    exe = os.path.join(folder, "photos.zip.exe")
    shutil.copyfile(winetest.stub(), exe)
    own = winetest.to_windows(folder).lower()
    system = winetest.to_windows(os.path.join(winetest.drive_c(), "windows", "system32")).lower()

    log_path = os.path.join(winetest.artifacts_dir(), "%s.photos.zip.exe.log" % winetest.test_name())
    log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0  # the log is appended to
    winetest.clear_language_value()
    with winetest.Automation() as auto, winetest.start(exe, locale=texts.LOCALES["en"], cwd=folder,
                                                       extra_env={"WINEDEBUG": "+module"}) as program:
        dialog = driver.find_welcome(auto, "photos.zip.exe")
        auto.command(dialog["hwnd"], ids.IDOK)  # OK: the join runs, and stops at once (no pieces here)
        end, answered = time.time() + 30, set()
        while program.running() and time.time() < end:
            for w in auto.windows(dialog["pid"]):
                if not w["visible"] or w["hwnd"] in (dialog["hwnd"], *answered):
                    continue
                buttons = [c for c in auto.children_if_alive(w["hwnd"]) or []
                           if c["class"] == "Button" and c["id"] == ids.IDOK]
                if buttons:
                    auto.click(buttons[0]["hwnd"])  # the join's message
                    answered.add(w["hwnd"])
            time.sleep(0.3)
        code = program.wait(15)
    check(code == 0, "exit code %d" % code)

    with open(log_path, "rb") as f:
        f.seek(log_start)
        # The trace escapes backslashes.
        searches = [(m.group(1), [p.lower().rstrip("\\") for p in m.group(2).replace("\\\\", "\\").split(";") if p])
                    for m in map(SEARCH.search, f.read().decode("utf-8", "replace").splitlines()) if m]
    first = next((i for i, (_, path) in enumerate(searches) if path == [system]), None)
    check(first is not None, "the stub restricts its DLL searches to %s" % system)
    if first is not None:
        later = searches[first:]
        wide = [(name, path[:3]) for name, path in later if path != [system]]
        check(not wide, "all %d later DLL searches look in the system folder only (%r)" % (len(later), wide[:3]))
        check(not any(own in path for _, path in later), "no later search looks in the stub's folder")
        print("restricted from search %d of %d: %s" % (first, len(searches),
                                                        ", ".join(sorted({n for n, _ in later}))))
    return check.done("DLL searches: all as expected")


if __name__ == "__main__":
    sys.exit(main())
