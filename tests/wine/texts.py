"""The texts the stub must show, as its resources must hold them, in its
three languages (fr, en, de), and its dialog templates' controls: the one
table of expected texts of the Wine tests. A string or dialog id is the
language's base (ids.LANGUAGE_*) plus an offset (ids.STR_*, ids.DLG_*)."""
import os
import re

import ids

ORDER = ("fr", "en", "de")  # the order of the texts in every tuple below
BASES = {"fr": ids.LANGUAGE_FRENCH, "en": ids.LANGUAGE_ENGLISH, "de": ids.LANGUAGE_GERMAN}
NAMES = {"fr": "French", "en": "English", "de": "German"}
# "it": a locale of none of the three languages, which gets English.
LOCALES = {"fr": "fr_FR.UTF-8", "en": "en_US.UTF-8", "de": "de_DE.UTF-8", "it": "it_IT.UTF-8"}


def language_of(locale):
    """The stub's language for a Unix locale (anything else: English)."""
    return next((lang for lang in ORDER if LOCALES[lang].split(".")[0] == locale.split(".")[0]), "en")


STRINGS = {
    ids.STR_BROWSE_TITLE: ("Choisissez un dossier de destination :",
        "Pick an output folder:",
        "Zielordner wählen :"),
    ids.STR_ERROR_CAPTION: ("Erreur fichier", "File Error", "Dateifehler"),
    ids.STR_TARGET_OPEN_FAILED: ("\"%s\" :\nImpossible d'ouvrir le fichier destination.\n\nOpération annulée.",
        "\"%s\":\nUnable to open the target file.\n\nCommand aborted.",
        "\"%s\" :\nKann Zieldatei nicht öffnen.\n\nBefehl abgebrochen."),
    ids.STR_READ_FAILED: ("\"%s\" :\nImpossible de lire le fichier source.\n\nOpération annulée.",
        "\"%s\":\nUnable to read the source file.\n\nCommand aborted.",
        "\"%s\" :\nKann Quelldatei nicht lesen.\n\nBefehl abgebrochen."),
    ids.STR_WRITE_FAILED: ("\"%s\" :\nImpossible d'écrire dans le fichier destination.\n\nOpération annulée.",
        "\"%s\":\nUnable to write in the target file.\n\nCommand aborted.",
        "\"%s\" :\nKann in Zieldatei nicht schreiben.\n\nBefehl abgebrochen."),
    ids.STR_JOINING_PIECE: ("Réassemblage du fichier %s", "Joining the file %s", "verschmelze Datei %s"),
    ids.STR_TO_TARGET: ("Vers %s", "To %s", "Nach %s"),
    ids.STR_SPACE_CAPTION: ("Dossier de destination", "Target Directory:", "Zielordner"),
    ids.STR_SPACE_WARNING: ("La place disponible dans le dossier que vous avez choisi est insuffisante.\n"
         "Choisissez un autre dossier destination.",
         "The free space on the target folder is insufficient.\nChoose another target folder.",
         "Freier Speicher im Zielordner reicht nicht aus.\nBitte anderen Zielordner wählen."),
    ids.STR_TARGET_EXISTS: ("%s\nCe fichier existe déjà.\n\nVoulez-vous le remplacer ?",
         "%s\nThe file already exists.\n\nDo you want to replace it ?",
         "%s\nDiese Datei existiert bereits.\n\nMöchten Sie sie ersetzen?"),
    ids.STR_SELF_OPEN_FAILED: ("Impossible d'ouvrir le fichier source.\n\nOpération annulée.",
         "Unable to open the source file.\n\nCommand aborted.",
         "Konnte Quelldatei nicht öffnen.\n\nBefehl abgebrochen."),
    ids.STR_JOINING_TITLE: ("Réassemblage d'un fichier", "Joining the files", "Datei verschmelzen"),
    ids.STR_PIECE_FILTER: ("Fichiers Self-Split (*.vrk)|*.vrk|Fichiers Split (*.tpz;*.spl)|*.tpz;*.spl|Tous (*.*)|*.*|",
         "Self-Split Files (*.vrk)|*.vrk|Split Files (*.tpz;*.spl)|*.tpz;*.spl|All files (*.*)|*.*|",
         "Self-Dateien teilen (*.vrk)|*.vrk|Dateien teilen (*.tpz;*.spl)|*.tpz;*.spl|Alle (*.*)|*.*|"),
    ids.STR_CORRUPTED: ("Ce fichier exécutable est corrompu.\n\nRéassemblage impossible.",
         "This executable file is corrupted.\n\nThe file joining is aborted.",
         "Diese ausführbare Datei ist defekt.\n\nDie Dateizusammenführung wird abgebrochen."),
    ids.STR_WRONG_SIZE: ("\"%s\" :\nLe fichier réassemblé n'a pas la taille attendue.\n\nRéassemblage impossible.",
         "\"%s\":\nThe rebuilt file does not have the expected size.\n\nThe file joining is aborted.",
         "\"%s\" :\nDie zusammengefügte Datei hat nicht die erwartete Größe.\n\n"
         "Die Dateizusammenführung wird abgebrochen."),
    ids.STR_PIECE_DAMAGED: ("Le fichier contenant la partie numéro %d du fichier à réassembler est endommagé.\n"
         "Indiquez le nom d'une copie intacte de ce fichier, ou cliquez sur Annuler.",
         "The file holding part number %d of the file being joined is damaged.\n"
         "Please give the name of a good copy of this file, or click Cancel.",
         "Die Teildatei mit der Nummer %d der zu verschmelzenden Datei ist beschädigt.\n"
         "Bitte den Namen einer unbeschädigten Kopie dieser Datei eingeben oder Abbrechen wählen."),
    ids.STR_SELF_DAMAGED: ("\"%s\" :\nCe fichier est endommagé. Procurez-vous-en une nouvelle copie.\n\nRéassemblage impossible.",
         "\"%s\":\nThis file is damaged. Please fetch it again.\n\nThe file joining is aborted.",
         "\"%s\" :\nDiese Datei ist beschädigt. Bitte neu beschaffen.\n\nDie Dateizusammenführung wird abgebrochen."),
    ids.STR_FILE_DAMAGED: ("\"%s\" :\nLe fichier réassemblé est endommagé. Procurez-vous à nouveau ses parties.\n\n"
         "Réassemblage impossible.",
         "\"%s\":\nThe rebuilt file is damaged. Please fetch its pieces again.\n\nThe file joining is aborted.",
         "\"%s\" :\nDie zusammengefügte Datei ist beschädigt. Bitte die Teile neu beschaffen.\n\n"
         "Die Dateizusammenführung wird abgebrochen."),
    ids.STR_FAT_WARNING: ("Le système de fichiers de ce dossier (FAT) ne peut contenir un fichier de 4 Go ou plus.\nChoisissez un autre dossier.",
        "The target folder's file system (FAT) cannot hold a file of 4 GB or more.\nChoose another target folder.",
        "Das Dateisystem des Zielordners (FAT) kann keine Datei ab 4 GB aufnehmen.\nBitte anderen Zielordner wählen."),
}

