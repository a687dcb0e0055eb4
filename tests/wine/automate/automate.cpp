// Test-side automation program: drives other programs' windows through the
// Win32 API for the Wine tests. It stays alive for a whole test (starting a
// Wine process costs seconds) and reads commands from standard input.
//
// Protocol (see tests/wine/README.md): one command per line, fields separated
// by TAB, UTF-8; "\\", "\t", "\n", "\r" escape those characters inside a
// field. Every command gets exactly one reply line on standard output, a JSON
// object in UTF-8: {"ok":true,...} or {"ok":false,"error":"..."}. Nothing
// waits without a bound: messages go through SendMessageTimeout or are posted.
#include <windows.h>
#include <tlhelp32.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <map>

#include "automate_hook.h"

namespace {

// Query uses the same bound for its wait on the hook's event. It applies per message, so a caller
// that sends two messages, such as TextOf, can take twice as long.
const UINT kSendTimeout = 3000;  // ms for every cross-process SendMessage

// Converts in two passes: the first call only returns the byte count, the second fills a string of
// that size. The explicit length keeps the terminator out of the count. An empty string returns
// early because the API treats a zero length as an error.
std::string Narrow(const std::wstring &w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), NULL, 0, NULL, NULL);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, NULL, NULL);
  return s;
}

// The reverse of Narrow, with the same two passes and the same early return for an empty string.
std::wstring Widen(const std::string &s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), NULL, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
  return w;
}

// JSON writer for one reply.
struct Json {
  std::string out;
  // True while the next item needs no comma: at the very start, after an opening bracket and right
  // after a key.
  bool first = true;
  void Sep() { if (!first) out += ','; first = false; }
  // Sets first again so that the value after the colon gets no comma; writing that value clears
  // it. Open('{'), Key("a"), Num(1), Key("b"), Num(2) yields {"a":1,"b":2. Keys are not escaped,
  // so they must be plain literals.
  void Key(const char *k) { Sep(); out += '"'; out += k; out += "\":"; first = true; }
  void Str(const std::string &s) {
    Sep();
    out += '"';
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') { out += '\\'; out += (char)c; }
      else if (c < 0x20) { char b[8]; snprintf(b, sizeof b, "\\u%04x", c); out += b; }
      else out += (char)c;
    }
    out += '"';
  }
  void WStr(const std::wstring &w) { Str(Narrow(w)); }
  void Num(long long v) { Sep(); out += std::to_string(v); }
  void Bool(bool b) { Sep(); out += b ? "true" : "false"; }
  void Null() { Sep(); out += "null"; }
  void Open(char c) { Sep(); out += c; first = true; }
  // Clears first even after an empty array or object, so that whatever follows the bracket is
  // preceded by a comma.
  void Close(char c) { out += c; first = false; }
};

// The flush is needed because stdout is buffered when it is a pipe, and the reader would otherwise
// wait for a reply that is still in memory. Json escapes line breaks inside strings, so a body
// stays on one line.
void Reply(const std::string &body) {
  fwrite(body.data(), 1, body.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

struct Error { std::string message; };  // returned, never thrown

// Starts with one empty field, so the result always has an element 0. Two tabs in a row give an
// empty field, which lets a caller leave out an argument in the middle.
std::vector<std::string> SplitFields(const std::string &line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') { fields.emplace_back(); continue; }
    // An escaped character other than t, n or r stands for itself, which also covers the doubled
    // backslash. A lone backslash at the end of the line has nothing to escape and is kept.
    if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      continue;
    }
    fields.back() += c;
  }
  return fields;
}

// Base 0 accepts decimal, hexadecimal and octal: "16", "0x10" and "020" all give 16. The whole
// string must be used up, so "12x" fails. Empty input is refused first because strtoll would leave
// end at the terminator and it would pass as 0.
bool ParseInt(const std::string &s, long long *v) {
  if (s.empty()) return false;
  char *end = NULL;
  *v = strtoll(s.c_str(), &end, 0);
  return *end == '\0';
}

std::wstring ClassOf(HWND w) {
  wchar_t b[256];
  int n = GetClassNameW(w, b, 256);
  return std::wstring(b, n > 0 ? n : 0);
}

// The window's text through WM_GETTEXT (edit controls keep theirs privately),
// falling back to the internal text when the owner does not answer.
bool TextOf(HWND w, std::wstring *text) {
  DWORD_PTR len = 0;
  if (SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, &len)) {
    // The buffer has room for the terminator, and its full size is passed as the capacity that
    // WM_GETTEXT expects. A reply to the length query is only an upper estimate, so the real
    // length is taken from the terminator afterwards.
    std::vector<wchar_t> b(len + 2);
    DWORD_PTR got = 0;
    if (SendMessageTimeoutW(w, WM_GETTEXT, b.size(), (LPARAM)b.data(), SMTO_ABORTIFHUNG, kSendTimeout, &got)) {
      text->assign(b.data(), wcsnlen(b.data(), b.size()));
      return true;
    }
  }
  // Reads the text without sending a message, so it works for a hung window. The false result
  // marks it as second best: WindowObject uses it anyway, while the text and measure commands
  // report a failure.
  wchar_t b[1024];
  int n = InternalGetWindowText(w, b, 1024);
  text->assign(b, n > 0 ? n : 0);
  return false;
}

