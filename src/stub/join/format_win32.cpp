#include "format_win32.h"

#include "ansi_text.h"
#include "bytes.h"
#include "naming.h"
#include "stub_state.h"

DWORD OwnImageSize() {
  DWORD size = 0;
  HRSRC info = FindResourceA(Instance, "ExecSize", (LPCSTR)RT_RCDATA);
  if (!info) return 0;
  HGLOBAL data = LoadResource(Instance, info);
  const BYTE *bytes = (const BYTE *)LockResource(data);
  if (bytes && SizeofResource(Instance, info) >= 4)
    size = GetU32LE(bytes);
  FreeResource(data);
  return size;
}

PeCertificateTable OwnCertificateTable() {
  // The headers as the loader mapped them from the file, byte for byte: a
  // few bytes of code where the format's reader over the file took hundreds.
  const IMAGE_NT_HEADERS *nt =
      (const IMAGE_NT_HEADERS *)((const BYTE *)Instance + ((const IMAGE_DOS_HEADER *)Instance)->e_lfanew);
  PeCertificateTable table = {0, 0};
  if (nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY) {
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    table.Offset = entry.VirtualAddress;
    table.Size = entry.Size;
  }
  return table;
}

bool OwnPieceSums(PieceSums *sums) {
  HRSRC info = FindResourceA(Instance, "PieceSums", (LPCSTR)RT_RCDATA);
  if (!info) return false;
  HGLOBAL data = LoadResource(Instance, info);
  bool stamped = ReadPieceSums((const uint8_t *)LockResource(data), SizeofResource(Instance, info), sums);
  FreeResource(data);
  return stamped;
}

// The name as stored on disk, not the shell's display text: the display text
// may hide a known extension (so the long scheme would never be seen) and
// shows special folders under localised names that do not exist on disk.
bool ShellDisplayName(void *, const char *path, char *out) {
  if (!path[0] || EndsWithAnsiChar(path, '\\') || EndsWithAnsiChar(path, ':')) return false;
  int separators = 0;
  for (const char *p = path; *p; p = NextAnsiChar(p)) {
    if (*p == '*' || *p == '?') return false;  // never let a pattern match some other file
    if (*p == '\\') ++separators;
  }
  // \\server and \\server\share are roots: nothing to look up.
  if (path[0] == '\\' && path[1] == '\\' && separators <= 3) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  CopyText(out, found.cFileName, PathCapacity);
  return true;
}

bool AnsiLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}
