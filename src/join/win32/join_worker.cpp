// UnSplitFile: one whole join on the worker thread. It reads the program's
// own payload header, asks for the destination folder, creates the target,
// copies piece 1 from its own tail and every further piece once its header
// matches, and ends the joining dialog with the end code as its last act.
#include "join_worker.h"

#include <commctrl.h>
#include <string.h>

#include "ansi_text.h"
#include "format_win32.h"
#include "naming.h"
#include "stub_state.h"

HANDLE TargetFile = INVALID_HANDLE_VALUE;
char BrowseStartFolder[MAX_PATH];

static int RealMessageBox(HWND owner, UINT, const char *text, const char *caption, UINT flags) {
  return MessageBoxA(owner, text, caption, flags);
}

static LPITEMIDLIST RealBrowseForFolder(BROWSEINFOA *info) {
  return SHBrowseForFolderA(info);
}

static BOOL RealGetSaveFileName(OPENFILENAMEA *info) {
  return GetSaveFileNameA(info);
}

// The prompt is a dialog of the front end, which fills in its entry.
JoinQuestionTable JoinQuestions = {RealMessageBox, RealBrowseForFolder, RealGetSaveFileName, NULL};

// Every end code of the joining dialog.
enum {
  EndFinishedOrStopped = 1,  // all copied, or stopped after a message, a Cancel during the copy or a failed prompt
  EndBrowserCancelled = 3,
  EndSaveAsCancelled = 4,
  EndTargetCancelled = 5,
  EndPromptCancelled = 6
};

static const UINT CopyBlock = 1024;

int CALLBACK BrowseFolderCallback(HWND browser, UINT message, LPARAM lParam, LPARAM lpData) {
  if (message == BFFM_INITIALIZED)
    SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, (LPARAM)BrowseStartFolder);
  else if (message == BFFM_SELCHANGED && lpData)
    SHGetPathFromIDListA((LPCITEMIDLIST)lParam, (char *)lpData);
  return 0;
}

// Shows text in a message box owned by the joining dialog.
static int ShowMessage(HWND dialog, UINT textOffset, const char *text, UINT captionOffset, UINT flags) {
  char caption[32];
  LoadLocalString(captionOffset, caption, sizeof caption);
  return JoinQuestions.MessageBox(dialog, textOffset, text, caption, flags);
}

// Loads message textOffset, puts arg in its %s when given, shows it with caption 6.
static int ShowError(HWND dialog, UINT textOffset, UINT flags, const char *arg) {
  char format[128], text[1024];  // the longest format and path together stay far below 1024
  LoadLocalString(textOffset, format, sizeof format);
  if (arg)
    wsprintfA(text, format, arg);
  else
    CopyText(text, format, sizeof text);
  return ShowMessage(dialog, textOffset, text, STR_ERROR_CAPTION, flags);
}

static void SetStatusLine(HWND dialog, int control, UINT offset, const char *arg) {
  char format[128], text[1024];
  LoadLocalString(offset, format, sizeof format);
  wsprintfA(text, format, arg);
  SetWindowTextA(GetDlgItem(dialog, control), text);
}

static void FreeItemList(LPITEMIDLIST list) {
  IMalloc *allocator;
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    allocator->Free(list);
    allocator->Release();
  }
}

static bool AbortSeen() {
  EnterCriticalSection(&AbortLock);
  bool seen = AbortRequested != 0;
  LeaveCriticalSection(&AbortLock);
  return seen;
}

static void CloseAndDeleteTarget(const char *keptTarget) {
  CloseHandle(TargetFile);
  TargetFile = INVALID_HANDLE_VALUE;
  DeleteFileA(keptTarget);
}

