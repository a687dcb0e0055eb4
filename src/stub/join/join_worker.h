// The join worker: rebuilds the split file on the joining dialog's worker
// thread, asking the user through modal windows owned by that dialog.
#ifndef MENDREL_JOIN_WORKER_H
#define MENDREL_JOIN_WORKER_H

#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include "payload.h"

// What the worker hands the missing-piece prompt, filled anew for each prompt.
struct PieceMissingParam {
  char *PiecePath;    // in: the path last tried; out on IDOK: the path the user confirmed
  INT32 PieceNumber;  // the missing piece's number, counted from 1
  UINT TextOffset;    // 0: the prompt's own text; else the string offset of the text that replaces it
};

extern HANDLE TargetFile;                 // the rebuilt file while the worker writes it
extern char BrowseStartFolder[MAX_PATH];  // the folder browser's first selection

// The points where the worker waits for the user's answer. The entries start
// as the real calls, but for the prompt, a dialog that the front end supplies
// (with none, the prompt counts as one that failed to open); tests replace
// them to script the answers and to record what was asked.
struct JoinQuestionTable {
  // A message box; textOffset is the string offset of the text, for the record.
  int (*MessageBox)(HWND owner, UINT textOffset, const char *text, const char *caption, UINT flags);
  LPITEMIDLIST (*BrowseForFolder)(BROWSEINFOA *info);
  BOOL (*GetSaveFileName)(OPENFILENAMEA *info);
  INT_PTR (*PromptForPiece)(HWND owner, PieceMissingParam *param);
  // Not a question, but what the chosen folder's volume is: the name of its
  // file system ("NTFS", "FAT32") into name; FALSE when it cannot be told.
  // Tests play a FAT volume through it.
  BOOL (*FileSystemOf)(const char *folder, char *name, DWORD size);
};
extern JoinQuestionTable JoinQuestions;

// One whole join; ends dialog with its end code as its last action.
// selfPath is the worker's own writable copy of the program's path.
void UnSplitFile(char *selfPath, HWND dialog);

// The folder browser's callback: sets the first selection and records the
// path of each folder that the user selects into the buffer at lpData.
int CALLBACK BrowseFolderCallback(HWND browser, UINT message, LPARAM lParam, LPARAM lpData);

#endif