# Offsets whose text is a wsprintfA format with one %s; the others are shown as they are.
FORMATS = {ids.STR_TARGET_OPEN_FAILED, ids.STR_READ_FAILED, ids.STR_WRITE_FAILED, ids.STR_JOINING_PIECE,
           ids.STR_TO_TARGET, ids.STR_TARGET_EXISTS, ids.STR_WRONG_SIZE, ids.STR_SELF_DAMAGED, ids.STR_FILE_DAMAGED}
# The damaged-piece text stands in for the prompt's own and, like it, takes the piece number.
NUMBER_FORMATS = {ids.STR_PIECE_DAMAGED}


def string(lang, offset):
    return STRINGS[offset][ORDER.index(lang)]


def strings(lang):
    """{offset: text} of one language."""
    return {offset: string(lang, offset) for offset in STRINGS}


def fmt(template, value):
    """A text with its %s filled in, as wsprintfA does."""
    return template.replace("%s", value)


def filter_name(lang):
    """The first description of the open-file dialog's filter."""
    return string(lang, ids.STR_PIECE_FILTER).split("|")[0]


# Dialog templates. Styles beyond WS_CHILD | WS_VISIBLE, which every control has.
WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_SYSMENU, WS_CHILD = 0x80000000, 0x10000000, 0xC00000, 0x80000, 0x40000000
WS_BORDER, WS_TABSTOP = 0x800000, 0x10000
DS_MODALFRAME, DS_CENTER, DS_SETFONT, DS_3DLOOK = 0x80, 0x800, 0x40, 0x4
WS_EX_DLGMODALFRAME, WS_EX_TOPMOST, WS_EX_TOOLWINDOW = 0x1, 0x8, 0x80
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_CENTER = 0x0, 0x1, 0x300
SS_LEFT, SS_CENTER, SS_ICON, SS_LEFTNOWORDWRAP = 0x0, 0x1, 0x3, 0xC
SS_NOPREFIX, SS_NOTIFY, SS_SUNKEN = 0x80, 0x100, 0x1000
ES_LEFT, ES_AUTOHSCROLL = 0x0, 0x80
ACS_TRANSPARENT = 0x2

