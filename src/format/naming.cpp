#include "naming.h"

#include <string.h>

#include "ansi_text.h"

namespace {

// Bounded text builder over a PathCapacity buffer: appends that would not
// fit mark it overflowed instead of writing past the end.
struct Text {
  char *Buffer;
  int Length;
  bool Overflow;
};

void Append(Text &t, const char *s, int length) {
  if (t.Overflow) return;
  if (length > PathCapacity - 1 - t.Length) {
    t.Overflow = true;
    return;
  }
  memcpy(t.Buffer + t.Length, s, (size_t)length);
  t.Length += length;
  t.Buffer[t.Length] = '\0';
}

void AppendText(Text &t, const char *s) { Append(t, s, (int)strlen(s)); }

void AppendDecimal(Text &t, uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[sizeof digits - 1 - count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  Append(t, digits + sizeof digits - count, count);
}

int DecimalDigits(uint32_t value) {
  int count = 1;
  while (value >= 10) {
    value /= 10;
    count++;
  }
  return count;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Copies at most PathCapacity - 1 characters, always terminated.
void CopyBounded(char *out, const char *s) {
  size_t n = strlen(s);
  if (n > (size_t)PathCapacity - 1) n = PathCapacity - 1;
  memcpy(out, s, n);
  out[n] = '\0';
}

bool IsAsciiNoCase(const char *s, const char *lower) {
  for (; *lower; ++s, ++lower)
    if (*s != *lower && !(*lower >= 'a' && *lower <= 'z' && *s == *lower - 'a' + 'A')) return false;
  return !*s;
}

// The first backslash at or after from (a whole character), or end.
int FindEnd(const char *path, int from, int end) {
  while (from < end && path[from] != '\\') from = (int)(NextAnsiChar(path + from) - path);
  return from < end ? from : end;
}

}  // namespace

void BuildPiecesFolder(const char *selfPath, ShellDisplayNameFn displayName, void *context, PieceNaming *naming) {
  int pathLength = (int)strnlen(selfPath, PathCapacity - 1);
  int end = 0;
  for (int i = 0; i < pathLength; i = (int)(NextAnsiChar(selfPath + i) - selfPath))
    if (selfPath[i] == '\\') end = i + 1;
  // end now stands just behind the last backslash; the folder is before it.
  int dirLength = end > 0 ? end - 1 : 0;

  Text folder = {naming->Folder, 0, false};
  naming->Folder[0] = '\0';
  int pos = 0;
  if (dirLength > 0 && selfPath[0] == '\\') {
    // UNC: two backslashes, the server and its backslash, as written.
    Append(folder, "\\\\", 2);
    pos = 2 < dirLength ? 2 : dirLength;
    int serverEnd = FindEnd(selfPath, pos, dirLength);
    Append(folder, selfPath + pos, serverEnd - pos);
    pos = serverEnd;
    if (pos < dirLength) {
      Append(folder, "\\", 1);
      pos++;
    }
  }
  // The drive, or the share, unchanged and not looked up.
  int next = FindEnd(selfPath, pos, dirLength);
  Append(folder, selfPath + pos, next - pos);
  pos = next;

  char prefix[PathCapacity];
  char shown[PathCapacity];
  while (pos < dirLength && selfPath[pos] == '\\') {
    Append(folder, "\\", 1);
    pos++;
    int componentEnd = FindEnd(selfPath, pos, dirLength);
    memcpy(prefix, selfPath, (size_t)componentEnd);
    prefix[componentEnd] = '\0';
    shown[0] = '\0';
    if (displayName && displayName(context, prefix, shown)) {
      shown[PathCapacity - 1] = '\0';
      AppendText(folder, shown);
    } else {
      Append(folder, selfPath + pos, componentEnd - pos);
    }
    pos = componentEnd;
  }

  if (folder.Overflow) {
    // Long names that do not fit: the path as written names the same folder.
    memcpy(naming->Folder, selfPath, (size_t)dirLength);
    naming->Folder[dirLength] = '\0';
  }
}

void DetectNamingScheme(const char *selfDisplayName, const char *headerName, PieceNaming *naming) {
  // No trail byte of a double-byte code page is a '.', so this is the last dot.
  const char *lastDot = FindLastAnsiChar(selfDisplayName, '.');
  bool longScheme = false;
  if (lastDot) {
    const char *p = lastDot;
    // Step back over digits, never before the start of the name.
    while (p > selfDisplayName && IsDigit(p[-1])) p--;
    longScheme = p > selfDisplayName && p[-1] == '.';
  }
  naming->ShortScheme = !longScheme;
  if (longScheme) {
    CopyBounded(naming->Base, headerName);
  } else {
    CopyBounded(naming->Base, selfDisplayName);
    char *tilde = (char *)FindLastAnsiChar(naming->Base, '~');
    if (tilde) *tilde = '\0';
  }

  naming->Inserted[0] = '\0';
  naming->Search = FindInsertion(selfDisplayName, headerName, 1, ".exe", naming->Inserted) ? SearchUndecided
                                                                                           : SearchOwnScheme;
}

bool FindInsertion(const char *fileName, const char *headerName, uint32_t n, const char *extension, char *inserted) {
  // A browser saving a file a second time, or Explorer copying it, puts its
  // mark before the extension: "<Name>.1 (1).exe", "<Name>.1 - Copy.exe".
  // The name is compared on bytes: no trail byte is a '.', so the extension
  // at the end is whole characters, and the stored name is a prefix of whole ones.
  size_t nameLength = strlen(headerName), fileLength = strlen(fileName), extensionLength = strlen(extension);
  if (fileLength <= nameLength + extensionLength || memcmp(fileName, headerName, nameLength) != 0 ||
      !IsAsciiNoCase(fileName + fileLength - extensionLength, extension))
    return false;
  // Then '.', the number as written (every digit: "<Name>.12 (1).vrk" is not piece 1's), and the mark.
  const char *p = fileName + nameLength, *end = fileName + fileLength - extensionLength;
  if (*p++ != '.' || *p == '0') return false;
  uint32_t value = 0;
  const char *digits = p;
  while (p < end && IsDigit(*p)) {
    if (value > (0xFFFFFFFFu - 9) / 10) return false;
    value = value * 10 + (uint32_t)(*p++ - '0');
  }
  if (p == digits || value != n || p == end) return false;
  CopyBounded(inserted, p);
  inserted[end - p < PathCapacity - 1 ? end - p : PathCapacity - 1] = '\0';
  return true;
}

void SettleRenamedSearch(PieceNaming *naming, const char *headerName) {
  naming->ShortScheme = false;
  CopyBounded(naming->Base, headerName);
  naming->Search = SearchRenamed;
}

int PieceNameCount(const PieceNaming &naming) {
  return naming.Search == SearchRenamed ? 2 : 1;
}

namespace {

bool FormName(const PieceNaming &naming, uint32_t n, int which, char *pieceName) {
  Text t = {pieceName, 0, false};
  pieceName[0] = '\0';
  if (naming.ShortScheme) {
    int baseLength = (int)strlen(naming.Base);
    if (n >= 10) {
      // Keep the short names 8.3: the base gives way to the longer number.
      int room = 8 - 1 - DecimalDigits(n);
      if (room < 0) room = 0;
      if (baseLength > room) baseLength = room;
    }
    Append(t, naming.Base, baseLength);
    Append(t, "~", 1);
  } else {
    AppendText(t, naming.Base);
    Append(t, ".", 1);
  }
  AppendDecimal(t, n);
  if (naming.Search == SearchRenamed && which == 0) AppendText(t, naming.Inserted);
  Append(t, ".vrk", 4);
  if (t.Overflow) pieceName[0] = '\0';
  return !t.Overflow;
}

}  // namespace

bool FormatPieceFileName(const PieceNaming &naming, uint32_t n, char *pieceName) {
  return FormName(naming, n, 0, pieceName);
}

bool FormatPiecePath(const PieceNaming &naming, uint32_t n, char *piecePath, int which) {
  char name[PathCapacity];
  piecePath[0] = '\0';
  if (!FormName(naming, n, which, name)) return false;
  Text t = {piecePath, 0, false};
  if (naming.Folder[0]) {
    AppendText(t, naming.Folder);
    Append(t, "\\", 1);
  }
  AppendText(t, name);
  if (t.Overflow) piecePath[0] = '\0';
  return !t.Overflow;
}

const char *PieceFileName(const char *piecePath) {
  const char *slash = FindLastAnsiChar(piecePath, '\\');
  return slash ? slash + 1 : piecePath;
}
