"""The three dialogs in the three languages: the templates hold every style,
rectangle, id, class and text in template order; each dialog is created from
the stub's own resources, its controls come up with those ids, classes and
texts, every text fits its control, the animation opens and plays, and a
screenshot of each (nine PNGs) goes to build/artifacts/."""
import os
import subprocess
import sys
import time

import checks
import ids
import pe
import probe
import texts
import winetest

NAMES = {ids.DLG_WELCOME: "welcome", ids.DLG_PIECE_MISSING: "missing_piece", ids.DLG_JOINING: "joining"}
CHILD = texts.WS_CHILD | texts.WS_VISIBLE
STATUS_LINES = (ids.IDC_JOINING_PIECE, ids.IDC_JOINING_TARGET)  # filled in by the join, cut at their right edge


def main():
    resprobe = sys.argv[1]
    email, web = texts.maker_addresses()
    expected = texts.dialogs(email, web)
    check = checks.Checks()

    # --- the templates, as stored -----------------------------------------
    templates = {(t["id"], t["lang"]): t for t in pe.dialog_templates(winetest.stub())}
    check(len(templates) == 9, "%d dialog templates, expected 9: %r" % (len(templates), sorted(templates)))
    for lang, base in texts.BASES.items():
        li = texts.ORDER.index(lang)
        for offset, want in expected.items():
            where = "%s %s dialog (id %d)" % (texts.NAMES[lang], NAMES[offset], base + offset)
            t = templates.get((base + offset, 0))
            if t is None:
                check(False, "%s: a template with the neutral language" % where)
                continue
            check(t["ex"], "%s is an extended template" % where)
            check(t["style"] == want["style"], "%s style %#x, expected %#x" % (where, t["style"], want["style"]))
            check(t["exstyle"] == want["exstyle"], "%s exstyle %#x" % (where, t["exstyle"]))
            rect, controls = texts.layout(offset, lang, want)
            check(tuple(t["rect"]) == rect, "%s rect %r" % (where, t["rect"]))
            check(t["caption"] == want["captions"][li], "%s caption %r" % (where, t["caption"]))
            check(t["font"] == dict(size=8, weight=400, italic=0, charset=1, face="MS Sans Serif"),
                  "%s font %r" % (where, t["font"]))
            got = t["controls"]
            check(len(got) == len(controls), "%s has %d controls" % (where, len(got)))
            for c, (cid, cls, style, rect, words) in zip(got, controls):
                what = "%s control %d" % (where, cid)
                check(c["id"] == cid, "%s: id %r in its place" % (what, c["id"]))
                check(c["class"].lower() == cls.lower(), "%s class %r" % (what, c["class"]))
                check(c["style"] == CHILD | style, "%s style %#x, expected %#x" % (what, c["style"], CHILD | style))
                check(c["exstyle"] == 0, "%s exstyle %#x" % (what, c["exstyle"]))
                check(tuple(c["rect"]) == rect, "%s rect %r" % (what, c["rect"]))
                if words[li] is texts.ANY:
                    lines = c["text"].split("\n")
                    check(len(lines) == 2 and all(lines), "%s: notice %r is two lines" % (what, c["text"]))
                else:
                    check(c["text"] == words[li], "%s text %r, expected %r" % (what, c["text"], words[li]))
        # The missing-piece message, with the largest piece number filled in.
        message = templates[(base + ids.DLG_PIECE_MISSING, 0)]["controls"][1]["text"]
        check(message.count("%") == 1 and "%d" in message, "%s message has one conversion, %%d" % texts.NAMES[lang])
        check(len(message.replace("%d", "1000000")) < 256,
              "%s message fits 255 characters once formatted" % texts.NAMES[lang])

    # --- the dialogs, created from the stub --------------------------------
    for lang, base in texts.BASES.items():
        li = texts.ORDER.index(lang)
        for offset, want in expected.items():
            where = "%s %s dialog (id %d)" % (texts.NAMES[lang], NAMES[offset], base + offset)
            with probe.Held(resprobe, base + offset, texts.LOCALES[lang]) as held:
                info = held.info
                if not info.get("created"):
                    check(False, "%s created: %r" % (where, info))
                    continue
                check(probe.text(info["caption"]) == want["captions"][li], "%s caption" % where)
                live = info["controls"]
                check([(c["id"], c["class"].lower()) for c in live] ==
                      [(w[0], w[1].lower()) for w in want["controls"]],
                      "%s controls in Z order: %r" % (where, [(c["id"], c["class"]) for c in live]))
                ux, uy = info["units"]
                for c, (cid, cls, style, rect, words) in zip(live, texts.layout(offset, lang, want)[1]):
                    what = "%s control %d" % (where, cid)
                    shown = probe.text(c["text"])
                    if offset == ids.DLG_PIECE_MISSING and cid == ids.IDC_MISSING_MESSAGE:
                        check(shown == words[li].replace("%d", "1000000") and len(shown) < 256,
                              "%s formatted message %r" % (what, shown))
                    elif not (offset == ids.DLG_PIECE_MISSING and cid == ids.IDC_MISSING_PATH) \
                            and not (offset == ids.DLG_JOINING and cid in STATUS_LINES):
                        if words[li] is not texts.ANY:
                            check(shown == words[li], "%s shows %r, expected %r" % (what, shown, words[li]))
                    # Position and size, from dialog units (the icon statics size themselves to the icon).
                    if style & 0x1F != texts.SS_ICON or cls != "Static":
                        px = [round(rect[0] * ux / 4), round(rect[1] * uy / 8),
                              round(rect[2] * ux / 4), round(rect[3] * uy / 8)]
                        check(all(abs(a - b) <= 1 for a, b in zip(c["rect"], px)),
                              "%s at %r, expected %r" % (what, c["rect"], px))
                    # Nothing cut: the status lines are cut at their right edge by design.
                    if c["measured"] and not (offset == ids.DLG_JOINING and cid in STATUS_LINES):
                        check(c["need"][0] <= c["room"][0] and c["need"][1] <= c["room"][1],
                              "%s: %r needs %r pixels, has %r" % (what, shown, c["need"], c["room"]))
                if offset == ids.DLG_JOINING:
                    a = info.get("animation", {})
                    check(a.get("opened") and a.get("played"), "%s: animation %r" % (where, a))
                    check(a.get("size") == [272, 60], "%s: animation frame %r" % (where, a.get("size")))
                    # The control grows to its frames: they must end above the first status line.
                    top = {c["id"]: c["rect"][1] for c in live}
                    bottom = top[ids.IDC_JOINING_ANIMATION] + a.get("size", [0, 0])[1]
                    check(bottom <= top[ids.IDC_JOINING_PIECE],
                          "%s: animation frames reach y %d, first status line at %d" % (
                              where, bottom, top[ids.IDC_JOINING_PIECE]))
                time.sleep(1.0)  # painted, and a few animation frames on
                full = winetest.screenshot("resources_screen")
                l, t, r, b = info["rect"]
                name = "resources_%s_%s.png" % (NAMES[offset], lang)
                out = os.path.join(winetest.artifacts_dir(), name)
                subprocess.run(["convert", full, "-crop", "%dx%d+%d+%d" % (r - l, b - t, l, t), "+repage",
                                "png24:" + out], check=True, capture_output=True, timeout=30)
                colours = winetest.Image(out).region_colors((0, 0, r - l, b - t))
                check(len(colours) > 3, "%s: screenshot shows %d colours" % (where, len(colours)))
                print("screenshot", out)
    os.remove(os.path.join(winetest.artifacts_dir(), "resources_screen.png"))

    return check.done("dialogs: all as expected")


if __name__ == "__main__":
    sys.exit(main())
