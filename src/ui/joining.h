// The joining dialog and its worker thread.
#ifndef MENDREL_JOINING_H
#define MENDREL_JOINING_H

#include <windows.h>

// The record handed to the worker thread, which frees it.
struct UnSplitThreadParam {
  HWND Dialog;
  char SelfPath[262];
};

// Starts the worker thread; the real call unless a test replaces it.
extern HANDLE (*StartWorkerThread)(LPTHREAD_START_ROUTINE start, void *param);

// Runs the joining dialog on path and gives the worker's end code
// (or -1 when the dialog cannot be created).
INT_PTR RunJoiningDialog(const char *path);

INT_PTR CALLBACK UnSplitDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
DWORD WINAPI UnSplitThreadProc(LPVOID param);

#endif
