"""The x86_64 stub starts under Wine and shows its first window: a dialog
from its own resources, seen through the automation program and saved as a
screenshot. Quit ends the program with exit code 0."""
import glob
import os
import sys

import pe
import winetest

BUTTON_STYLES = 0x0F  # BS_TYPEMASK


def main():
    stub = winetest.stub()
    templates = pe.dialog_templates(stub)
    assert templates, "the stub holds no dialog template"

    with winetest.Automation() as auto, winetest.start(stub) as program:
        window = auto.find(image="mendrel-stub.exe", timeout=20)
        # The window belongs to this very stub file.
        image = auto.process_image(window["pid"])
        assert image.lower() == winetest.to_windows(stub).lower(), (image, stub)
        assert program.running()
        caption = window["text"]
        assert caption, "the first window has no caption"
        assert window["visible"] and window["class"] == "#32770", window

        children = auto.children(window["hwnd"])
        by_id = {c["id"]: c for c in children if c["parent"] == window["hwnd"]}
        for button in (1, 2):
            assert button in by_id and by_id[button]["class"] == "Button", \
                "no button %d in %r" % (button, sorted(by_id))
            assert by_id[button]["visible"] and by_id[button]["enabled"], by_id[button]

        # The dialog is one of the stub's templates: same caption, and every
        # control the template names shows the template's class and text.
        matches = [t for t in templates if t["caption"] == caption
                   and all(c["id"] in by_id for c in t["controls"] if c["id"] != -1)]
        assert matches, "caption %r matches no dialog template of the stub: %r" % (
            caption, [t["caption"] for t in templates])
        # The three languages share the caption: the button texts tell them apart.
        shown_texts = [t for t in matches
                       if all(by_id[b]["text"] == c["text"] for b in (1, 2)
                              for c in t["controls"] if c["id"] == b)]
        template = (shown_texts or matches)[0]
        for c in template["controls"]:
            if c["id"] == -1:
                continue
            child = by_id[c["id"]]
            assert child["class"].lower() == c["class"].lower(), (child, c)
            if not c["text"].startswith("#"):
                assert child["text"] == c["text"], "control %d: %r, template %r" % (
                    c["id"], child["text"], c["text"])
        unnamed = sorted(c["text"] for c in template["controls"] if c["id"] == -1 and c["text"])
        shown = sorted(c["text"] for c in children if c["id"] == -1 and c["text"])
        assert unnamed == shown, (unnamed, shown)
        # ...and the resource script in the source tree holds that caption.
        scripts = glob.glob(os.path.join(winetest.source_dir(), "res", "*.rc"))
        held = any(caption in open(p, encoding=enc, errors="replace").read()
                   for p in scripts for enc in ("utf-8", "cp1252"))
        assert held, "caption %r is in no resource script under res/" % caption

        shot = winetest.screenshot("stub_first_window")
        img = winetest.Image(shot)
        # The dialog is drawn on the screen: its area is not the empty root
        # window's single colour.
        l, t, r, b = window["rect"]
        assert len(img.region_colors((l, t, r, b))) > 2, "the dialog's area is blank"
        assert img.pixel(2, img.height - 3) == img.pixel(img.width - 3, 2), "screen corners differ"

        auto.click(by_id[2]["hwnd"])
        auto.gone(window["hwnd"], timeout=10)
        code = program.wait(15)
        assert code == 0, "exit code %d" % code
    print("first window %r (template %s) with %d controls; screenshot %s" % (
        caption, template["id"], len(children), shot))
    return 0


if __name__ == "__main__":
    sys.exit(main())
