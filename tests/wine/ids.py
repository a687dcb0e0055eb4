"""The stub's resource ids, read from res/resource_ids.h, so that the tests
name dialogs, strings and controls as the program does:
ids.IDC_JOINING_PROGRESS, ids.DLG_WELCOME, ids.STR_JOINING_TITLE, ...

Also the few ids that Windows itself gives (buttons, the message box's
text, the common file dialog's combo boxes)."""
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "res", "resource_ids.h")


def _read(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for m in re.finditer(r"^#define\s+([A-Z][A-Z0-9_]*)\s+(\d+)\s*$", f.read(), re.M):
            values[m.group(1)] = int(m.group(2))
    return values


globals().update(_read(HEADER))

# Windows' own ids.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
IDC_STATIC = 65535  # the text of a message box (0xFFFF as a 16-bit id)
FILE_DIALOG_FILTER, FILE_DIALOG_FOLDER = 1136, 1137  # cmb1, cmb2 of the common file dialog
