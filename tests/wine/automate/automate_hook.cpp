// Runs inside the automated program's GUI thread (loaded there by Wine for
// the WH_GETMESSAGE hook that automate.exe installs) and answers queries
// that need the process's own handles. See automate_hook.h.
#include "automate_hook.h"
#include <stdio.h>
#include <wchar.h>

namespace {

// The name must point to a buffer of at least 64 characters, the limit MatchCursor writes to.
struct CursorSearch { HCURSOR cursor; WCHAR *name; };

// Loading a shared cursor again returns the same handle, so equal handles identify the resource.
// TRUE continues the enumeration and FALSE ends it at the first match.
BOOL CALLBACK MatchCursor(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR param) {
  CursorSearch *s = (CursorSearch *)param;
  if (LoadCursorW(module, name) != s->cursor) return TRUE;
  // A resource may be identified by a number instead of a string; number 101 is written as #101.
  if (IS_INTRESOURCE(name)) swprintf(s->name, 64, L"#%u", (unsigned)(ULONG_PTR)name);
  else lstrcpynW(s->name, name, 64);
  return FALSE;
}

void IconSize(HICON icon, AutomateReply *r, bool hotspot) {
  ICONINFO ii = {};
  if (!GetIconInfo(icon, &ii)) return;
  BITMAP bm = {};
  GetObjectW(ii.hbmMask, sizeof bm, &bm);
  r->size[0] = bm.bmWidth;
  // A monochrome icon has no colour bitmap, and its mask holds two images one above the other: a
  // mask of 32 by 64 means an icon of 32 by 32.
  r->size[1] = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  if (hotspot) { r->hotspot[0] = ii.xHotspot; r->hotspot[1] = ii.yHotspot; }
  // GetIconInfo creates these bitmaps for the caller, so keeping them would leak in the automated
  // program at every query.
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
}

// Expects a zeroed reply and fills only what it finds. It runs on the window's own thread, so
// SendMessage calls the window procedure directly and GetCursor returns that thread's cursor.
void Answer(HWND hwnd, WPARAM kind, AutomateReply *r) {
  if (kind == QUERY_FONT) {
    HFONT font = (HFONT)SendMessageW(hwnd, WM_GETFONT, 0, 0);
    r->handle = (LONGLONG)(INT_PTR)font;
    r->ok = !font || GetObjectW(font, sizeof r->font, &r->font) == sizeof r->font;
  } else if (kind == QUERY_CURSOR) {
    HCURSOR cursor = GetCursor();
    r->handle = (LONGLONG)(INT_PTR)cursor;
    static const struct { const WCHAR *name; LPCWSTR id; } system[] = {
        {L"arrow", IDC_ARROW}, {L"hand", IDC_HAND}, {L"ibeam", IDC_IBEAM}, {L"wait", IDC_WAIT},
        {L"cross", IDC_CROSS}, {L"no", IDC_NO}, {L"appstarting", IDC_APPSTARTING}};
    for (auto &s : system)
      if (cursor && cursor == LoadCursorW(NULL, s.id)) lstrcpynW(r->system, s.name, 16);
    if (cursor) {
      CursorSearch search = {cursor, r->resource};
      // Searches only the program's main module, so a cursor from one of its libraries gets no
      // resource name.
      EnumResourceNamesW(GetModuleHandleW(NULL), RT_GROUP_CURSOR, MatchCursor, (LONG_PTR)&search);
      IconSize(cursor, r, true);
    }
    r->ok = 1;
  } else if (kind == QUERY_IMAGE) {
    DWORD type = (DWORD)GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK;
    if (type == SS_BITMAP) {
      HBITMAP bitmap = (HBITMAP)SendMessageW(hwnd, STM_GETIMAGE, IMAGE_BITMAP, 0);
      BITMAP bm = {};
      r->handle = (LONGLONG)(INT_PTR)bitmap;
      if (bitmap && GetObjectW(bitmap, sizeof bm, &bm)) {
        r->size[0] = bm.bmWidth; r->size[1] = bm.bmHeight; r->bits = bm.bmBitsPixel;
      }
    } else {
      HICON icon = (HICON)SendMessageW(hwnd, STM_GETICON, 0, 0);
      r->handle = (LONGLONG)(INT_PTR)icon;
      if (icon) IconSize(icon, r, false);
    }
    r->ok = 1;
  }
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK AutomateGetMessageProc(int code, WPARAM wParam, LPARAM lParam) {
  static UINT query = RegisterWindowMessageW(AUTOMATE_QUERY_MESSAGE);
  MSG *msg = (MSG *)lParam;
  // A message can be peeked at before it is removed; answering only on removal gives one answer
  // per query.
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == query) {
    WCHAR name[64];
    swprintf(name, 64, L"%ls%lu", AUTOMATE_REPLY_MAPPING, (unsigned long)msg->lParam);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    swprintf(name, 64, L"%ls%lu", AUTOMATE_REPLY_EVENT, (unsigned long)msg->lParam);
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (mapping && done) {
      AutomateReply *r = (AutomateReply *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(AutomateReply));
      if (r) {
        ZeroMemory(r, sizeof *r);
        Answer(msg->hwnd, msg->wParam, r);
        UnmapViewOfFile(r);
        // Signalled last, because the waiting program reads the mapping as soon as the event is
        // set. If the mapping cannot be opened or viewed, no signal is sent and its wait times
        // out.
        SetEvent(done);
      }
    }
    if (mapping) CloseHandle(mapping);
    if (done) CloseHandle(done);
    msg->message = WM_NULL;  // the program itself never sees the query
  }
  return CallNextHookEx(NULL, code, wParam, lParam);
}
