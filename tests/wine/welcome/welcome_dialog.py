"""The welcome dialog in one language (argument fr, en or de, chosen by the
locale): its controls and texts, the maker's addresses in the link statics,
the icon and the bitmap strip, seen through the automation program and in a
screenshot whose pixels are compared with the icon and the 32-colour strip
picture that the stub carries. Escape then ends the program with exit code 0."""
import subprocess
import sys

import checks
import driver
import ids
import pe
import texts
import welcomelib as wl
import winetest

SS_NOTIFY, SS_TYPEMASK, SS_ICON = 0x100, 0x1F, 0x3


def rendered(helper, width, height, weight):
    """Ink mask of the title drawn by render_text in the title font's
    height and face at the given weight."""
    out = subprocess.run([winetest.WINE, helper, str(width), str(height), "8", str(weight), "MS Sans Serif",
                          texts.TITLE], env=winetest.wine_env(), capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    return {(x, y) for y, row in enumerate(lines[1:]) for x, c in enumerate(row) if c == "#"}


def on_screen(img, rect):
    """Ink mask of a control on the screenshot: pixels unlike its lower right one."""
    l, t, r, b = rect
    back = img.pixel(r - 1, b - 1)
    return {(x - l, y - t) for y in range(t, b) for x in range(l, r) if img.pixel(x, y) != back}


def main(language, helper):
    ok_text, quit_text, welcome_text = texts.welcome(language)
    email, web = texts.maker_addresses()
    stub = winetest.stub()
    strip_w, strip_h, strip_rows, _ = pe.dib_pixels(pe.resource(stub, pe.RT_BITMAP, "Bitmap32"))
    icon = pe.icon_pixels(stub, 32)
    check = checks.Checks()
    winetest.clear_language_value()
    with winetest.Automation() as auto, \
            winetest.start(stub, locale=texts.LOCALES[language]) as program:
        dialog = driver.find_welcome(auto)
        by_id = wl.controls(auto, dialog)
        check(dialog["text"] == texts.CAPTION, "caption %r" % dialog["text"])
        check(by_id[ids.IDOK]["text"] == ok_text, "OK button %r" % by_id[ids.IDOK]["text"])
        check(by_id[ids.IDCANCEL]["text"] == quit_text, "Quit button %r" % by_id[ids.IDCANCEL]["text"])
        check(by_id[ids.IDC_WELCOME_TITLE]["text"] == texts.TITLE, "title %r" % by_id[ids.IDC_WELCOME_TITLE]["text"])
        labels = sorted(c["text"] for c in by_id[-1])
        i = texts.ORDER.index(language)
        for text in (welcome_text, texts.EMAIL_LABEL[i], texts.WEB_LABEL[i]):
            check(text in labels, "label %r shown" % text)
        email_link, web_link = by_id[ids.IDC_WELCOME_EMAIL], by_id[ids.IDC_WELCOME_WEB]
        check(email_link["text"] == email, "e-mail link shows %r" % email_link["text"])
        check(web_link["text"] == web, "web link shows %r" % web_link["text"])
        for link in (ids.IDC_WELCOME_EMAIL, ids.IDC_WELCOME_WEB):
            check(by_id[link]["style"] & SS_NOTIFY, "link %d notifies its parent" % link)

        # Icon 1 in its static, which takes the icon's size.
        image = auto.image(by_id[ids.IDC_WELCOME_ICON]["hwnd"])
        check(image["image"] != 0 and image["type"] == "icon", "the icon static holds an icon: %r" % image)
        il, it, ir, ib = by_id[ids.IDC_WELCOME_ICON]["rect"]
        check((ir - il, ib - it) == (32, 32), "icon static is 32 x 32: %r" % by_id[ids.IDC_WELCOME_ICON]["rect"])

        # The strip: a child of its own class, at client pixels (10, 50), 40 x 186.
        strip = by_id.get(ids.IDC_WELCOME_STRIP)
        check(strip is not None, "strip window %d exists" % ids.IDC_WELCOME_STRIP)
        ox, oy = wl.client_origin(dialog)
        x, y, w, h = wl.STRIP_RECT
        if strip:
            check(strip["class"] == "BitmapSplitBackground", "strip class %r" % strip["class"])
            check(strip["visible"], "strip visible")
            check(strip["rect"] == [ox + x, oy + y, ox + x + w, oy + y + h],
                  "strip at client (10, 50) size 40 x 186: %r, client origin %r" % (strip["rect"], (ox, oy)))
        check((strip_w, strip_h) == (w, h), "Bitmap32 is %d x %d" % (strip_w, strip_h))

        shot = winetest.screenshot("welcome_dialog_%s" % language)
        img = winetest.Image(shot)
        # The strip is placed in pixels, the dialog sized in dialog units: with
        # Wine's substitute for "MS Sans Serif" the client area is a little
        # shorter than on Windows, and the dialog clips the strip's foot.
        visible = min(h, dialog["client"][1] - y)
        bad = wl.strip_mismatches(img, ox + x, oy + y, strip_rows, visible)
        check(visible > h // 2 and not bad, "strip pixels equal Bitmap32 in the %d visible rows (%d differ, first %r)"
              % (visible, len(bad), bad[:3]))
        ramp = {img.pixel(ox + x + i, oy + y + j) for j in range(h) for i in range(w)}
        check(len(ramp) >= 20, "strip shows the ramp: %d colours" % len(ramp))
        icon_bad = [(p, img.pixel(il + p[0], it + p[1]), c) for p, c in icon.items()
                    if img.pixel(il + p[0], it + p[1]) != c]
        check(len(icon) > 100 and not icon_bad,
              "icon pixels equal icon 1 (%d of %d differ, first %r)" % (len(icon_bad), len(icon), icon_bad[:3]))

        # The title in the bold font of height 8: its pixels are those of the
        # text drawn in that font, and not those of the same font unbolded.
        tl, tt, tr, tb = by_id[ids.IDC_WELCOME_TITLE]["rect"]
        title = on_screen(img, by_id[ids.IDC_WELCOME_TITLE]["rect"])
        bold = rendered(helper, tr - tl, tb - tt, 700)
        normal = rendered(helper, tr - tl, tb - tt, 400)
        check(bold != normal, "bold and normal renderings differ")
        check(len(title) > 20 and title == bold and title != normal,
              "title drawn in the bold font (%d ink pixels; bold %d, normal %d; %d differ from bold)"
              % (len(title), len(bold), len(normal), len(title ^ bold)))

        auto.key(dialog["hwnd"], driver.VK_ESCAPE)
        auto.gone(dialog["hwnd"], timeout=10)
        code = program.wait(15)
        check(code == 0, "Escape ends the program with exit code %d" % code)
    print("screenshot", shot)
    return check.done("welcome dialog: all as expected")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