// Returns an empty path when the process cannot be opened or queried. In the query, n goes in as
// the buffer's capacity and comes back as the length without the terminator.
std::wstring ProcessImage(DWORD pid) {
  std::wstring path;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (p) {
    wchar_t b[MAX_PATH * 2];
    DWORD n = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(p, 0, b, &n)) path.assign(b, n);
    CloseHandle(p);
  }
  return path;
}

void Rect(Json &j, const char *key, const RECT &r) {
  j.Key(key); j.Open('[');
  j.Num(r.left); j.Num(r.top); j.Num(r.right); j.Num(r.bottom);
  j.Close(']');
}

// Writes one complete object as a value, so the caller must have written a key or opened an array
// first. The window may vanish while it is being read; the rectangles and ids start at zero so
// that failed calls leave defined values.
void WindowObject(Json &j, HWND w) {
  DWORD pid = 0;
  DWORD tid = GetWindowThreadProcessId(w, &pid);
  RECT r = {}, c = {};
  GetWindowRect(w, &r);
  GetClientRect(w, &c);
  std::wstring text;
  TextOf(w, &text);
  j.Open('{');
  j.Key("hwnd"); j.Num((long long)(INT_PTR)w);
  // The cast to LONG keeps the sign of the low 32 bits, so an id of -1 is reported as -1.
  j.Key("id"); j.Num((long long)(LONG)GetWindowLongPtrW(w, GWLP_ID));
  j.Key("class"); j.WStr(ClassOf(w));
  j.Key("text"); j.WStr(text);
  // The DWORD cast keeps the number positive when the top bit is set: WS_POPUP alone gives
  // 2147483648.
  j.Key("style"); j.Num((DWORD)GetWindowLongW(w, GWL_STYLE));
  j.Key("exstyle"); j.Num((DWORD)GetWindowLongW(w, GWL_EXSTYLE));
  Rect(j, "rect", r);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height.
  j.Key("client"); j.Open('['); j.Num(c.right); j.Num(c.bottom); j.Close(']');
  j.Key("visible"); j.Bool(IsWindowVisible(w) != 0);
  j.Key("enabled"); j.Bool(IsWindowEnabled(w) != 0);
  // GA_PARENT gives the true parent, which for a top-level window is the desktop. GetParent would
  // mix in the owner, which is reported separately below.
  j.Key("parent"); j.Num((long long)(INT_PTR)GetAncestor(w, GA_PARENT));
  j.Key("owner"); j.Num((long long)(INT_PTR)GetWindow(w, GW_OWNER));
  j.Key("foreground"); j.Bool(GetForegroundWindow() == w);
  j.Key("pid"); j.Num(pid);
  j.Key("tid"); j.Num(tid);
  j.Close('}');
}

BOOL CALLBACK Collect(HWND w, LPARAM list) {
  ((std::vector<HWND> *)list)->push_back(w);
  return TRUE;
}

// Gathers the handles before anyone looks at them, so no slow message is sent from inside the
// enumeration. A window in the list may be gone by the time it is used.
std::vector<HWND> TopLevel() {
  std::vector<HWND> all;
  EnumWindows(Collect, (LPARAM)&all);
  return all;
}

