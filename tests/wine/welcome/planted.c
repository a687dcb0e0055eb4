/* A DLL as a stranger would plant it beside a downloaded self-joining file,
   under the name of a system DLL. It exports nothing and does nothing: the
   DLL search test looks for its loading in Wine's trace. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
