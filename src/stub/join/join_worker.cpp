// UnSplitFile: one whole join on the worker thread. It reads the program's
// own payload header, asks for the destination folder and creates the
// target; the join engine then takes the pieces, with this file as its front
// end (Win32 files, the copy at the engine's pace, the dialogs); and it ends
// the joining dialog with the end code as its last act.
#include "join_worker.h"

#include <commctrl.h>
#include <string.h>

#include "ansi_text.h"
#include "first_piece.h"
#include "format_win32.h"
#include "join_engine.h"
#include "sha256.h"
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

// Looked up at run time: two imports fewer in every first piece, and a
// system without them (before Windows 2000) cannot tell, which accepts.
typedef BOOL(WINAPI *GetVolumePathNameFn)(LPCSTR, LPSTR, DWORD);
typedef BOOL(WINAPI *GetVolumeInformationFn)(LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD);
static BOOL RealFileSystemOf(const char *folder, char *name, DWORD size) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  GetVolumePathNameFn pathOf = (GetVolumePathNameFn)(void (*)(void))GetProcAddress(kernel, "GetVolumePathNameA");
  GetVolumeInformationFn infoOf =
      (GetVolumeInformationFn)(void (*)(void))GetProcAddress(kernel, "GetVolumeInformationA");
  char volume[MAX_PATH];
  return pathOf && infoOf && pathOf(folder, volume, MAX_PATH) && infoOf(volume, NULL, 0, NULL, NULL, NULL, name, size);
}

// The prompt is a dialog of the front end, which fills in its entry.
JoinQuestionTable JoinQuestions = {RealMessageBox, RealBrowseForFolder, RealGetSaveFileName, NULL, RealFileSystemOf};

// Every end code of the joining dialog.
enum {
  EndFinishedOrStopped = 1,  // all copied, or stopped after a message, a Cancel during the copy or a failed prompt
  EndBrowserCancelled = 3,
  EndSaveAsCancelled = 4,
  EndTargetCancelled = 5,
  EndPromptCancelled = 6
};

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

