#!/usr/bin/python3
"""Gathers the files shipped for Windows into one zip: the programs as
built, the manual as text (from src/cli/manual.txt, as the manual page
is), and the README and license with Windows line endings, so that any
Notepad shows them. Dated with the release, so that the same files make
the same zip.

    windows_zip.py OUT.zip VERSION MANUAL.txt CHANGELOG.md NAME=PATH...

A NAME ending in .txt or .md is text; anything else is copied as it is."""
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_manual  # noqa: E402


def manual_text(manual, changelog, version):
    date = gen_manual.release_date(changelog, version)
    lines = ["MENDREL(1)    mendrel %s    %s" % (version, date), ""]
    for title, _, body in gen_manual.sections(manual):
        lines.append(title)
        while body and not body[-1].strip():
            body = body[:-1]
        lines.extend(("    " + line).rstrip() for line in body)
        lines.append("")
    return "\n".join(lines)


def windows_text(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def main():
    out, version, manual, changelog = sys.argv[1:5]
    date = tuple(int(x) for x in gen_manual.release_date(changelog, version).split("-")) + (0, 0, 0)
    entries = [("mendrel.txt", windows_text(manual_text(manual, changelog, version)))]
    for entry in sys.argv[5:]:
        name, path = entry.split("=", 1)
        with open(path, "rb") as f:
            data = f.read()
        if name.endswith((".txt", ".md")):
            data = windows_text(data.decode("utf-8"))
        entries.append((name, data))
    folder = os.path.splitext(os.path.basename(out))[0]
    temporary = out + ".tmp"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in sorted(entries):
            info = zipfile.ZipInfo("%s/%s" % (folder, name), date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(temporary, out)


if __name__ == "__main__":
    main()
