// The portable format and naming code, bound to Win32 files and resources.
#ifndef MENDREL_FORMAT_WIN32_H
#define MENDREL_FORMAT_WIN32_H

#include <windows.h>

#include "payload.h"
#include "pe_resource.h"
#include "piece_sums.h"

// Length of the program image, from the program's "ExecSize" resource.
DWORD OwnImageSize();

// The checksums stamped into the program's "PieceSums" resource; false when
// there are none (not stamped, or a stub built without the resource).
bool OwnPieceSums(PieceSums *sums);

// The program's own security directory: where a signature's certificate
// table lies in its file (zeros: not signed).
PeCertificateTable OwnCertificateTable();

// Long name of path's last component as stored on disk; false for a drive or
// share root, or when the file cannot be found.
bool ShellDisplayName(void *context, const char *path, char *out);

// The lead-byte test of the system's ANSI code page, for the core's searches.
bool AnsiLeadByte(unsigned char byte);

#endif
