// Process-wide state and helpers of the stub, shared by start-up, the
// dialogs and the join worker. Written before the worker thread exists and
// only read afterwards, except AbortRequested, which AbortLock guards.
#ifndef MENDREL_STUB_STATE_H
#define MENDREL_STUB_STATE_H

#include <windows.h>

#include "resource_ids.h"

extern HINSTANCE Instance;
extern UINT LanguageBase;           // 0 French, 100 English, 200 German
extern char ModulePath[MAX_PATH];   // the program's own full path

extern BYTE AbortRequested;         // raised by the joining dialog's Cancel, never cleared
extern CRITICAL_SECTION AbortLock;  // guards every read and write of AbortRequested

// LoadStringA of LanguageBase + offset, cut to the buffer and always terminated.
int LoadLocalString(UINT offset, char *buffer, int size);

// Dialog resource id LanguageBase + offset, formed in 16 bits.
LPCSTR LocalDialogId(UINT offset);

// Copies from into to, cut to size - 1 characters and always terminated
// (size > 0): what lstrcpynA does, without an import for it.
void CopyText(char *to, const char *from, size_t size);

#endif
