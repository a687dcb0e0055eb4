// The welcome dialog: bold title, icon, the maker's two links and the bitmap
// strip; OK runs the join, Quit ends the program.
#include "dialogs.h"

#include <shellapi.h>

#include "build_config.h"

static HFONT TitleFont;
static WNDPROC LinkStaticPrevProc;  // the static class's own procedure, shared by both links
static BOOL JoinStarted;

// Both links are statics: they only need the hand over their whole area.
static LRESULT CALLBACK LinkStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR) {
    SetCursor(LoadCursorA(Instance, MAKEINTRESOURCEA(IDC_LINK_CURSOR)));
    return TRUE;
  }
  return CallWindowProcA(LinkStaticPrevProc, window, message, wParam, lParam);
}

static void InitWelcome(HWND dialog) {
  TitleFont = CreateFontA(8, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, "MS Sans Serif");
  SendDlgItemMessageA(dialog, IDC_WELCOME_TITLE, WM_SETFONT, (WPARAM)TitleFont, 0);

  HWND email = GetDlgItem(dialog, IDC_WELCOME_EMAIL);
  HWND web = GetDlgItem(dialog, IDC_WELCOME_WEB);
  LinkStaticPrevProc = (WNDPROC)GetWindowLongPtrA(email, GWLP_WNDPROC);
  if (LinkStaticPrevProc) {
    SetWindowLongPtrA(email, GWLP_WNDPROC, (LONG_PTR)LinkStaticProc);
    SetWindowLongPtrA(web, GWLP_WNDPROC, (LONG_PTR)LinkStaticProc);
  }

  WNDCLASSA strip = {};
  strip.style = 0;
  strip.lpfnWndProc = BitmapSplitBackgroundProc;
  strip.hInstance = Instance;
  strip.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
  strip.hbrBackground = (HBRUSH)GetStockObject(LTGRAY_BRUSH);
  strip.lpszClassName = "BitmapSplitBackground";
  RegisterClassA(&strip);  // already registered is fine: the class outlives the dialog
  // Pixels, not dialog units: the strip is exactly the size of its pictures.
  CreateWindowExA(0, "BitmapSplitBackground", "", WS_CHILD | WS_VISIBLE, 10, 50, 40, 186, dialog,
                  (HMENU)(INT_PTR)IDC_WELCOME_STRIP, Instance, NULL);

  HICON icon = LoadIconA(Instance, MAKEINTRESOURCEA(IDI_PROGRAM));
  SendDlgItemMessageA(dialog, IDC_WELCOME_ICON, STM_SETIMAGE, IMAGE_ICON, (LPARAM)icon);
}

static void OnCommand(HWND dialog, WPARAM wParam) {
  if (wParam == IDOK) {
    // A program run makes one join at most: an OK still queued for the hidden
    // dialog while the join runs is ignored.
    if (JoinStarted) return;
    JoinStarted = TRUE;
    // Hide the welcome dialog first; the join runs nested in this handler.
    EndDialog(dialog, IDOK);
    ShowJoiningDialog(ModulePath);
    return;
  }
  if (wParam == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return;
  }
  // Only a single click opens a link; the double-click notification is ignored.
  if (HIWORD(wParam) != STN_CLICKED) return;
  const char *address = LOWORD(wParam) == IDC_WELCOME_EMAIL ? "mailto:" MENDREL_MAKER_EMAIL
                        : LOWORD(wParam) == IDC_WELCOME_WEB ? MENDREL_MAKER_WEB
                                                            : NULL;
  if (address) ShellExecuteA(dialog, "open", address, NULL, NULL, SW_SHOW);
}

INT_PTR CALLBACK WelcomeDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitWelcome(dialog);
      return TRUE;
    case WM_COMMAND:
      OnCommand(dialog, wParam);
      return TRUE;
    case WM_PALETTECHANGED: {
      // The strip realises its own palette; don't hand it its own change back.
      HWND strip = GetDlgItem(dialog, IDC_WELCOME_STRIP);
      if (strip && (HWND)wParam != strip) SendMessageA(strip, WM_PALETTECHANGED, wParam, lParam);
      return TRUE;
    }
    case WM_DESTROY:
      // Every way out (OK, Quit, Escape, a close request) ends here, after the
      // title's last paint.
      if (TitleFont) DeleteObject(TitleFont);
      TitleFont = NULL;
      return FALSE;
    default:
      // WM_CLOSE included: the dialog manager turns it into IDCANCEL.
      return FALSE;
  }
}
