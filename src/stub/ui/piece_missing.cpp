// The missing-piece prompt: collects a path for a piece that could not be
// opened, does not belong to this file, or was found damaged (then the
// worker hands it the text that says so). It tests nothing; the worker tries
// the path and asks again when it fails.
#include "dialogs.h"

static char *PromptPiecePath;  // the caller's buffer, from WM_INITDIALOG to OK

// Shows a path in the file-name field. A full path is wider than the field,
// which would show its start (the folder) and cut off the piece's own name:
// the caret goes to the end and the field scrolls to it.
static void SetPiecePath(HWND dialog, const char *path) {
  SetDlgItemTextA(dialog, IDC_MISSING_PATH, path);  // EN_CHANGE sets OK's state
  HWND field = GetDlgItem(dialog, IDC_MISSING_PATH);
  int end = GetWindowTextLengthA(field);
  SendMessageA(field, EM_SETSEL, end, end);
  SendMessageA(field, EM_SCROLLCARET, 0, 0);
}

static void BrowseForPiece(HWND dialog) {
  char title[64];
  char filter[128 + 1] = "";  // the extra NUL ends the list even if a filter lost its last '|'
  char file[MAX_PATH];
  LoadLocalString(STR_JOINING_TITLE, title, sizeof title);
  int length = LoadLocalString(STR_PIECE_FILTER, filter, sizeof filter - 1);
  for (int i = 0; i < length; ++i)
    if (filter[i] == '|') filter[i] = '\0';
  GetDlgItemTextA(dialog, IDC_MISSING_PATH, file, sizeof file);
  OPENFILENAMEA open;
  ZeroMemory(&open, sizeof open);
  open.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  open.hwndOwner = dialog;
  open.lpstrFilter = filter;
  open.lpstrFile = file;
  open.nMaxFile = sizeof file;
  open.lpstrTitle = title;
  open.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (GetOpenFileNameA(&open)) SetPiecePath(dialog, file);
}

INT_PTR CALLBACK PieceMissingDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const PieceMissingParam *param = (const PieceMissingParam *)lParam;
    SetPiecePath(dialog, param->PiecePath);
    PromptPiecePath = param->PiecePath;
    char format[256];
    char text[256 + 16];  // room for the number even behind a template of 255 characters
    if (param->TextOffset)
      LoadLocalString(param->TextOffset, format, sizeof format);
    else
      GetDlgItemTextA(dialog, IDC_MISSING_MESSAGE, format, sizeof format);
    wsprintfA(text, format, param->PieceNumber);
    SetDlgItemTextA(dialog, IDC_MISSING_MESSAGE, text);
    SendDlgItemMessageA(dialog, IDC_MISSING_ICON, STM_SETIMAGE, IMAGE_ICON, (LPARAM)LoadIconA(NULL, IDI_WARNING));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  WORD id = LOWORD(wParam);
  WORD notification = HIWORD(wParam);
  if (notification == EN_CHANGE && id == IDC_MISSING_PATH) {
    // lParam is the edit field itself.
    EnableWindow(GetDlgItem(dialog, IDOK), GetWindowTextLengthA((HWND)lParam) > 0);
  } else if (notification == 0) {
    if (id == IDOK || id == IDCANCEL) {
      if (id == IDOK) GetDlgItemTextA(dialog, IDC_MISSING_PATH, PromptPiecePath, MAX_PATH);
      EndDialog(dialog, id);
    } else if (id == IDC_MISSING_BROWSE) {
      BrowseForPiece(dialog);
    }
  }
  return TRUE;
}

INT_PTR OpenPieceMissingPrompt(HWND owner, PieceMissingParam *param) {
  return DialogBoxParamA(Instance, LocalDialogId(DLG_PIECE_MISSING), owner, PieceMissingDlgBoxProc, (LPARAM)param);
}
