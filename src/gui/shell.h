// mendrelw.exe's dealings with the shell: the "Send to" shortcut, the
// folder opened on the self-joining file, the note on the clipboard, and
// the open-file and folder dialogs.
#ifndef MENDRELW_SHELL_H
#define MENDRELW_SHELL_H

#include <windows.h>

#include <string>

// The shortcut's path in this user's SendTo folder ("" when the folder is unknown).
std::wstring SendToShortcutPath();
bool SendToShortcutExists();
// Makes (on) or removes (off) the shortcut to this program; *why says why not.
bool SetSendToShortcut(bool on, const std::wstring &description, std::wstring *why);

// Opens an Explorer window on file's folder with the file selected.
void OpenFolderOnFile(HWND owner, const std::wstring &file);
bool CopyToClipboard(HWND owner, const std::wstring &text);

// The open-file dialog; filter is "Name|pattern|...|". False when cancelled.
bool ChooseFile(HWND owner, const std::wstring &title, const std::wstring &filter, std::wstring *path);
// The folder browser, opened on *folder. False when cancelled.
bool ChooseFolder(HWND owner, const std::wstring &title, std::wstring *folder);

// The system's text for a Win32 error code, one line.
std::wstring SystemErrorText(DWORD code);

#endif