// Opens target as TargetFile; on failure TargetFile is invalid and the error
// is returned. An empty name, a name that Windows refuses, and a device
// (by its name, or by what the handle turns out to be) count as an invalid
// name: the join must never pour into NUL or a port, and nothing is left behind.
static DWORD OpenTarget(const char *target, DWORD creation) {
  TargetFile = INVALID_HANDLE_VALUE;
  if (strlen(target) >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;  // cannot be opened
  const char *name = PieceFileName(target);
  if (!name[0] || HasCharacterWindowsRefuses(name) || IsWindowsDeviceName(name)) return ERROR_INVALID_NAME;
  TargetFile = CreateFileA(target, GENERIC_WRITE, 0, NULL, creation, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_ARCHIVE, NULL);
  DWORD error = GetLastError();
  if (TargetFile != INVALID_HANDLE_VALUE && GetFileType(TargetFile) != FILE_TYPE_DISK) {
    CloseHandle(TargetFile);  // a device: closed, never deleted
    TargetFile = INVALID_HANDLE_VALUE;
    error = ERROR_INVALID_NAME;
  }
  return error;
}

// The save-as dialog, opened in the pieces' folder on target; false when cancelled.
static bool AskTargetName(HWND dialog, const char *piecesFolder, char *target) {
  SetCurrentDirectoryA(piecesFolder);
  // An overlong path does not fit the dialog's buffer: offer its name alone.
  if (strlen(target) >= MAX_PATH) CopyText(target, PieceFileName(target), MAX_PATH);
  char title[128];
  LoadLocalString(STR_JOINING_TITLE, title, sizeof title);
  OPENFILENAMEA save;
  ZeroMemory(&save, sizeof save);
  save.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  save.hwndOwner = dialog;
  save.lpstrFile = target;
  save.nMaxFile = MAX_PATH;
  save.lpstrTitle = title;
  save.Flags = OFN_EXPLORER | OFN_NOREADONLYRETURN | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  return JoinQuestions.GetSaveFileName(&save) != FALSE;
}

// The join itself; returns the end code.
static INT_PTR JoinPieces(char *selfPath, HWND dialog) {
  HANDLE self = CreateFileA(selfPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (self == INVALID_HANDLE_VALUE) {
    ShowError(dialog, STR_SELF_OPEN_FAILED, MB_ICONERROR, NULL);
    return EndFinishedOrStopped;
  }

  PayloadHeader header;
  SetFilePointer(self, (LONG)OwnImageSize(), NULL, FILE_BEGIN);
  if (ReadSelfHeader(HandleReader(self), &header) != HeaderOk) {
    // Also a Name that is no plain file name: it could place the target outside the chosen folder.
    ShowError(dialog, STR_CORRUPTED, MB_ICONERROR, NULL);
    CloseHandle(self);
    return EndFinishedOrStopped;
  }

  // The bar counts KiB in 32 bits, so it stays true for files of 64 MiB and more.
  HWND progress = GetDlgItem(dialog, IDC_JOINING_PROGRESS);
  DWORD kib = header.TotalSize >> 10;
  SendMessageA(progress, PBM_SETRANGE32, 0, kib ? kib : 1);

  // The destination folder. The title buffer later holds the free-space
  // warning, which then stands as the title of every further browser.
  char title[128];
  LoadLocalString(STR_BROWSE_TITLE, title, sizeof title);
  GetCurrentDirectoryA(MAX_PATH, BrowseStartFolder);
  char chosen[MAX_PATH] = "";
  char scratch[MAX_PATH];
  BROWSEINFOA browse;
  ZeroMemory(&browse, sizeof browse);
  browse.hwndOwner = dialog;
  browse.pidlRoot = NULL;
  browse.pszDisplayName = scratch;
  browse.lpszTitle = title;
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = BrowseFolderCallback;
  browse.lParam = (LPARAM)chosen;
  for (;;) {
    LPITEMIDLIST list = JoinQuestions.BrowseForFolder(&browse);
    if (!list) {
      CloseHandle(self);
      return EndBrowserCancelled;
    }
    // The returned item is the answer; the callback's record only stands in
    // when the item has no path (a first selection may send no change).
    char fromList[MAX_PATH];
    if (SHGetPathFromIDListA(list, fromList) && fromList[0]) CopyText(chosen, fromList, MAX_PATH);
    if (!chosen[0]) {
      // No folder behind the answer (a virtual item, nothing selected): the
      // target would land in the root of whatever drive is current. Ask again.
      FreeItemList(list);
      continue;
    }
    SetCurrentDirectoryA(chosen);
    // Bytes free to this user on the chosen folder's own drive, in 64 bits;
    // a failed query accepts the folder, and a real shortage then shows as
    // a write error. A share's root must end in a backslash.
    char root[MAX_PATH + 1];
    wsprintfA(root, EndsWithAnsiChar(chosen, '\\') ? "%s" : "%s\\", chosen);
    ULARGE_INTEGER freeBytes;
    bool accepted = !GetDiskFreeSpaceExA(root, &freeBytes, NULL, NULL) || freeBytes.QuadPart >= header.TotalSize;
    if (!accepted) {
      LoadLocalString(STR_SPACE_WARNING, title, sizeof title);
      ShowMessage(dialog, STR_SPACE_WARNING, title, STR_SPACE_CAPTION, MB_ICONWARNING | MB_OK);
      CopyText(BrowseStartFolder, chosen, MAX_PATH);
    }
    FreeItemList(list);
    if (accepted) break;
  }

  char target[MAX_PATH + 1 + 255 + 1];  // folder, backslash, Name
  wsprintfA(target, EndsWithAnsiChar(chosen, '\\') ? "%s%s" : "%s\\%s", chosen, header.Name);

  char piecePath[MAX_PATH];
  if (!ShellDisplayName(NULL, selfPath, piecePath)) CopyText(piecePath, PieceFileName(selfPath), MAX_PATH);
  PieceNaming naming;
  BuildPiecesFolder(selfPath, ShellDisplayName, NULL, &naming);
  DetectNamingScheme(piecePath, header.Name, &naming);

  char keptTarget[MAX_PATH + 1];
  DWORD creation = CREATE_NEW;
  for (;;) {
    DWORD error = OpenTarget(target, creation);
    CopyText(keptTarget, target, sizeof keptTarget);
    if (TargetFile != INVALID_HANDLE_VALUE) break;
    bool askName = false;
    if (error == ERROR_FILE_EXISTS) {
      if (ShowError(dialog, STR_TARGET_EXISTS, MB_YESNO | MB_ICONWARNING, target) == IDYES) {
        creation = CREATE_ALWAYS;
        continue;
      }
      askName = true;
    } else {
      if (ShowError(dialog, STR_TARGET_OPEN_FAILED, MB_RETRYCANCEL | MB_ICONERROR, target) == IDCANCEL) {
        CloseHandle(self);
        return EndTargetCancelled;
      }
      // The same name again can never succeed: Retry offers another one.
      askName = error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BAD_PATHNAME;
    }
    if (askName) {
      if (!AskTargetName(dialog, naming.Folder, target)) {
        CloseHandle(self);
        return EndSaveAsCancelled;
      }
      creation = CREATE_ALWAYS;  // the dialog has confirmed an existing file
    }
  }

  SetStatusLine(dialog, IDC_JOINING_TARGET, STR_TO_TARGET, PieceFileName(target));
  SendDlgItemMessageA(dialog, IDC_JOINING_ANIMATION, ACM_PLAY, (WPARAM)-1, MAKELPARAM(0, 0xFFFF));

  HeaderKind kind = header.Kind;
  uint32_t pieceCount = header.PieceCount;
  uint32_t index = 0;
  bool first = true;
  DWORD blocks = 0;
  uint32_t written = 0;
  bool stop = false;
  // Like the sums below, kept off the stack: with it there the frame would
  // pass a page, and the x86_64 build would need the stack probe.
  static BYTE block[CopyBlock];
  // With the checksums stamped, each block also feeds one running CRC: the
  // piece's own when the record has one for each piece (they cover the whole
  // file between them), else the whole file's.
  static PieceSums sums;  // one join per process; kept off the stack, whose frames stay below a page
  bool checked = OwnPieceSums(&sums);
  bool wholeOnly = checked && sums.PieceCount > PieceSumsMaxPieces;
  uint32_t sum = 0;
  UINT promptText = 0;  // STR_PIECE_DAMAGED while piece index + 1 is to be asked for again
  while (!stop && (kind == SizeBounded || index < pieceCount)) {
    HANDLE piece = self;
    if (first) {
      first = false;
      self = INVALID_HANDLE_VALUE;  // from here on closed as piece 1
    } else {
      if (!promptText) FormatPiecePath(naming, index + 1, piecePath);  // empty when too long: the prompt then asks
      for (;;) {
        if (!promptText) {
          piece = CreateFileA(piecePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
          if (piece != INVALID_HANDLE_VALUE) {
            if (ReadPieceHeader(HandleReader(piece), header, index + 1)) break;
            CloseHandle(piece);
          }
        }
        PieceMissingParam param = {piecePath, (INT32)(index + 1), promptText};
        promptText = 0;
        INT_PTR answer = JoinQuestions.PromptForPiece ? JoinQuestions.PromptForPiece(dialog, &param) : -1;
        if (answer == IDOK) continue;
        // Cancel, or a prompt that could not open: no incomplete file stays behind.
        CloseAndDeleteTarget(keptTarget);
        return answer == IDCANCEL ? EndPromptCancelled : EndFinishedOrStopped;
      }
    }

    SetStatusLine(dialog, IDC_JOINING_PIECE, STR_JOINING_PIECE, PieceFileName(piecePath));
    // Where this piece begins, to go back to when its data turns out damaged.
    DWORD startBlocks = blocks;
    uint32_t startWritten = written;
    if (!wholeOnly) sum = 0;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(piece, block, CopyBlock, &got, NULL)) {
        ShowError(dialog, STR_READ_FAILED, MB_ICONERROR, piecePath);
        stop = true;
        break;
      }
      DWORD put = 0;
      if (!WriteFile(TargetFile, block, got, &put, NULL) || put < got) {
        ShowError(dialog, STR_WRITE_FAILED, MB_ICONERROR, keptTarget);
        stop = true;
      } else {
        ++blocks;
        SendMessageA(progress, PBM_SETPOS, blocks, 0);
        written += got;
        if (checked) sum = Crc32Update(sum, block, got);
      }
      if (!stop) stop = AbortSeen();
      if (got < CopyBlock || stop) break;
    }

    if (!stop && checked && !wholeOnly && HasPieceSum(sums, index + 1) && sum != sums.PieceSum[index]) {
      if (index == 0) {
        // The program's own data: only a new copy of this file can help.
        ShowError(dialog, STR_SELF_DAMAGED, MB_ICONERROR, selfPath);
        stop = true;
      } else {
        // Cut the target back to where this piece began and ask for a good copy.
        CloseHandle(piece);
        LONG high = 0;
        SetLastError(NO_ERROR);
        bool moved = SetFilePointer(TargetFile, (LONG)startWritten, &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
                     GetLastError() == NO_ERROR;
        if (!moved || !SetEndOfFile(TargetFile)) {
          ShowError(dialog, STR_WRITE_FAILED, MB_ICONERROR, keptTarget);
          CloseAndDeleteTarget(keptTarget);
          return EndFinishedOrStopped;
        }
        written = startWritten;
        blocks = startBlocks;
        SendMessageA(progress, PBM_SETPOS, blocks, 0);
        promptText = STR_PIECE_DAMAGED;
        continue;
      }
    }

    if (kind == SizeBounded && written == header.TotalSize) {
      kind = Counted;  // complete: the loop test ends the loop
      pieceCount = 0;
    }
    CloseHandle(piece);
    ++index;
  }
  if (self != INVALID_HANDLE_VALUE) CloseHandle(self);  // a count of 0 never takes piece 1

  CloseHandle(TargetFile);
  TargetFile = INVALID_HANDLE_VALUE;
  // A piece cut short or too long leaves a file of the wrong size: never report that as joined.
  if (!stop && header.Kind == Counted && written != header.TotalSize) {
    ShowError(dialog, STR_WRONG_SIZE, MB_ICONERROR, keptTarget);
    stop = true;
  }
  // Every piece matched its own sum, but the set the record describes may
  // have had another number of pieces; or only the whole file's sum is there.
  if (!stop && checked && (wholeOnly ? sum != sums.FileSum : index != sums.PieceCount)) {
    ShowError(dialog, STR_FILE_DAMAGED, MB_ICONERROR, keptTarget);
    stop = true;
  }
  if (stop) DeleteFileA(keptTarget);
  return EndFinishedOrStopped;
}

void UnSplitFile(char *selfPath, HWND dialog) {
  SetLeadByteTest(AnsiLeadByte);
  EndDialog(dialog, JoinPieces(selfPath, dialog));
}