PUSH = BS_PUSHBUTTON | BS_CENTER | WS_TABSTOP

WELCOME_TEXT = (
    "Ce programme a été généré par le freeware Quendle v2.1.\n\n"
    "Vous pouvez contacter l'auteur aux adresses suivantes :",
    "This program is generated by the freeware Quendle v2.1.\n\n"
    "You can contact the author at the following addresses:",
    "Dieses Programm wurde von der Freeware Quendle v2.1 erzeugt.\n\n"
    "Der Autor ist unter den folgenden Adressen zu erreichen :")

MISSING_TEXT = (
    "Le fichier contenant la partie numéro %d du fichier à réassembler n'a pas été trouvé.\n"
    "S'il s'agit d'un lecteur de disquettes veuillez insérer la disquette contenant ce fichier, "
    "sinon indiquez un nouveau nom de fichier.",
    "The file container (the number part %d of the joining file) wasn't found.\n"
    "If it's a diskette drive please insert the corresponding diskette, else please give a new file name.",
    "Die Teildatei (mit der Number %d von der zu verschmelzenden Datei) wurde nicht gefunden.\n"
    "Wenn diese sich auf einem Diskettenlaufwerk befindet, bitte die dazugehörige Diskette einlegen, "
    "ansonsten bitte einen neuen Dateinamen eingeben.")

ANY = object()  # a text left to the implementer: checked for presence, not wording

# The welcome dialog.
CAPTION = "Quendle - Mendrel"
TITLE = "Mendrel v1.0"
MERGE = ("R\u00e9assemblage", "Merge the files", "Verschmelzen")
QUIT = ("Quitter", "Quit", "S&chlie\u00dfen")
# English sets no space before a colon; French does, and German keeps it as it stood.
EMAIL_LABEL = ("e-mail :", "e-mail:", "e-mail :")
WEB_LABEL = ("Web :", "Web:", "Web :")


def welcome(lang):
    """(OK button, Quit button, notice) of the welcome dialog in one language."""
    i = ORDER.index(lang)
    return MERGE[i], QUIT[i], WELCOME_TEXT[i]


# Where one language departs from the common layout: (offset, base) ->
# dialog rectangle and {control id: rectangle}. The German missing-piece
# message needs eight lines, so its static, the controls below it and the
# dialog are 16 units taller.
LAYOUT = {(ids.DLG_PIECE_MISSING, "de"): ((0, 0, 256, 114), {
    ids.IDC_MISSING_MESSAGE: (39, 6, 140, 64), -1: (39, 80, 142, 10),
    ids.IDC_MISSING_PATH: (39, 91, 140, 14), ids.IDC_MISSING_BROWSE: (185, 91, 61, 14)})}


def layout(offset, lang, dialog):
    """The dialog's rectangle and controls for one language."""
    rect, moved = LAYOUT.get((offset, lang), (dialog["rect"], {}))
    return rect, [(c[0], c[1], c[2], moved.get(c[0], c[3]), c[4]) for c in dialog["controls"]]


