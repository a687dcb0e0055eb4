// resprobe: reads the resources of a built stub the way the stub's own code
// does (LoadStringA, CreateDialogParamA, the animation control, LoadIconA,
// LoadCursorA, LoadBitmapA) and prints what it got as one JSON line, texts as
// hex bytes in the ANSI code page. The stub is loaded as a data file, so the
// shipped file itself is what gets probed.
//
//   resprobe strings STUB            every string id of the three languages
//   resprobe pictures STUB           icon, cursor, bitmaps and animation
//   resprobe dialog STUB ID [hold]   creates dialog ID; with "hold" it stays on
//                                    screen until a line arrives on stdin
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include "resource_ids.h"

namespace {

HMODULE Stub;
const int kOffsets[] = {STR_BROWSE_TITLE, STR_ERROR_CAPTION, STR_TARGET_OPEN_FAILED, STR_READ_FAILED,
                         STR_WRITE_FAILED, STR_JOINING_PIECE, STR_TO_TARGET, STR_SPACE_CAPTION,
                         STR_SPACE_WARNING, STR_TARGET_EXISTS, STR_SELF_OPEN_FAILED, STR_JOINING_TITLE,
                         STR_PIECE_FILTER, STR_CORRUPTED, STR_WRONG_SIZE, STR_PIECE_DAMAGED, STR_SELF_DAMAGED,
                         STR_FILE_DAMAGED, STR_FAT_WARNING};
const int kBases[] = {LANGUAGE_FRENCH, LANGUAGE_ENGLISH, LANGUAGE_GERMAN};

// The buffer each caller loads a text into.
int CallerBuffer(int offset) {
  if (offset == STR_ERROR_CAPTION || offset == STR_SPACE_CAPTION) return 32;
  if (offset == STR_JOINING_TITLE) return 64;
  if (offset == STR_PIECE_DAMAGED) return 256;  // the prompt's format buffer
  return 128;
}

void PrintHex(const char *s, int n) {
  putchar('"');
  for (int i = 0; i < n; ++i) printf("%02x", (unsigned char)s[i]);
  putchar('"');
}

void PrintPromptFit(int base, const char *format);

int Strings() {
  printf("{\"acp\":%u,\"strings\":[", GetACP());
  bool first = true;
  for (int base : kBases)
    for (int offset : kOffsets) {
      char full[4096], sized[128 + 1];
      int id = base + offset, size = CallerBuffer(offset);
      int nFull = LoadStringA(Stub, id, full, sizeof full);
      memset(sized, 0x7F, sizeof sized);
      int nSized = LoadStringA(Stub, id, sized, size);
      printf("%s{\"id\":%d,\"buffer\":%d,\"full\":", first ? "" : ",", id, size);
      PrintHex(full, nFull > 0 ? nFull : 0);
      printf(",\"sized\":");
      PrintHex(sized, nSized > 0 ? nSized : 0);
      printf(",\"terminated\":%s", nSized >= 0 && nSized < size && sized[nSized] == 0 ? "true" : "false");
      if (offset == STR_PIECE_DAMAGED) PrintPromptFit(base, full);
      printf("}");
      first = false;
    }
  printf("]}\n");
  return 0;
}

void PrintIcon(const char *name, HICON icon) {
  ICONINFO info = {};
  BITMAP colour = {}, mask = {};
  bool ok = icon && GetIconInfo(icon, &info);
  if (ok) {
    if (info.hbmColor) GetObjectA(info.hbmColor, sizeof colour, &colour);
    GetObjectA(info.hbmMask, sizeof mask, &mask);
  }
  printf("\"%s\":{\"loaded\":%s,\"icon\":%s,\"hotspot\":[%lu,%lu],\"colour\":[%ld,%ld,%u],\"mask\":[%ld,%ld]}", name,
         ok ? "true" : "false", ok && info.fIcon ? "true" : "false", ok ? info.xHotspot : 0, ok ? info.yHotspot : 0,
         colour.bmWidth, colour.bmHeight, (unsigned)colour.bmBitsPixel, mask.bmWidth, mask.bmHeight);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
}

void PrintResourceSize(const char *name, LPCSTR id, LPCSTR type) {
  HRSRC r = FindResourceA(Stub, id, type);
  printf("\"%s\":%lu", name, r ? SizeofResource(Stub, r) : 0);
}

int Pictures() {
  printf("{");
  PrintIcon("icon", LoadIconA(Stub, MAKEINTRESOURCEA(IDI_PROGRAM)));
  printf(",");
  PrintIcon("icon16", (HICON)LoadImageA(Stub, MAKEINTRESOURCEA(IDI_PROGRAM), IMAGE_ICON, 16, 16, 0));
  printf(",");
  PrintIcon("cursor", LoadCursorA(Stub, MAKEINTRESOURCEA(IDC_LINK_CURSOR)));
  // Bitmaps are looked up by the names the strip uses; the lookup ignores case.
  const char *names[2] = {"Bitmap16", "Bitmap32"};
  for (const char *name : names) {
    HBITMAP bitmap = LoadBitmapA(Stub, name);
    BITMAP b = {};
    if (bitmap) GetObjectA(bitmap, sizeof b, &b);
    printf(",\"%s\":[%ld,%ld]", name, b.bmWidth, b.bmHeight);
    if (bitmap) DeleteObject(bitmap);
  }
  printf(",\"sizes\":{");
  PrintResourceSize("Bitmap16", "Bitmap16", MAKEINTRESOURCEA(2));
  printf(",");
  PrintResourceSize("Bitmap32", "Bitmap32", MAKEINTRESOURCEA(2));
  printf(",");
  PrintResourceSize("ExecSize", "ExecSize", MAKEINTRESOURCEA(10));
  printf(",");
  PrintResourceSize("AVI", MAKEINTRESOURCEA(IDR_ANIMATION), "AVI");
  printf("}}\n");
  return 0;
}

INT_PTR CALLBACK ProbeDlgProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Whether a control's text fits it: the text laid out as the control lays it
// out, in the control's font, against its client area.
void PrintFit(HWND control, const char *cls, LONG style, const char *text) {
  RECT client;
  GetClientRect(control, &client);
  UINT flags = DT_CALCRECT | DT_EXPANDTABS;
  int width = client.right, height = client.bottom;
  bool measured = false;
  if (!lstrcmpiA(cls, "Static")) {
    int kind = style & SS_TYPEMASK;
    if (kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT) {
      flags |= DT_WORDBREAK;
      measured = true;
    } else if (kind == SS_LEFTNOWORDWRAP) {
      flags |= DT_SINGLELINE;
      measured = true;
    }
    if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
  } else if (!lstrcmpiA(cls, "Button")) {
    flags |= DT_SINGLELINE;
    width -= 4;  // the button's frame
    height -= 4;
    measured = true;
  }
  RECT need = {0, 0, width, 0};
  if (measured && *text) {
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0));
    DrawTextA(dc, text, -1, &need, flags);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
  }
  printf(",\"measured\":%s,\"need\":[%ld,%ld],\"room\":[%d,%d]", measured && *text ? "true" : "false", need.right,
         need.bottom, width, height);
}

