#include "stub.h"

static INT_PTR CALLBACK WelcomeDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && HIWORD(wParam) == 0 && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Instance = instance;
  LanguageBase = LANGUAGE_ENGLISH;
  DialogBoxParamA(instance, LocalDialogId(DLG_WELCOME), GetDesktopWindow(), WelcomeDlgBoxProc, 0);
  return 0;
}
