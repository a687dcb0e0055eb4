/*
 * Keeps the stub's shared state and adds offsets to LanguageBase, so one offset finds the matching
 * string or dialog in each language.
 */
#include "stub_state.h"

HINSTANCE Instance;
UINT LanguageBase;
char ModulePath[MAX_PATH];
BYTE AbortRequested;
CRITICAL_SECTION AbortLock;

int LoadLocalString(UINT offset, char *buffer, int size) {
  if (size <= 0) return 0;
  buffer[0] = '\0';
  int n = LoadStringA(Instance, LanguageBase + offset, buffer, size);
  if (n < 0) n = 0;
  if (n > size - 1) n = size - 1;
  buffer[n] = '\0';
  return n;
}

// Size counts the terminator: with size 4, "abcdef" becomes "abc".
void CopyText(char *to, const char *from, size_t size) {
  while (--size && *from) *to++ = *from++;
  *to = '\0';
}

LPCSTR LocalDialogId(UINT offset) {
  return MAKEINTRESOURCEA((WORD)(LanguageBase + offset));
}