// Its own frame: its 1 KiB of text inlined into the join would take that
// frame past a page.
__attribute__((noinline)) static void SetStatusLine(HWND dialog, int control, UINT offset, const char *arg) {
  char format[128], text[1024];
  LoadLocalString(offset, format, sizeof format);
  wsprintfA(text, format, arg);
  SetDlgItemTextA(dialog, control, text);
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

// The stub's side of a join: Win32 files, the copy with the bar and Cancel
// after each block, and the dialogs.
struct StubJoin {
  JoinRun Run;
  HWND Dialog;
  HWND Progress;
  const char *KeptTarget;
  const char *SelfPath;
  JoinPace Pace;       // the block size and the bar's moves, as the engine decides them
  INT_PTR PromptAnswer;
};

static void CloseTarget() {
  CloseHandle(TargetFile);
  TargetFile = INVALID_HANDLE_VALUE;
}

void *JoinOpenPiece(JoinRun *run) {
  HANDLE piece = CreateFileA(run->Path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  return piece == INVALID_HANDLE_VALUE ? NULL : piece;
}

// Opened for no access at all, a file is there even while another program
// holds it unshared; a folder does not open this way.
bool JoinPieceExists(JoinRun *run) {
  HANDLE file = CreateFileA(run->Path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                            0, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

int32_t JoinReadPiece(void *file, void *buffer, uint32_t length) {
  DWORD got = 0;
  return ReadFile((HANDLE)file, buffer, length, &got, NULL) ? (int32_t)got : -1;
}

void JoinClosePiece(void *file) {
  CloseHandle((HANDLE)file);
}

// The whole file's SHA-256 as the data passes (no second read), and as it
// stood when the current piece began: a damaged piece is cut back out of it.
static Sha256 FileHash, FileHashAtPiece;

JoinCopy JoinCopyData(JoinRun *run, void *file, JoinSize length, uint32_t *sum) {
  StubJoin *join = (StubJoin *)run->Context;
  JoinPace &pace = join->Pace;
  static BYTE block[64 * 1024];  // the largest block of any pace
  PacePieceStarts(&pace);
  FileHashAtPiece = FileHash;
  for (;;) {
    // JoinToEnd less what was read never reaches 0: a later piece runs to its end.
    DWORD want = length < pace.Block ? (DWORD)length : pace.Block;
    int32_t got = JoinReadPiece(file, block, want);
    if (got < 0) return CopyReadFailed;
    DWORD put = 0;
    if (!WriteFile(TargetFile, block, (DWORD)got, &put, NULL) || put < (DWORD)got) return CopyWriteFailed;
    run->Copied += (DWORD)got;
    length -= (DWORD)got;
    if (PaceBlock(&pace, run->Copied)) SendMessageA(join->Progress, PBM_SETPOS, pace.Position, 0);
    if (sum) *sum = Crc32Update(*sum, block, (DWORD)got);
    if (run->Hashing) Sha256Update(&FileHash, block, (DWORD)got);
    if (AbortSeen()) return CopyStopped;
    if ((DWORD)got < want || !length) return CopyDone;
  }
}

bool JoinFileDigest(JoinRun *, uint8_t digest[PieceSumsDigestSize]) {
  Sha256Finish(&FileHash, digest);
  return true;
}

bool JoinCutBack(JoinRun *run, JoinSize length) {
  StubJoin *join = (StubJoin *)run->Context;
  LONG high = (LONG)(length >> 32);
  SetLastError(NO_ERROR);
  bool moved = SetFilePointer(TargetFile, (LONG)length, &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
               GetLastError() == NO_ERROR;
  if (!moved || !SetEndOfFile(TargetFile)) return false;
  FileHash = FileHashAtPiece;
  PaceCutBack(&join->Pace, length);
  SendMessageA(join->Progress, PBM_SETPOS, join->Pace.Position, 0);
  return true;
}

JoinAnswer JoinAskForPiece(JoinRun *run, JoinProblem problem) {
  StubJoin *join = (StubJoin *)run->Context;
  PieceMissingParam param = {run->Path, (INT32)run->Number, problem == PieceDamaged ? (UINT)STR_PIECE_DAMAGED : 0u};
  join->PromptAnswer = JoinQuestions.PromptForPiece ? JoinQuestions.PromptForPiece(join->Dialog, &param) : -1;
  return join->PromptAnswer == IDOK ? AnswerRetry : AnswerGiveUp;
}

void JoinPieceTaken(JoinRun *run) {
  StubJoin *join = (StubJoin *)run->Context;
  SetStatusLine(join->Dialog, IDC_JOINING_PIECE, STR_JOINING_PIECE, PieceFileName(run->Path));
}

void JoinFailed(JoinRun *run, JoinOutcome outcome) {
  StubJoin *join = (StubJoin *)run->Context;
  static const BYTE Texts[] = {0, 0, STR_READ_FAILED, STR_WRITE_FAILED, 0, STR_SELF_DAMAGED, STR_WRONG_SIZE,
                               STR_WRONG_SIZE, STR_FILE_DAMAGED};
  // The target's own failures name the target; the others, the piece (piece 1 by its shown name, or,
  // when damaged, by its full path: the file to fetch again).
  const char *named = outcome == JoinReadFailed || outcome == JoinTooLong ? run->Path
                      : outcome == JoinSelfDamaged                       ? join->SelfPath
                                                                         : join->KeptTarget;
  CloseTarget();
  ShowError(join->Dialog, Texts[outcome], MB_ICONERROR, named);
}

// The self-joining file's bytes at offset, for the format's readers.
static int ReadSelfAt(void *file, uint32_t offset, void *buffer, uint32_t length) {
  DWORD got = 0;
  LONG high = 0;  // with a high part, the low one counts to 4 GiB
  return SetFilePointer((HANDLE)file, (LONG)offset, &high, FILE_BEGIN) == offset &&
         ReadFile((HANDLE)file, buffer, length, &got, NULL) && got == length;
}

// The join itself; returns the end code.
static INT_PTR JoinPieces(char *selfPath, HWND dialog) {
  HANDLE self = CreateFileA(selfPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (self == INVALID_HANDLE_VALUE) {
    ShowError(dialog, STR_SELF_OPEN_FAILED, MB_ICONERROR, NULL);
    return EndFinishedOrStopped;
  }

  StubJoin join;
  PayloadHeader header;
  DWORD imageSize = OwnImageSize();
  SetFilePointer(self, (LONG)imageSize, NULL, FILE_BEGIN);
  // Kept off the stack, whose frames stay below a page: one join per process.
  static PieceSums sums;
  join.Run.Sums = OwnPieceSums(&sums) ? &sums : NULL;
  // Also a Name that is no plain file name: it could place the target outside the chosen folder.
  bool corrupted = ReadJoinHeader(self, &header) != HeaderOk;
  // Unsigned, piece 1's data runs to the end of the file, as ever (the
  // copy reads to its end); signed, the format's rule says where it ends.
  join.Run.FirstLength = JoinToEnd;
  PeCertificateTable table = OwnCertificateTable();
  if (!corrupted && IsSigned(table)) {
    DWORD dataStart = imageSize + HeaderLength(header);
    PeSource source = {self, ReadSelfAt};
    LONG high = 0;
    DWORD low = SetFilePointer(self, 0, &high, FILE_END);
    uint64_t fileSize = (uint64_t)(DWORD)high << 32 | low;
    corrupted = FindFirstPieceData(source, fileSize, dataStart, table, join.Run.Sums, &join.Run.FirstLength) !=
                    FirstPieceOk ||
                SetFilePointer(self, (LONG)dataStart, NULL, FILE_BEGIN) != dataStart;
  }
  if (corrupted) {
    ShowError(dialog, STR_CORRUPTED, MB_ICONERROR, NULL);
    CloseHandle(self);
    return EndFinishedOrStopped;
  }

  // The bar counts KiB in 32 bits, so it stays true for files of 64 MiB and more.
  HWND progress = GetDlgItem(dialog, IDC_JOINING_PROGRESS);
  StartPace(&join.Pace, header);
  SendMessageA(progress, PBM_SETRANGE32, 0, join.Pace.Range);

  // The destination folder. The title buffer later holds the free-space or
  // FAT warning, which then stands as the title of every further browser.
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
    // A FAT volume (FAT12, FAT16, FAT32; not exFAT) holds no file of 4 GiB
    // or more, whatever its free space: another folder is asked for before
    // anything is created. A file system that cannot be told is accepted.
    char fileSystem[16];
    UINT warning = STR_FAT_WARNING;
    bool accepted = header.TotalSize <= 0xFFFFFFFFu || !JoinQuestions.FileSystemOf(root, fileSystem, sizeof fileSystem) ||
                    !(fileSystem[0] == 'F' && fileSystem[1] == 'A' && fileSystem[2] == 'T');
    ULARGE_INTEGER freeBytes;
    if (accepted) {
      warning = STR_SPACE_WARNING;
      accepted = !GetDiskFreeSpaceExA(root, &freeBytes, NULL, NULL) || freeBytes.QuadPart >= header.TotalSize;
    }
    if (!accepted) {
      LoadLocalString(warning, title, sizeof title);
      ShowMessage(dialog, warning, title, STR_SPACE_CAPTION, MB_ICONWARNING | MB_OK);
      CopyText(BrowseStartFolder, chosen, MAX_PATH);
    }
    FreeItemList(list);
    if (accepted) break;
  }

  char target[MAX_PATH + 1 + 255 + 1];  // folder, backslash, Name
  wsprintfA(target, EndsWithAnsiChar(chosen, '\\') ? "%s%s" : "%s\\%s", chosen, header.Name);

  // Piece 1 goes by the self file's name as stored on disk.
  char *piecePath = join.Run.Path;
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

  // The engine takes the pieces from here; this front end copies and asks.
  join.Dialog = dialog;
  join.Progress = progress;
  join.KeptTarget = keptTarget;
  join.SelfPath = selfPath;
  join.PromptAnswer = IDCANCEL;
  join.Run.Context = &join;
  join.Run.Header = &header;
  join.Run.Naming = &naming;
  Sha256Start(&FileHash);
  JoinOutcome outcome = RunJoin(&join.Run, self);

  CloseTarget();
  if (outcome == JoinDone) {
    if (PaceEnd(&join.Pace, join.Run.Copied)) SendMessageA(progress, PBM_SETPOS, join.Pace.Position, 0);
    return EndFinishedOrStopped;
  }
  DeleteFileA(keptTarget);
  // A prompt that could not open ends the join as any other stop does.
  return outcome == JoinGivenUp && join.PromptAnswer == IDCANCEL ? EndPromptCancelled : EndFinishedOrStopped;
}

void UnSplitFile(char *selfPath, HWND dialog) {
  SetLeadByteTest(AnsiLeadByte);
  EndDialog(dialog, JoinPieces(selfPath, dialog));
}