// The damaged-piece text as the prompt shows it in the prompt's message
// static of the same language, with the widest piece number of a set the
// tool writes (1,000,000 pieces at most).
void PrintPromptFit(int base, const char *format) {
  HWND dialog = CreateDialogParamA(Stub, MAKEINTRESOURCEA(base + DLG_PIECE_MISSING), NULL, ProbeDlgProc, 0);
  if (!dialog) return;
  char text[256 + 16];
  wsprintfA(text, format, 1000000);
  HWND message = GetDlgItem(dialog, IDC_MISSING_MESSAGE);
  printf(",\"prompt_fit\":{\"x\":0");
  PrintFit(message, "Static", GetWindowLongA(message, GWL_STYLE), text);
  printf("}");
  DestroyWindow(dialog);
}

struct StdinWait {
  DWORD thread;
};

DWORD WINAPI WaitForLine(void *param) {
  char line[64];
  if (!fgets(line, sizeof line, stdin)) line[0] = 0;
  PostThreadMessageA(((StdinWait *)param)->thread, WM_QUIT, 0, 0);
  return 0;
}

// Fills a dialog the way its procedure does, so that the screenshot shows
// it as users meet it: piece number in the message, status lines, icon.
void Dress(HWND dialog, int id) {
  int offset = id % 100, base = id - offset;
  if (offset == DLG_PIECE_MISSING) {
    char format[256], message[256];
    GetDlgItemTextA(dialog, IDC_MISSING_MESSAGE, format, sizeof format);
    wsprintfA(message, format, 1000000);  // the widest piece number a set of the tool has
    SetDlgItemTextA(dialog, IDC_MISSING_MESSAGE, message);
    SetDlgItemTextA(dialog, IDC_MISSING_PATH, "A:\\holiday photos.zip.2.vrk");
    SendDlgItemMessageA(dialog, IDC_MISSING_ICON, STM_SETIMAGE, IMAGE_ICON, (LPARAM)LoadIconA(NULL, IDI_WARNING));
  } else if (offset == DLG_JOINING) {
    char format[128], line[300];
    LoadStringA(Stub, base + STR_JOINING_PIECE, format, sizeof format);
    wsprintfA(line, format, "Tom & Jerry's holiday photos.zip.vrk");
    SetDlgItemTextA(dialog, IDC_JOINING_PIECE, line);
    LoadStringA(Stub, base + STR_TO_TARGET, format, sizeof format);
    wsprintfA(line, format, "Tom & Jerry's holiday photos.zip");
    SetDlgItemTextA(dialog, IDC_JOINING_TARGET, line);
    SendDlgItemMessageA(dialog, IDC_JOINING_PROGRESS, PBM_SETRANGE32, 0, 40);
    SendDlgItemMessageA(dialog, IDC_JOINING_PROGRESS, PBM_SETPOS, 26, 0);
  } else if (offset == DLG_WELCOME) {
    SendDlgItemMessageA(dialog, IDC_WELCOME_ICON, STM_SETIMAGE, IMAGE_ICON,
                        (LPARAM)LoadIconA(Stub, MAKEINTRESOURCEA(IDI_PROGRAM)));
  }
}

