// Shared between automate.exe and automate_hook.dll. Some facts about a
// window can only be read inside its own process (font and cursor handles
// are process-local, and Wine does not answer WM_GETFONT across processes),
// so automate.exe hooks the window's thread with this DLL, posts it a query
// and reads the answer from shared memory.
#ifndef AUTOMATE_HOOK_H
#define AUTOMATE_HOOK_H
#include <windows.h>

#define AUTOMATE_QUERY_MESSAGE L"MendrelAutomateQuery"
#define AUTOMATE_HOOK_PROC "AutomateGetMessageProc"
// Names end with the asking process's id (the query's lParam).
#define AUTOMATE_REPLY_MAPPING L"Local\\MendrelAutomateReply-"
#define AUTOMATE_REPLY_EVENT L"Local\\MendrelAutomateDone-"

enum AutomateQuery { QUERY_FONT = 1, QUERY_CURSOR = 2, QUERY_IMAGE = 3 };

struct AutomateReply {
  LONG ok;
  LONGLONG handle;      // font, cursor or image handle as the process sees it
  LOGFONTW font;        // QUERY_FONT
  LONG hotspot[2];      // QUERY_CURSOR
  LONG size[2];         // QUERY_CURSOR, QUERY_IMAGE: pixels
  LONG bits;            // QUERY_IMAGE: bits per pixel of a bitmap
  WCHAR system[16];     // QUERY_CURSOR: "arrow", "hand"... or empty
  WCHAR resource[64];   // QUERY_CURSOR: cursor resource of the process's exe ("#1") or empty
};
#endif