// The comparison is ordinal and ignores case, so the result does not depend on the user's locale.
bool SameText(const std::wstring &a, const std::wstring &b) {
  return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

// Image filter: a full Windows path, or a file name matched against the
// last component of the owning process's image path; case-insensitive.
bool ImageMatches(DWORD pid, const std::wstring &want) {
  std::wstring path = ProcessImage(pid);
  // Only a backslash marks the filter as a full path. Otherwise, for C:\app\demo.exe the last
  // separator is at index 6 and the text from index 7, demo.exe, is compared.
  if (want.find(L'\\') != std::wstring::npos) return SameText(path, want);
  size_t slash = path.find_last_of(L"\\/");
  return SameText(slash == std::wstring::npos ? path : path.substr(slash + 1), want);
}

struct Started { HANDLE process; };
// Filled by the start command and read by wait. The open handle keeps the exit code readable after
// the process ends and stops the system from giving its pid to another process.
std::map<DWORD, Started> started;

// The state of one command. When Run receives it, j already holds the opening brace and the ok
// member, and handlers append their own members. If a handler fails, j is dropped and only error
// is sent, so it may fail halfway through its output.
struct Context {
  std::vector<std::string> f;  // fields after the command
  Json j;
  std::string error;
  // Returns false so that a handler can record the message and leave in one statement.
  bool Fail(const std::string &m) { error = m; return false; }
  // A missing field and an empty one look the same to the handlers.
  std::string Arg(size_t i) const { return i < f.size() ? f[i] : std::string(); }
  bool Int(size_t i, long long *v, const char *what) {
    if (!ParseInt(Arg(i), v)) return Fail(std::string("expected a number for ") + what);
    return true;
  }
  // Only an empty or missing field takes the default; a malformed number is still an error.
  bool IntOr(size_t i, long long def, long long *v, const char *what) {
    if (Arg(i).empty()) { *v = def; return true; }
    return Int(i, v, what);
  }
  bool Window(size_t i, HWND *w) {
    long long v;
    if (!Int(i, &v, "a window handle")) return false;
    *w = (HWND)(INT_PTR)v;
    // Catches stale handles early with a clear message. The window can still be destroyed
    // afterwards, so later calls check their own results.
    if (!IsWindow(*w)) return Fail("no such window: " + Arg(i));
    return true;
  }
  bool Point(size_t i, POINT *p) {
    long long x, y;
    if (!Int(i, &x, "x") || !Int(i + 1, &y, "y")) return false;
    p->x = (LONG)x; p->y = (LONG)y;
    return true;
  }
};

// SetCursorPos places the cursor at the exact pixel, and SendInput then produces a mouse move as
// real input for the same place. Absolute input runs from 0 to 65535 across the primary screen: at
// a width of 1920, x = 0 gives 960 / 1919 = 0 and x = 1919 gives 65535. The product is computed in
// 64 bits.
void MouseTo(POINT p) {
  SetCursorPos(p.x, p.y);
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = (LONG)((p.x * 65535LL + GetSystemMetrics(SM_CXSCREEN) / 2) / (GetSystemMetrics(SM_CXSCREEN) - 1));
  in.mi.dy = (LONG)((p.y * 65535LL + GetSystemMetrics(SM_CYSCREEN) / 2) / (GetSystemMetrics(SM_CYSCREEN) - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
}

bool FindCmd(Context &c) {
  // find <title> <class> <pid> <image> <timeout ms> [<visible only: 1|0>]
  std::wstring title = Widen(c.Arg(0)), cls = Widen(c.Arg(1)), image = Widen(c.Arg(3));
  // A pid of 0 and empty title, class or image fields mean no restriction.
  long long pid, timeout, visible;
  if (!c.IntOr(2, 0, &pid, "pid") || !c.IntOr(4, 5000, &timeout, "timeout") || !c.IntOr(5, 1, &visible, "visible"))
    return false;
  DWORD start = GetTickCount();
  for (;;) {
    // The scan comes before the time check, so a timeout of 0 still makes one full pass. The image
    // test is last because it has to open the owning process.
    for (HWND w : TopLevel()) {
      if (visible && !IsWindowVisible(w)) continue;
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (pid && owner != (DWORD)pid) continue;
      if (!cls.empty() && !SameText(ClassOf(w), cls)) continue;
      if (!title.empty()) {
        // Reads the title without a message, so a hung window cannot stall the search. Unlike
        // class and image, the title must match exactly, including case.
        wchar_t b[1024];
        int n = InternalGetWindowText(w, b, 1024);
        if (std::wstring(b, n > 0 ? n : 0) != title) continue;
      }
      if (!image.empty() && !ImageMatches(owner, image)) continue;
      c.j.Key("window"); WindowObject(c.j, w);
      return true;
    }
    // The unsigned subtraction stays right when the tick counter wraps around to 0.
    if (GetTickCount() - start >= (DWORD)timeout) break;
    Sleep(50);
  }
  return c.Fail("no window matching title=\"" + c.Arg(0) + "\" class=\"" + c.Arg(1) + "\" pid=" +
                std::to_string(pid) + " image=\"" + c.Arg(3) + "\" within " + std::to_string(timeout) + " ms");
}

// Asks the window's own thread through automate_hook.dll (see automate_hook.h).
bool Query(Context &c, HWND w, WPARAM kind, AutomateReply *reply) {
  // The library, mapping, event and message number are set up by the first query and reused by
  // later ones.
  static HMODULE dll;
  static HOOKPROC proc;
  static HANDLE mapping, done;
  static UINT message;
  if (!dll) {
    wchar_t path[MAX_PATH];
    // The loop below cuts the program's own path after its last separator, so the library is
    // loaded from the program's directory.
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    while (n && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
    lstrcpynW(path + n, L"automate_hook.dll", MAX_PATH - n);
    dll = LoadLibraryW(path);
    if (!dll) return c.Fail("cannot load automate_hook.dll, error " + std::to_string(GetLastError()));
    proc = (HOOKPROC)(void *)GetProcAddress(dll, AUTOMATE_HOOK_PROC);
    // The process id in the names keeps two running copies of this program apart. The hook
    // rebuilds the same names from the id it gets in lParam.
    std::wstring id = std::to_wstring(GetCurrentProcessId());
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(AutomateReply),
                                 (AUTOMATE_REPLY_MAPPING + id).c_str());
    done = CreateEventW(NULL, FALSE, FALSE, (AUTOMATE_REPLY_EVENT + id).c_str());
    message = RegisterWindowMessageW(AUTOMATE_QUERY_MESSAGE);
  }
  if (!proc || !mapping || !done) return c.Fail("the query channel could not be set up");
  // Hooks only the thread that owns the window. This must come before the post, since the hook has
  // to be in place when that thread takes the message from its queue.
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, proc, dll, GetWindowThreadProcessId(w, NULL));
  if (!hook) return c.Fail("SetWindowsHookEx failed, error " + std::to_string(GetLastError()));
  // A query that timed out may have been answered late. Without the reset, that old signal would
  // end the wait below at once, before the new answer is written.
  ResetEvent(done);
  bool answered = PostMessageW(w, message, kind, (LPARAM)GetCurrentProcessId()) &&
                  WaitForSingleObject(done, kSendTimeout) == WAIT_OBJECT_0;
  // Removed whether or not an answer came, so the hook stays installed only for the length of one
  // query.
  UnhookWindowsHookEx(hook);
  if (!answered) return c.Fail("the window's thread did not answer the query");
  AutomateReply *view = (AutomateReply *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof *reply);
  if (!view) return c.Fail("MapViewOfFile failed");
  *reply = *view;
  UnmapViewOfFile(view);
  return true;
}

void Pair(Json &j, const char *key, LONG a, LONG b) {
  j.Key(key); j.Open('['); j.Num(a); j.Num(b); j.Close(']');
}

bool CursorCmd(Context &c) {
  // cursor <x> <y>: moves the mouse there, then asks the thread of the
  // window under the point which cursor it shows.
  POINT p;
  if (!c.Point(0, &p)) return false;
  MouseTo(p);
  Sleep(100);  // let the window answer WM_SETCURSOR
  // The window found may be a child control, and it is the thread of this window that is queried.
  HWND w = WindowFromPoint(p);
  if (!w) return c.Fail("no window at the point");
  AutomateReply r;
  if (!Query(c, w, QUERY_CURSOR, &r)) return false;
  // The hook supplies the thread's cursor handle and its details; visibility and position are
  // system-wide and are read here.
  CURSORINFO ci = {};
  ci.cbSize = sizeof ci;
  GetCursorInfo(&ci);
  c.j.Key("window"); c.j.Num((long long)(INT_PTR)w);
  c.j.Key("cursor"); c.j.Num(r.handle);
  c.j.Key("shown"); c.j.Bool((ci.flags & CURSOR_SHOWING) != 0);
  // The hook zeroes the reply before answering, so an empty name means no match and becomes null.
  c.j.Key("system"); if (r.system[0]) c.j.WStr(r.system); else c.j.Null();
  c.j.Key("resource"); if (r.resource[0]) c.j.WStr(r.resource); else c.j.Null();
  Pair(c.j, "hotspot", r.hotspot[0], r.hotspot[1]);
  Pair(c.j, "size", r.size[0], r.size[1]);
  Pair(c.j, "pos", ci.ptScreenPos.x, ci.ptScreenPos.y);
  return true;
}

bool FontCmd(Context &c) {
  HWND w;
  AutomateReply r;
  if (!c.Window(0, &w) || !Query(c, w, QUERY_FONT, &r)) return false;
  // The hook clears ok when a nonzero handle does not give a full LOGFONT. A handle of 0 passes,
  // and the font details are then left out.
  if (!r.ok) return c.Fail("the font handle does not resolve");
  c.j.Key("font"); c.j.Num(r.handle);  // 0: the system font
  if (r.handle) {
    c.j.Key("weight"); c.j.Num(r.font.lfWeight);
    c.j.Key("height"); c.j.Num(r.font.lfHeight);
    c.j.Key("italic"); c.j.Bool(r.font.lfItalic != 0);
    c.j.Key("underline"); c.j.Bool(r.font.lfUnderline != 0);
    c.j.Key("face"); c.j.WStr(r.font.lfFaceName);
  }
  return true;
}

// measure <window>: the room a control's text needs, laid out as the
// control lays it out in its own font, against the room the control gives
// it (statics word-wrap; buttons, check boxes, radio buttons and group
// boxes take one line; a combo box shows its selected item beside its arrow).
bool MeasureCmd(Context &c) {
  HWND w;
  AutomateReply r;
  if (!c.Window(0, &w) || !Query(c, w, QUERY_FONT, &r)) return false;
  std::wstring text;
  // The fallback text is not used here, since it can be cut short or differ from what the control
  // shows.
  if (!TextOf(w, &text)) return c.Fail("WM_GETTEXT got no answer");
  wchar_t cls[64] = L"";
  GetClassNameW(w, cls, 64);
  LONG style = GetWindowLongW(w, GWL_STYLE);
  RECT client;
  GetClientRect(w, &client);
  int width = client.right, height = client.bottom;
  // With DT_CALCRECT, DrawText draws nothing and only adjusts the rectangle to the size the text
  // needs.
  UINT flags = DT_CALCRECT | DT_EXPANDTABS;
  bool measured = true;
  if (!lstrcmpiW(cls, L"Static")) {
    // The static's kind is a number in the low style bits, not a set of flags, so it is masked out
    // and compared whole. Kinds other than those below are reported as not measured.
    DWORD kind = (DWORD)style & SS_TYPEMASK;
    if (kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT) flags |= DT_WORDBREAK;
    else if (kind == SS_LEFTNOWORDWRAP) flags |= DT_SINGLELINE;
    else measured = false;
    // With this style an ampersand is shown as it is; without it, the ampersand marks the
    // underlined letter and takes no room itself.
    if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
  } else if (!lstrcmpiW(cls, L"Button")) {
    DWORD kind = (DWORD)style & BS_TYPEMASK;
    flags |= DT_SINGLELINE;
    if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON ||
        kind == BS_3STATE || kind == BS_AUTO3STATE) {
      // With a check mark 13 pixels wide, a client width of 100 leaves 83 for the text.
      width -= GetSystemMetrics(SM_CXMENUCHECK) + 4;  // the box and the gap after it
    } else if (kind == BS_GROUPBOX) {
      width -= 16;  // the frame on either side of the caption
      height = client.bottom;
    } else {
      width -= 4;  // the push button's frame
      height -= 4;
    }
  } else if (!lstrcmpiW(cls, L"ComboBox")) {
    // Starts as CB_ERR so that an unanswered message counts as no selection.
    LRESULT i = CB_ERR, len = 0;
    SendMessageTimeoutW(w, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeout, (PDWORD_PTR)&i);
    // Drops what WM_GETTEXT returned; only the selected item is measured, and without a selection
    // the text stays empty.
    text.clear();
    if (i != CB_ERR && SendMessageTimeoutW(w, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, kSendTimeout, (PDWORD_PTR)&len) &&
        len > 0 && len < 4096) {
      // CB_GETLBTEXTLEN does not count the terminator, hence the extra element.
      std::vector<wchar_t> b((size_t)len + 1);
      DWORD_PTR got = 0;
      // The text crosses processes: the combo box's own message copies it.
      if (SendMessageTimeoutW(w, CB_GETLBTEXT, i, (LPARAM)b.data(), SMTO_ABORTIFHUNG, kSendTimeout, &got)) text = b.data();
    }
    flags |= DT_SINGLELINE | DT_NOPREFIX;
    width -= GetSystemMetrics(SM_CXVSCROLL) + 6;  // the arrow and the edges
  } else {
    measured = false;
  }
  // The starting width is where word wrapping breaks lines, so wrapped text grows downwards. A
  // single line grows to the right instead: text 130 pixels wide in a room of 100 gives a need of
  // 130.
  RECT need = {0, 0, width, 0};
  if (measured && !text.empty() && r.ok) {
    HDC dc = GetDC(NULL);
    // The font handle belongs to the other process, so an equal font is created here from its
    // description. A handle of 0 selects the stock system font.
    HFONT font = r.handle ? CreateFontIndirectW(&r.font) : NULL;
    HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
    DrawTextW(dc, text.c_str(), -1, &need, flags);
    // The old font goes back first because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, old);
    if (font) DeleteObject(font);
    ReleaseDC(NULL, dc);
  }
  c.j.Key("text"); c.j.WStr(text);
  c.j.Key("measured"); c.j.Bool(measured && !text.empty());
  Pair(c.j, "need", need.right, need.bottom);
  Pair(c.j, "room", width, height);
  return true;
}

bool ImageCmd(Context &c) {
  HWND w;
  AutomateReply r;
  if (!c.Window(0, &w) || !Query(c, w, QUERY_IMAGE, &r)) return false;
  // The hook makes the same test on the same style bits, so the type reported here matches the
  // message it used to get the handle.
  DWORD type = (DWORD)GetWindowLongW(w, GWL_STYLE) & SS_TYPEMASK;
  c.j.Key("image"); c.j.Num(r.handle);
  c.j.Key("type"); c.j.Str(type == SS_BITMAP ? "bitmap" : "icon");
  Pair(c.j, "size", r.size[0], r.size[1]);
  if (type == SS_BITMAP) { c.j.Key("bits"); c.j.Num(r.bits); }
  return true;
}

INPUT Key(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

// Dispatches one command. True means c.j holds the members of the reply, which main then closes;
// false means c.error is set. Commands that only act add nothing, so their reply is just the ok
// member.
bool Run(const std::string &cmd, Context &c) {
  HWND w;
  POINT p;
  long long a, b, d, t;
  if (cmd == "ping") {
    c.j.Key("pid"); c.j.Num(GetCurrentProcessId());
    c.j.Key("lcid"); c.j.Num(GetUserDefaultLCID());
    c.j.Key("uilang"); c.j.Num(GetUserDefaultUILanguage());
    c.j.Key("acp"); c.j.Num(GetACP());
    c.j.Key("screen"); c.j.Open('['); c.j.Num(GetSystemMetrics(SM_CXSCREEN)); c.j.Num(GetSystemMetrics(SM_CYSCREEN)); c.j.Close(']');
    return true;
  }
  if (cmd == "windows") {  // windows [<pid>]: every top-level window, hidden ones too
    if (!c.IntOr(0, 0, &a, "pid")) return false;
    c.j.Key("windows"); c.j.Open('[');
    for (HWND x : TopLevel()) {
      DWORD owner = 0;
      GetWindowThreadProcessId(x, &owner);
      if (!a || owner == (DWORD)a) WindowObject(c.j, x);
    }
    c.j.Close(']');
    return true;
  }
  if (cmd == "find") return FindCmd(c);
  if (cmd == "info") {
    if (!c.Window(0, &w)) return false;
    c.j.Key("window"); WindowObject(c.j, w);
    return true;
  }
  if (cmd == "children") {  // every descendant, in Z order
    if (!c.Window(0, &w)) return false;
    std::vector<HWND> all;
    EnumChildWindows(w, Collect, (LPARAM)&all);
    c.j.Key("children"); c.j.Open('[');
    for (HWND x : all) WindowObject(c.j, x);
    c.j.Close(']');
    return true;
  }
  if (cmd == "item") {
    if (!c.Window(0, &w) || !c.Int(1, &a, "control id")) return false;
    // GetDlgItem looks only at direct children; deeper controls are found with the children
    // command.
    HWND x = GetDlgItem(w, (int)a);
    if (!x) return c.Fail("no control " + c.Arg(1) + " in window " + c.Arg(0));
    c.j.Key("window"); WindowObject(c.j, x);
    return true;
  }
  if (cmd == "text") {
    if (!c.Window(0, &w)) return false;
    std::wstring text;
    if (!TextOf(w, &text)) return c.Fail("WM_GETTEXT got no answer, error " + std::to_string(GetLastError()));
    c.j.Key("text"); c.j.WStr(text);
    return true;
  }
  if (cmd == "settext") {
    if (!c.Window(0, &w)) return false;
    std::wstring text = Widen(c.Arg(1));
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(w, WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_ABORTIFHUNG, kSendTimeout, &r))
      return c.Fail("WM_SETTEXT got no answer, error " + std::to_string(GetLastError()));
    // Here the window did answer, but its procedure returned 0, which is a different case from the
    // timeout above.
    if (!r) return c.Fail("WM_SETTEXT was refused");
    return true;
  }
  if (cmd == "click") {  // posted, so a modal window opened by the click cannot block us
    if (!c.Window(0, &w)) return false;
    // A posted BM_CLICK would reach windows that a user could not click, so the visible and
    // enabled states are checked first. The root window is checked too, because a modal dialog
    // disables its owner but not the controls inside it.
    if (!IsWindowVisible(w)) return c.Fail("window " + c.Arg(0) + " is not visible");
    if (!IsWindowEnabled(w)) return c.Fail("window " + c.Arg(0) + " is disabled");
    HWND top = GetAncestor(w, GA_ROOT);
    if (top && !IsWindowEnabled(top)) return c.Fail("the window owning " + c.Arg(0) + " is disabled");
    if (!PostMessageW(w, BM_CLICK, 0, 0)) return c.Fail("PostMessage failed");
    return true;
  }
  if (cmd == "command") {  // command <window> <id> [<notification>]: posts WM_COMMAND
    if (!c.Window(0, &w) || !c.Int(1, &a, "control id") || !c.IntOr(2, BN_CLICKED, &b, "notification")) return false;
    // The id goes into the low word and the notification into the high word: id 100 with
    // notification 1 gives 0x10064. If no control has this id, lParam is NULL, as it is for a menu
    // command.
    if (!PostMessageW(w, WM_COMMAND, MAKEWPARAM((WORD)a, (WORD)b), (LPARAM)GetDlgItem(w, (int)a)))
      return c.Fail("PostMessage failed");
    return true;
  }
  if (cmd == "post" || cmd == "send") {  // post|send <window> <msg> [<wparam> [<lparam>]]
    if (!c.Window(0, &w) || !c.Int(1, &a, "message") || !c.IntOr(2, 0, &b, "wparam") || !c.IntOr(3, 0, &d, "lparam"))
      return false;
    // A post succeeds once the message is queued and has no result to report; only send waits for
    // the window procedure's return value.
    if (cmd == "post") {
      if (!PostMessageW(w, (UINT)a, (WPARAM)b, (LPARAM)d)) return c.Fail("PostMessage failed");
      return true;
    }
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(w, (UINT)a, (WPARAM)b, (LPARAM)d, SMTO_ABORTIFHUNG, kSendTimeout, &r))
      return c.Fail("SendMessage got no answer, error " + std::to_string(GetLastError()));
    c.j.Key("result"); c.j.Num((long long)(INT_PTR)r);
    return true;
  }
  if (cmd == "close") {
    if (!c.Window(0, &w)) return false;
    // Success means only that the request is queued. The window may ask the user or refuse, so use
    // gone to wait for its end.
    if (!PostMessageW(w, WM_CLOSE, 0, 0)) return c.Fail("PostMessage failed");
    return true;
  }
  if (cmd == "key") {  // key <window> <vk>: posted WM_KEYDOWN + WM_KEYUP
    if (!c.Window(0, &w) || !c.Int(1, &a, "virtual key")) return false;
    // The scan code sits in bits 16 to 23 and the low word is a repeat count of 1. The release
    // also sets bits 30 and 31, for a key that was down and is going up. Enter, with scan code
    // 0x1C, gives 0x001C0001 and then 0xC01C0001.
    LPARAM scan = (LPARAM)MapVirtualKeyW((UINT)a, MAPVK_VK_TO_VSC) << 16;
    if (!PostMessageW(w, WM_KEYDOWN, (WPARAM)a, scan | 1) ||
        !PostMessageW(w, WM_KEYUP, (WPARAM)a, scan | 1 | 0xC0000000))
      return c.Fail("PostMessage failed");
    return true;
  }
  if (cmd == "sendkeys") {  // sendkeys <vk>...: SendInput to the focused window
    std::vector<INPUT> in;
    // All numbers are parsed before any input is sent, so a bad one leaves no keys pressed. Each
    // key is released before the next goes down.
    for (size_t i = 0; i < c.f.size(); ++i) {
      if (!c.Int(i, &a, "virtual key")) return false;
      in.push_back(Key((WORD)a, false));
      in.push_back(Key((WORD)a, true));
    }
    // A single call keeps the whole sequence together, with no other input inserted between its
    // events.
    if (SendInput((UINT)in.size(), in.data(), sizeof(INPUT)) != in.size()) return c.Fail("SendInput failed");
    return true;
  }
  if (cmd == "foreground") {
    if (!c.Window(0, &w)) return false;
    if (!SetForegroundWindow(w)) return c.Fail("SetForegroundWindow failed");
    return true;
  }
  if (cmd == "focus") {  // the foreground thread's foreground, active and focus windows
    GUITHREADINFO gi = {};
    gi.cbSize = sizeof gi;
    HWND fg = GetForegroundWindow();
    // Thread id 0 asks for the foreground thread, which covers the moment when no window is in the
    // foreground.
    if (!GetGUIThreadInfo(fg ? GetWindowThreadProcessId(fg, NULL) : 0, &gi))
      return c.Fail("GetGUIThreadInfo failed, error " + std::to_string(GetLastError()));
    c.j.Key("foreground"); c.j.Num((long long)(INT_PTR)fg);
    c.j.Key("active"); c.j.Num((long long)(INT_PTR)gi.hwndActive);
    c.j.Key("focus"); c.j.Num((long long)(INT_PTR)gi.hwndFocus);
    return true;
  }
  if (cmd == "mouse") {
    if (!c.Point(0, &p)) return false;
    MouseTo(p);
    return true;
  }
  if (cmd == "clickat") {  // clickat <x> <y> [right]
    if (!c.Point(0, &p)) return false;
    bool right = c.Arg(2) == "right";
    MouseTo(p);
    Sleep(30);
    // The events carry no position, so the press and release happen where MouseTo left the cursor.
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    if (SendInput(2, in, sizeof(INPUT)) != 2) return c.Fail("SendInput failed");
    return true;
  }
  if (cmd == "cursor") return CursorCmd(c);
  if (cmd == "font") return FontCmd(c);
  if (cmd == "image") return ImageCmd(c);
  if (cmd == "measure") return MeasureCmd(c);
  if (cmd == "clipboard") {  // clipboard: the Unicode text on the clipboard
    std::wstring text;
    bool have = false;
    // Another program may hold the clipboard open for a moment; 20 tries 50 ms apart allow it
    // about a second.
    for (int attempt = 0; attempt < 20 && !OpenClipboard(NULL); attempt++) Sleep(50);
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data) {
      const wchar_t *p = (const wchar_t *)GlobalLock(data);
      if (p) {
        // Copied while the memory is locked, because the block belongs to the clipboard. The have
        // flag tells an empty text from none at all, which is reported as null.
        text = p;
        have = true;
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    c.j.Key("text");
    if (have) c.j.WStr(text); else c.j.Null();
    return true;
  }
  if (cmd == "gone") {  // gone <window> [<timeout ms>]: waits until the window is destroyed
    // Read as a plain number, not through Window, because a handle that is already invalid is the
    // result being waited for.
    if (!c.Int(0, &a, "a window handle") || !c.IntOr(1, 5000, &t, "timeout")) return false;
    DWORD start = GetTickCount();
    while (IsWindow((HWND)(INT_PTR)a)) {
      if (GetTickCount() - start >= (DWORD)t) return c.Fail("window still exists after " + c.Arg(1) + " ms");
      Sleep(50);
    }
    return true;
  }
  if (cmd == "process") {  // process <pid>: image path of a process
    if (!c.Int(0, &a, "pid")) return false;
    std::wstring path = ProcessImage((DWORD)a);
    if (path.empty()) return c.Fail("no process " + c.Arg(0));
    c.j.Key("image"); c.j.WStr(path);
    return true;
  }
  if (cmd == "file") {  // file <path>: how the program sees a path
    WIN32_FILE_ATTRIBUTE_DATA fa;
    bool exists = GetFileAttributesExW(Widen(c.Arg(0)).c_str(), GetFileExInfoStandard, &fa) != 0;
    c.j.Key("exists"); c.j.Bool(exists);
    if (exists) {
      c.j.Key("directory"); c.j.Bool((fa.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
      // The size comes in two 32-bit halves: a high part of 1 and a low part of 0 make 4294967296.
      c.j.Key("size"); c.j.Num(((long long)fa.nFileSizeHigh << 32) | fa.nFileSizeLow);
    }
    return true;
  }
  if (cmd == "start") {  // start <command line> [<directory>]
    std::wstring line = Widen(c.Arg(0)), dir = Widen(c.Arg(1));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Programs started here end with this program, however it ends, so that
    // none outlives its test.
    static HANDLE job;
    // Created by the first start and never closed by hand. The system closes the handle when this
    // program ends, and that ends the processes in the job.
    if (!job) {
      job = CreateJobObjectW(NULL, NULL);
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // Starts suspended so that the process is in the job before it runs any code and can start
    // children of its own. CreateProcessW may write to the command line, so it gets the local,
    // writable copy.
    if (!CreateProcessW(NULL, &line[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, dir.empty() ? NULL : dir.c_str(), &si, &pi))
      return c.Fail("CreateProcess failed, error " + std::to_string(GetLastError()));
    if (job) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    started[pi.dwProcessId].process = pi.hProcess;
    c.j.Key("pid"); c.j.Num(pi.dwProcessId);
    return true;
  }
  if (cmd == "wait") {  // wait <pid> [<timeout ms>]: the full 32-bit exit code
    if (!c.Int(0, &a, "pid") || !c.IntOr(1, 5000, &t, "timeout")) return false;
    // Prefers the handle kept by start, which works even after the process has ended. Other
    // processes must still exist to be opened.
    HANDLE h = started.count((DWORD)a) ? started[(DWORD)a].process
                                       : OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)a);
    if (!h) return c.Fail("no process " + c.Arg(0));
    DWORD r = WaitForSingleObject(h, (DWORD)t), code = 0;
    bool ok = r == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code);
    // Closes only a handle opened just above; the one in the map stays valid for another wait.
    if (!started.count((DWORD)a)) CloseHandle(h);
    if (!ok) return c.Fail("process " + c.Arg(0) + " still runs after " + std::to_string(t) + " ms");
    // The code is unsigned, so 0xC0000005 is reported as 3221225477.
    c.j.Key("exit"); c.j.Num(code);
    return true;
  }
  return c.Fail("unknown command: " + cmd);
}

}  // namespace

int main() {
  // Text mode would turn each newline written into a carriage return and newline, and would take a
  // Ctrl+Z byte in the input for its end.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string line;
  int ch;
  for (;;) {
    line.clear();
    while ((ch = getchar()) != EOF && ch != '\n') line += (char)ch;
    // A last line without a newline is still run; the next read then finds the end of input with
    // nothing collected.
    if (ch == EOF && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields = SplitFields(line);
    std::string cmd = fields[0];
    if (cmd == "quit") { Reply("{\"ok\":true}"); break; }
    Context c;
    c.f.assign(fields.begin() + 1, fields.end());
    // Success is written ahead so that handlers can simply append. A failure builds a new object
    // below and leaves this one unused.
    c.j.Open('{');
    c.j.Key("ok");
    c.j.Bool(true);
    if (Run(cmd, c)) {
      c.j.Close('}');
      Reply(c.j.out);
    } else {
      Json e;
      e.Open('{');
      e.Key("ok"); e.Bool(false);
      e.Key("error"); e.Str(c.error);
      e.Close('}');
      Reply(e.out);
    }
  }
  return 0;
}
