#include "ansi_text.h"

#include <string.h>

static LeadByteTest LeadByte;

void SetLeadByteTest(LeadByteTest test) { LeadByte = test; }

const char *NextAnsiChar(const char *p) {
  if (!*p) return p;
  if (LeadByte && LeadByte((unsigned char)*p) && p[1]) return p + 2;
  return p + 1;
}

const char *FindLastAnsiChar(const char *s, char c) {
  const char *found = NULL;
  for (const char *p = s; *p; p = NextAnsiChar(p))
    if (*p == c) found = p;
  return found;
}

bool EndsWithAnsiChar(const char *s, char c) {
  const char *last = NULL;
  for (const char *p = s; *p; p = NextAnsiChar(p)) last = p;
  return last && *last == c;
}

static char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The part before the first dot, with trailing spaces dropped, against the device names.
bool IsWindowsDeviceName(const char *name) {
  size_t stem = 0;
  while (name[stem] && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  // One run of names, each ended by a NUL, the run by an empty one: no table
  // of pointers, which in the stub would each cost a base relocation.
  static const char devices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
  for (const char *device = devices; *device; device += strlen(device) + 1) {
    size_t length = strlen(device);
    if (stem != length) continue;
    size_t i = 0;
    while (i < length && Upper(name[i]) == device[i]) ++i;
    if (i == length) return true;
  }
  if (stem == 4) {
    char a = Upper(name[0]), b = Upper(name[1]), c = Upper(name[2]);
    bool port = (a == 'C' && b == 'O' && c == 'M') || (a == 'L' && b == 'P' && c == 'T');
    if (port && name[3] >= '1' && name[3] <= '9') return true;
  }
  return false;
}

bool HasCharacterWindowsRefuses(const char *name) {
  for (const char *p = name; *p; p = NextAnsiChar(p)) {
    unsigned char c = (unsigned char)*p;
    if (c < 32) return true;
    for (const char *refused = "<>:\"/\\|?*"; *refused; ++refused)
      if (c == (unsigned char)*refused) return true;
  }
  return false;
}

bool IsWindowsFileName(const char *name) {
  if (!name[0] || HasCharacterWindowsRefuses(name) || IsWindowsDeviceName(name)) return false;
  // A trailing space or dot is dropped by Windows: the file would get another name.
  return !EndsWithAnsiChar(name, ' ') && !EndsWithAnsiChar(name, '.');
}
