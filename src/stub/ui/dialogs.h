// The stub's dialogs and windows: their procedures and the functions that
// open them, for use across the files of the front end.
#ifndef MENDREL_DIALOGS_H
#define MENDREL_DIALOGS_H

#include <windows.h>

#include "join_worker.h"
#include "stub_state.h"

// Loads name.dll (a name of at most 15 characters) by its full path in the
// system folder; NULL when it cannot be loaded.
HMODULE LoadSystemLibrary(const char *name);

// Welcome dialog: OK runs the one join of this run, Quit ends the program.
INT_PTR CALLBACK WelcomeDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The picture down the welcome dialog's left side (class "BitmapSplitBackground").
LRESULT CALLBACK BitmapSplitBackgroundProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The record handed to the worker thread, which frees it.
struct UnSplitThreadParam {
  HWND Dialog;
  char SelfPath[262];
};

// Starts the worker thread; the real call unless a test replaces it.
extern HANDLE (*StartWorkerThread)(LPTHREAD_START_ROUTINE start, void *param);

INT_PTR CALLBACK UnSplitDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
DWORD WINAPI UnSplitThreadProc(LPVOID param);

// Runs the joining dialog on path and gives the worker's end code
// (or -1 when the dialog cannot be created).
INT_PTR RunJoiningDialog(const char *path);

// Runs the joining dialog on path; returns 0 (the end code is the worker's affair).
INT_PTR ShowJoiningDialog(const char *path);

// The missing-piece prompt, owned by owner; IDOK, IDCANCEL, or -1 when it
// cannot be opened. The worker's question table takes it as its prompt entry.
INT_PTR CALLBACK PieceMissingDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR OpenPieceMissingPrompt(HWND owner, PieceMissingParam *param);

#endif