int Dialog(int id, bool hold) {
  HWND dialog = CreateDialogParamA(Stub, MAKEINTRESOURCEA(id), NULL, ProbeDlgProc, 0);
  if (!dialog) {
    printf("{\"created\":false,\"error\":%lu}\n", GetLastError());
    return 1;
  }
  Dress(dialog, id);
  RECT units = {0, 0, 4, 8};
  MapDialogRect(dialog, &units);
  RECT window;
  GetWindowRect(dialog, &window);
  char caption[256];
  int n = GetWindowTextA(dialog, caption, sizeof caption);
  printf("{\"created\":true,\"hwnd\":%llu,\"units\":[%ld,%ld],\"rect\":[%ld,%ld,%ld,%ld],\"caption\":",
         (unsigned long long)(UINT_PTR)dialog, units.right, units.bottom, window.left, window.top, window.right,
         window.bottom);
  PrintHex(caption, n);
  printf(",\"controls\":[");
  // Children in Z order, which is the template order.
  bool first = true;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64], text[512];
    GetClassNameA(c, cls, sizeof cls);
    int len = GetWindowTextA(c, text, sizeof text);
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(NULL, dialog, (POINT *)&r, 2);
    LONG style = GetWindowLongA(c, GWL_STYLE);
    printf("%s{\"id\":%d,\"class\":\"%s\",\"style\":%lu,\"exstyle\":%lu,\"rect\":[%ld,%ld,%ld,%ld],\"text\":",
           first ? "" : ",", (int)(short)GetDlgCtrlID(c), cls, (unsigned long)style,
           (unsigned long)GetWindowLongA(c, GWL_EXSTYLE), r.left, r.top, r.right - r.left, r.bottom - r.top);
    PrintHex(text, len);
    PrintFit(c, cls, style, text);
    printf("}");
    first = false;
  }
  printf("]");
  HWND animation = GetDlgItem(dialog, IDC_JOINING_ANIMATION);
  if (id % 100 == DLG_JOINING && animation) {
    // As the joining dialog and the worker do: open resource 1 of the
    // control's own module, then play it from the first frame to the last.
    BOOL opened = (BOOL)SendMessageA(animation, ACM_OPENA, 0, (LPARAM)MAKEINTRESOURCEA(IDR_ANIMATION));
    BOOL played = (BOOL)SendMessageA(animation, ACM_PLAY, (WPARAM)-1, MAKELPARAM(0, 0xFFFF));
    RECT r;
    GetClientRect(animation, &r);
    POINT origin = {0, 0};  // where the frames are drawn, on the screen
    ClientToScreen(animation, &origin);
    printf(",\"animation\":{\"opened\":%s,\"played\":%s,\"size\":[%ld,%ld],\"origin\":[%ld,%ld]}",
           opened ? "true" : "false", played ? "true" : "false", r.right, r.bottom, origin.x, origin.y);
  }
  printf("}\n");
  fflush(stdout);
  if (hold) {
    StdinWait wait = {GetCurrentThreadId()};
    MSG msg;
    PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE);  // the thread's queue exists before the line can come
    HANDLE reader = CreateThread(NULL, 0, WaitForLine, &wait, 0, NULL);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
      if (!IsDialogMessageA(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    if (reader) {
      WaitForSingleObject(reader, 5000);
      CloseHandle(reader);
    }
  }
  DestroyWindow(dialog);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: resprobe strings|pictures|dialog STUB [ID [hold]]\n");
    return 2;
  }
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  Stub = LoadLibraryExA(argv[2], NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (!Stub) {
    fprintf(stderr, "resprobe: cannot load %s (error %lu)\n", argv[2], GetLastError());
    return 1;
  }
  int result = 2;
  if (!strcmp(argv[1], "strings")) result = Strings();
  else if (!strcmp(argv[1], "pictures")) result = Pictures();
  else if (!strcmp(argv[1], "dialog") && argc >= 4) result = Dialog(atoi(argv[3]), argc >= 5 && !strcmp(argv[4], "hold"));
  fflush(stdout);
  FreeLibrary(Stub);
  return result;
}