def dialogs(email, web):
    """{offset: dict(style, exstyle, rect, captions, controls)}; a control is
    (id, class, style, rect, (French, English, German) texts)."""
    same = lambda t: (t, t, t)
    return {
        ids.DLG_WELCOME: dict(
            style=WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_3DLOOK,
            exstyle=WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_TOOLWINDOW,
            rect=(40, 40, 170, 151),
            captions=same(CAPTION),
            controls=[
                (ids.IDOK, "Button", PUSH, (40, 130, 60, 14), MERGE),
                (ids.IDCANCEL, "Button", PUSH, (106, 130, 54, 14), QUIT),
                (ids.IDC_WELCOME_ICON, "Static", SS_ICON, (7, 7, 16, 16), same("")),
                (ids.IDC_WELCOME_TITLE, "Static", SS_LEFT, (40, 7, 120, 8), same(TITLE)),
                (-1, "Static", SS_LEFT, (40, 20, 120, 16), (ANY, ANY, ANY)),
                (-1, "Static", SS_LEFT, (40, 50, 120, 50), WELCOME_TEXT),
                (-1, "Static", SS_LEFT, (40, 102, 26, 8), EMAIL_LABEL),
                (-1, "Static", SS_LEFT, (40, 112, 26, 8), WEB_LABEL),
                (ids.IDC_WELCOME_EMAIL, "Static", SS_CENTER | SS_NOTIFY | SS_SUNKEN, (68, 102, 92, 10), same(email)),
                (ids.IDC_WELCOME_WEB, "Static", SS_CENTER | SS_NOTIFY | SS_SUNKEN, (68, 112, 92, 10), same(web)),
            ]),
        ids.DLG_PIECE_MISSING: dict(
            style=WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT,
            exstyle=WS_EX_DLGMODALFRAME,
            rect=(0, 0, 256, 98),
            captions=("Réassemblage du fichier", "Joining the files", "Datei verschmelzen"),
            controls=[
                (ids.IDC_MISSING_ICON, "Static", SS_ICON, (7, 7, 18, 20), same("")),
                (ids.IDC_MISSING_MESSAGE, "Static", SS_LEFT, (39, 6, 140, 48), MISSING_TEXT),
                (-1, "Static", SS_LEFT, (39, 64, 142, 10), ("&Nom du fichier :", "&File name:", "&Dateiname :")),
                (ids.IDOK, "Button", BS_DEFPUSHBUTTON | BS_CENTER | WS_TABSTOP, (185, 7, 61, 14), same("OK")),
                (ids.IDCANCEL, "Button", PUSH, (185, 24, 61, 14), ("Annuler", "Cancel", "Abbrechen")),
                (ids.IDC_MISSING_PATH, "Edit", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, (39, 75, 140, 14),
                 same("")),
                (ids.IDC_MISSING_BROWSE, "Button", PUSH, (185, 75, 61, 14),
                 ("&Parcourir...", "&Browse...", "&Durchsuchen...")),
            ]),
        ids.DLG_JOINING: dict(
            style=WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_3DLOOK,
            exstyle=0,
            rect=(20, 20, 256, 84),
            captions=("Réassemblage d'un fichier", "Joining the files", "Datei verschmelzen"),
            controls=[
                (ids.IDC_JOINING_ANIMATION, "SysAnimate32", ACS_TRANSPARENT, (7, 0, 236, 25), same("")),
                # Below the 60-pixel animation frames, which the animation
                # control grows to (see the resource script).
                (ids.IDC_JOINING_PIECE, "Static", SS_LEFTNOWORDWRAP | SS_NOPREFIX, (7, 40, 236, 10), same("")),
                (ids.IDC_JOINING_TARGET, "Static", SS_LEFTNOWORDWRAP | SS_NOPREFIX, (7, 50, 236, 10), same("")),
                (ids.IDC_JOINING_PROGRESS, "msctls_progress32", 0, (7, 63, 190, 8), same("")),
                (ids.IDCANCEL, "Button", BS_DEFPUSHBUTTON, (212, 63, 40, 14), ("Annuler", "Cancel", "Abbrechen")),
            ]),
    }


def caption(offset, lang):
    """A dialog's caption in one language, as its template holds it."""
    return dialogs("", "")[offset]["captions"][ORDER.index(lang)]


def maker_addresses():
    """(e-mail, web address) as the build defines them (generated/build_config.h)."""
    path = os.path.join(os.environ["MENDREL_WIN64_BUILD"], "generated", "build_config.h")
    text = open(path, encoding="utf-8").read()
    get = lambda name: re.search(r'#define %s "([^"]*)"' % name, text).group(1)
    return get("MENDREL_MAKER_EMAIL"), get("MENDREL_MAKER_WEB")
