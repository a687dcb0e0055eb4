// The join worker with real files, real headers and the real joining dialog;
// only the user's answers are scripted, through the worker's question table,
// which also records every question asked. Every case checks that the piece
// files are unchanged and that no file but the target was written.
//
//   join_worker_test.exe [--spare-drive M:] [case-name-prefix]
// The spare drive is a tiny drive of the test's own (free space and full disk).
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dialogs.h"
#include "format_win32.h"
#include "naming.h"
#include "make_header.h"
#include "payload.h"

typedef std::vector<uint8_t> Bytes;
typedef std::map<std::string, Bytes> Tree;

static int Failures;
static std::string CaseName;
static std::string Root = "C:\\mendrel-join";
static std::string SpareDrive;  // "M:" when the harness mapped one
static std::string ReadOnlyDrive;  // a read-only file system holding a.txt

static void Fail(int line, const std::string &what) {
  ++Failures;
  printf("FAIL %s (line %d): %s\n", CaseName.c_str(), line, what.c_str());
  fflush(stdout);
}
#define CHECK(cond) \
  do { \
    if (!(cond)) Fail(__LINE__, #cond); \
  } while (0)
static void CheckEqual(int line, const std::string &got, const std::string &want, const char *what) {
  if (got != want) Fail(line, std::string(what) + ": got \"" + got + "\", want \"" + want + "\"");
}
static void CheckEqual(int line, long long got, long long want, const char *what) {
  if (got != want) Fail(line, std::string(what) + ": got " + std::to_string(got) + ", want " + std::to_string(want));
}
#define CHECK_EQ(got, want) CheckEqual(__LINE__, got, want, #got)

// ---- files ----

static Bytes ReadAll(const std::string &path) {
  Bytes bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  DWORD size = GetFileSize(file, NULL), got = 0;
  bytes.resize(size);
  if (size) ReadFile(file, &bytes[0], size, &got, NULL);
  bytes.resize(got);
  CloseHandle(file);
  return bytes;
}

static void WriteAll(const std::string &path, const Bytes &bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(__LINE__, "cannot write " + path);
    return;
  }
  DWORD put = 0;
  if (!bytes.empty()) WriteFile(file, &bytes[0], (DWORD)bytes.size(), &put, NULL);
  CloseHandle(file);
}

static void MakeDirs(const std::string &path) {
  SHCreateDirectoryExA(NULL, path.c_str(), NULL);
}

static void RemoveTree(const std::string &dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = dir + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileA(path.c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(dir.c_str());
}

static void SnapshotInto(const std::string &dir, Tree &tree) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = dir + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      SnapshotInto(path, tree);
    else
      tree[path] = ReadAll(path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

static std::string Lower(std::string text) {
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

// ---- split files ----

static Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  unsigned x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345;
    bytes[i] = (uint8_t)(x >> 16);
  }
  return bytes;
}

static Bytes Concat(const Bytes &a, const Bytes &b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

static Bytes HeaderBytes(const PayloadHeader &header, uint32_t number) {
  uint8_t out[MaxHeaderLength];
  uint32_t length = WriteHeader(header, number, out);
  return Bytes(out, out + length);
}

// The image part of a self-joining file: this program's own first ExecSize
// bytes, as the splitter puts the stub's image in front of piece 1.
static Bytes OwnImage() {
  char path[MAX_PATH];
  GetModuleFileNameA(NULL, path, MAX_PATH);
  Bytes image = ReadAll(path);
  image.resize(OwnImageSize());
  return image;
}

struct Split {
  std::string Folder;
  std::string Self;
  std::vector<std::string> Pieces;  // Pieces[0] is Self
  Bytes Data;                        // the rebuilt file's expected content
  PayloadHeader Header;
};

// Writes a self-joining file and its pieces: the data cut at sizes, piece n
// named by pieceName(n) in folder.
static Split MakeSplit(const std::string &folder, const std::string &selfName, HeaderKind kind,
                       const std::string &name, const std::vector<size_t> &sizes,
                       std::function<std::string(int)> pieceName, long long totalOverride = -1) {
  Split split;
  split.Folder = folder;
  MakeDirs(folder);
  size_t total = 0;
  for (size_t size : sizes) total += size;
  split.Data = Pattern(total, (unsigned)total + (unsigned)sizes.size());
  split.Header = MakeHeader(kind, name, totalOverride >= 0 ? (uint64_t)totalOverride : (uint64_t)total, (uint32_t)sizes.size());
  size_t offset = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes data(split.Data.begin() + offset, split.Data.begin() + offset + sizes[i]);
    offset += sizes[i];
    Bytes file = HeaderBytes(split.Header, (uint32_t)(i + 1));
    if (i == 0) file = Concat(OwnImage(), file);
    file = Concat(file, data);
    std::string path = folder + "\\" + (i == 0 ? selfName : pieceName((int)i + 1));
    WriteAll(path, file);
    split.Pieces.push_back(path);
  }
  split.Self = split.Pieces[0];
  return split;
}

static std::function<std::string(int)> LongNames(const std::string &name) {
  return [name](int n) { return name + "." + std::to_string(n) + ".vrk"; };
}

// ---- the scripted questions ----

enum QuestionKind { Message = 'M', Browser = 'B', SaveAs = 'S', Prompt = 'P' };

struct Question {
  char Kind;
  UINT Offset = 0;                 // message text offset
  std::string Text, Caption;       // message; browser and save-as: title
  UINT Flags = 0;
  bool OwnerIsJoiningDialog = false;
  std::string Status1, Status2;    // the joining dialog's lines when asked
  int Position = 0, RangeHigh = 0; // its progress bar
  std::string Path;                // browser: first selection; save-as: first file; prompt: the path shown
  int Number = 0;                  // prompt: piece number
  std::string Directory;           // current directory when asked
  DWORD StructSize = 0;
};

struct Answer {
  char Kind;
  int Code = 0;              // message box / prompt result; save-as: nonzero accepts Path
  std::string Path;          // browser: folder (empty: cancel); prompt/save-as: new path
  std::string Selected;      // browser: a folder reported through the callback first
  bool NoPathItem = false;   // browser: return an item that has no file-system path
  std::function<void(HWND)> Before;  // runs first, with the joining dialog
  std::function<void()> After;       // browser: runs once the item is formed
};

static std::vector<Question> Asked;
static std::deque<Answer> Script;

static Question Observe(char kind, HWND owner) {
  Question q;
  q.Kind = kind;
  HWND progress = GetDlgItem(owner, IDC_JOINING_PROGRESS);
  char cls[64] = "";
  GetClassNameA(progress, cls, sizeof cls);
  q.OwnerIsJoiningDialog = lstrcmpiA(cls, PROGRESS_CLASSA) == 0 && GetDlgItem(owner, IDC_JOINING_PIECE) != NULL;
  char text[1024];
  GetDlgItemTextA(owner, IDC_JOINING_PIECE, text, sizeof text);
  q.Status1 = text;
  GetDlgItemTextA(owner, IDC_JOINING_TARGET, text, sizeof text);
  q.Status2 = text;
  q.Position = (int)SendMessageA(progress, PBM_GETPOS, 0, 0);
  q.RangeHigh = (int)SendMessageA(progress, PBM_GETRANGE, FALSE, 0);
  GetCurrentDirectoryA(sizeof text, text);
  q.Directory = text;
  return q;
}

static bool NextAnswer(char kind, HWND owner, Answer *answer) {
  if (Script.empty() || Script.front().Kind != kind) {
    Fail(__LINE__, std::string("unexpected question ") + kind);
    return false;
  }
  *answer = Script.front();
  Script.pop_front();
  if (answer->Before) answer->Before(owner);
  return true;
}

static int ScriptedMessageBox(HWND owner, UINT offset, const char *text, const char *caption, UINT flags) {
  Question q = Observe(Message, owner);
  q.Offset = offset;
  q.Text = text;
  q.Caption = caption;
  q.Flags = flags;
  Asked.push_back(q);
  Answer answer;
  if (!NextAnswer(Message, owner, &answer)) return (flags & 0xF) == MB_OK ? IDOK : IDCANCEL;
  return answer.Code;
}

static LPITEMIDLIST ItemOf(const std::string &path) {
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
  LPITEMIDLIST item = NULL;
  if (FAILED(SHParseDisplayName(wide, NULL, &item, 0, NULL))) Fail(__LINE__, "no item for " + path);
  return item;
}

static LPITEMIDLIST ScriptedBrowseForFolder(BROWSEINFOA *info) {
  // The worker thread has its apartment before any shell dialog runs.
  HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  CHECK(com == S_FALSE);
  if (SUCCEEDED(com)) CoUninitialize();
  Question q = Observe(Browser, info->hwndOwner);
  q.Text = info->lpszTitle;
  q.Path = BrowseStartFolder;
  q.Flags = info->ulFlags;
  CHECK(info->lpfn == BrowseFolderCallback);
  Asked.push_back(q);
  Answer answer;
  if (!NextAnswer(Browser, info->hwndOwner, &answer) || answer.Path.empty()) return NULL;
  if (!answer.Selected.empty()) {
    LPITEMIDLIST selected = ItemOf(answer.Selected);
    info->lpfn(NULL, BFFM_SELCHANGED, (LPARAM)selected, info->lParam);
    CoTaskMemFree(selected);
  }
  if (answer.NoPathItem) {
    LPITEMIDLIST computer = NULL;
    SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &computer);
    return computer;
  }
  LPITEMIDLIST item = ItemOf(answer.Path);
  if (answer.After) answer.After();
  return item;
}

static BOOL ScriptedGetSaveFileName(OPENFILENAMEA *info) {
  Question q = Observe(SaveAs, info->hwndOwner);
  q.Text = info->lpstrTitle ? info->lpstrTitle : "";
  q.Path = info->lpstrFile;
  q.Flags = info->Flags;
  q.StructSize = info->lStructSize;
  CHECK(info->nMaxFile == MAX_PATH);
  CHECK(info->lpstrFilter == NULL);
  Asked.push_back(q);
  Answer answer;
  if (!NextAnswer(SaveAs, info->hwndOwner, &answer) || !answer.Code) return FALSE;
  lstrcpynA(info->lpstrFile, answer.Path.c_str(), info->nMaxFile);
  return TRUE;
}

static INT_PTR ScriptedPromptForPiece(HWND owner, PieceMissingParam *param) {
  Question q = Observe(Prompt, owner);
  q.Path = param->PiecePath;
  q.Number = param->PieceNumber;
  Asked.push_back(q);
  Answer answer;
  if (!NextAnswer(Prompt, owner, &answer)) return IDCANCEL;
  if (answer.Code == IDOK) lstrcpynA(param->PiecePath, answer.Path.c_str(), MAX_PATH);
  return answer.Code;
}

// ---- answers ----

static Answer Browse(const std::string &folder) {
  Answer a;
  a.Kind = Browser;
  a.Path = folder;
  return a;
}
static Answer Reply(int code) {
  Answer a;
  a.Kind = Message;
  a.Code = code;
  return a;
}
static Answer PromptReply(int code, const std::string &path = "") {
  Answer a;
  a.Kind = Prompt;
  a.Code = code;
  a.Path = path;
  return a;
}
static Answer SaveAsReply(const std::string &path) {
  Answer a;
  a.Kind = SaveAs;
  a.Code = !path.empty();
  a.Path = path;
  return a;
}

// ---- running a join ----

struct Case {
  std::string Dir;                 // the case's own folder under Root
  std::vector<std::string> Roots;  // folders whose files are checked before and after
  Tree Before, After;
  INT_PTR Code = -2;
};

static Case NewCase(const std::string &name) {
  Case c;
  c.Dir = Root + "\\" + name;
  RemoveTree(c.Dir);
  MakeDirs(c.Dir);
  c.Roots.push_back(c.Dir);
  return c;
}

static void JoinCase(Case &c, const std::string &selfPath, std::deque<Answer> script) {
  for (auto &root : c.Roots) SnapshotInto(root, c.Before);
  Asked.clear();
  Script = script;
  AbortRequested = 0;
  c.Code = RunJoiningDialog(selfPath.c_str());
  if (!Script.empty()) Fail(__LINE__, std::to_string(Script.size()) + " scripted answers left unused");
  for (auto &root : c.Roots) SnapshotInto(root, c.After);
  for (auto &q : Asked)
    if (!q.OwnerIsJoiningDialog) Fail(__LINE__, std::string("question ") + q.Kind + " not owned by the joining dialog");
  CHECK(TargetFile == INVALID_HANDLE_VALUE);
}

// Every file that was there is unchanged (but a replaced target), and the
// only new file is the target, holding expected; no target when expected is null.
static void CheckFiles(const Case &c, const std::string &target, const Bytes *expected) {
  std::string targetKey = Lower(target);
  bool seenTarget = false;
  for (auto &entry : c.After) {
    if (Lower(entry.first) == targetKey) {
      seenTarget = true;
      if (!expected) {
        auto before = c.Before.find(entry.first);
        if (before == c.Before.end() || before->second != entry.second) Fail(__LINE__, "target left behind: " + entry.first);
      } else if (entry.second != *expected) {
        Fail(__LINE__, "target content differs: " + entry.first + " (" + std::to_string(entry.second.size()) + " bytes, want " +
                           std::to_string(expected->size()) + ")");
      }
      continue;
    }
    auto before = c.Before.find(entry.first);
    if (before == c.Before.end())
      Fail(__LINE__, "file created: " + entry.first);
    else if (before->second != entry.second)
      Fail(__LINE__, "file changed: " + entry.first);
  }
  for (auto &entry : c.Before)
    if (!c.After.count(entry.first) && Lower(entry.first) != targetKey) Fail(__LINE__, "file removed: " + entry.first);
  if (expected && !seenTarget) Fail(__LINE__, "no target: " + target);
}

static void CheckNothingCreated(const Case &c) {
  CheckFiles(c, "", NULL);
}

// The kinds and message offsets asked, as text: "B M15 S" etc.
static std::string AskedSummary() {
  std::string text;
  for (auto &q : Asked) {
    if (!text.empty()) text += " ";
    text += q.Kind;
    if (q.Kind == Message) text += std::to_string(q.Offset);
    if (q.Kind == Prompt) text += std::to_string(q.Number);
  }
  return text;
}

static std::string LoadText(UINT offset) {
  char text[256];
  LoadLocalString(offset, text, sizeof text);
  return text;
}

static std::string Format(UINT offset, const std::string &arg) {
  char text[1024];
  wsprintfA(text, LoadText(offset).c_str(), arg.c_str());
  return text;
}

static const Question *FindAsked(char kind, UINT offset = 0) {
  for (auto &q : Asked)
    if (q.Kind == kind && (kind != Message || q.Offset == offset)) return &q;
  return NULL;
}

// Checks message offset: text (formatted with arg when given), caption 6, flags.
static void CheckMessage(int line, UINT offset, UINT flags, const std::string *arg) {
  const Question *q = FindAsked(Message, offset);
  if (!q) {
    Fail(line, "message " + std::to_string(offset) + " not shown");
    return;
  }
  CheckEqual(line, q->Text, arg ? Format(offset, *arg) : LoadText(offset), "message text");
  CheckEqual(line, q->Caption, LoadText(STR_ERROR_CAPTION), "caption");
  CheckEqual(line, q->Flags, flags, "flags");
}

// A folder refused before anything is created (no room, a FAT volume): the
// warning at offset under the free-space caption, then the browser again
// with the warning as its title, opened on the refused folder.
static void CheckFolderRefused(int line, UINT offset, const std::string &folder) {
  const Question *warning = FindAsked(Message, offset);
  if (!warning) {
    Fail(line, "warning " + std::to_string(offset) + " not shown");
    return;
  }
  CheckEqual(line, warning->Text, LoadText(offset), "warning text");
  CheckEqual(line, warning->Caption, LoadText(STR_SPACE_CAPTION), "warning caption");
  CheckEqual(line, warning->Flags, (UINT)(MB_ICONWARNING | MB_OK), "warning flags");
  if (Asked.size() < 3 || Asked[2].Kind != Browser) {
    Fail(line, "no browser after the warning");
    return;
  }
  CheckEqual(line, Asked[2].Text, LoadText(offset), "the warning as the browser's title");
  CheckEqual(line, Lower(Asked[2].Path), Lower(folder), "the browser's folder");
}

// ---- cases ----

typedef void (*CaseFn)();

// Successful joins with real files under both schemes and both kinds (the
// engine's tests take every rule of a set; these, the Win32 side of it).
static void SuccessfulJoins() {
  struct Row {
    const char *Name;
    HeaderKind Kind;
    const char *Self;
    const char *FileName;
    std::vector<size_t> Sizes;
    std::function<std::string(int)> Pieces;
  };
  auto shortNames = [](int n) { return (n < 10 ? std::string("REPORT~") : std::string("REPOR~")) + std::to_string(n) + ".vrk"; };
  std::vector<Row> rows = {
      {"counted_long", Counted, "report.doc.1.exe", "report.doc", {1500, 2048, 700}, LongNames("report.doc")},
      {"sized_long", SizeBounded, "data.17.exe", "data", {1024, 0, 5000}, LongNames("data")},
      {"sized_short", SizeBounded, "REPORT~1.EXE", "Report Final.txt", {2000, 2000}, shortNames},
      {"counted_dotdot_exe", Counted, "notes..exe", "notes", {100, 200}, LongNames("notes")},
      {"name_with_ampersand", Counted, "R&D plan.1.exe", "R&D plan", {10, 10}, LongNames("R&D plan")},
  };
  for (auto &row : rows) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    Split split = MakeSplit(c.Dir + "\\src", row.Self, row.Kind, row.FileName, row.Sizes, row.Pieces);
    if (row.Kind == Counted && row.Sizes.size() == 1) WriteAll(c.Dir + "\\src\\" + row.Pieces(2), Bytes(10, 'x'));  // never looked at
    MakeDirs(c.Dir + "\\out");
    std::string target = c.Dir + "\\out\\" + row.FileName;
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out")});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B");
    CheckFiles(c, target, &split.Data);
  }
}

// The status lines, the progress and the browser's first question, seen when
// the worker asks for a piece after all the data (the sizes exceed the total).
static void StatusAndProgress() {
  CaseName = "status_and_progress";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir + "\\src", "R&D.doc.1.exe", SizeBounded, "R&D.doc", {5000, 2048}, LongNames("R&D.doc"), 12000);
  MakeDirs(c.Dir + "\\out");
  SetCurrentDirectoryA(c.Dir.c_str());
  JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(IDCANCEL)});
  CHECK_EQ(c.Code, 6);
  CHECK_EQ(AskedSummary(), "B P3");
  const Question *b = FindAsked(Browser);
  if (b) {
    CHECK_EQ(b->Text, LoadText(STR_BROWSE_TITLE));
    CHECK_EQ(Lower(b->Path), Lower(c.Dir));  // the current directory is the first selection
    CHECK_EQ(b->Flags, BIF_RETURNONLYFSDIRS);
    CHECK_EQ(b->RangeHigh, 11);  // 12000 >> 10
    CHECK_EQ(b->Position, 0);
  }
  const Question *p = FindAsked(Prompt);
  if (p) {
    CHECK_EQ(p->Status1, Format(STR_JOINING_PIECE, "R&D.doc.2.vrk"));
    CHECK_EQ(p->Status2, Format(STR_TO_TARGET, "R&D.doc"));
    CHECK_EQ(p->Position, 5 + 3);  // blocks: 4 full + 1 short, then 2 full + the empty read
    CHECK_EQ(Lower(p->Path), Lower(c.Dir + "\\src\\R&D.doc.3.vrk"));
  }
  CheckNothingCreated(c);
}

// Self file that cannot be opened, and payloads that are not a header.
static void SelfFileErrors() {
  CaseName = "self_missing";
  Case c = NewCase(CaseName);
  JoinCase(c, c.Dir + "\\absent.1.exe", {Reply(IDOK)});
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "M16");
  CheckMessage(__LINE__, STR_SELF_OPEN_FAILED, MB_ICONERROR, NULL);
  CheckNothingCreated(c);

  struct Row {
    const char *Name;
    Bytes Payload;
  };
  PayloadHeader good = MakeHeader(Counted, "a.txt", 3, 1);
  Bytes swapped = HeaderBytes(good, 1);
  std::swap(swapped[0], swapped[3]);
  std::swap(swapped[1], swapped[2]);
  std::vector<Row> rows = {
      {"magic_nothing_after_image", Bytes()},
      {"magic_three_bytes", Bytes{0x5B, 0x7D, 0x28}},
      {"magic_other_order", Concat(swapped, Bytes(3, 'a'))},
      {"magic_unknown", Concat(Bytes{0x5C, 0x7D, 0x28, 0x01, 1, 1, 'a', 0, 3, 0, 0, 0, 1}, Bytes(3, 'a'))},
      {"name_dotdot", Concat(HeaderBytes(MakeHeader(Counted, "..", 3, 1), 1), Bytes(3, 'a'))},
      {"name_dot", Concat(HeaderBytes(MakeHeader(SizeBounded, ".", 3, 1), 1), Bytes(3, 'a'))},
      {"name_backslash", Concat(HeaderBytes(MakeHeader(Counted, "..\\escaped.txt", 3, 1), 1), Bytes(3, 'a'))},
      {"name_slash", Concat(HeaderBytes(MakeHeader(Counted, "a/b.txt", 3, 1), 1), Bytes(3, 'a'))},
      {"name_drive", Concat(HeaderBytes(MakeHeader(Counted, "C:x.txt", 3, 1), 1), Bytes(3, 'a'))},
  };
  for (auto &row : rows) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    MakeDirs(c.Dir + "\\out");
    std::string self = c.Dir + "\\self.1.exe";
    WriteAll(self, Concat(OwnImage(), row.Payload));
    JoinCase(c, self, {Reply(IDOK)});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "M19");
    CheckMessage(__LINE__, STR_CORRUPTED, MB_ICONERROR, NULL);
    CheckNothingCreated(c);
  }
}

static void BrowserCancelled() {
  CaseName = "browser_cancelled";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir, "a.txt.1.exe", Counted, "a.txt", {100, 100}, LongNames("a.txt"));
  JoinCase(c, split.Self, {Browse("")});
  CHECK_EQ(c.Code, 3);
  CHECK_EQ(AskedSummary(), "B");
  CheckNothingCreated(c);
}

// The chosen folder comes from the item that the browser returns; the
// callback's record only when that item has no path.
static void ChosenFolder() {
  struct Row {
    const char *Name;
    bool NoPathItem;
    const char *Expected;  // "out" or "other"
  };
  for (Row row : {Row{"chosen_from_item", false, "out"}, Row{"chosen_from_callback", true, "other"}}) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {100, 100}, LongNames("a.txt"));
    MakeDirs(c.Dir + "\\out");
    MakeDirs(c.Dir + "\\other");
    Answer a = Browse(c.Dir + "\\out");
    a.Selected = c.Dir + "\\other";
    a.NoPathItem = row.NoPathItem;
    JoinCase(c, split.Self, {a});
    CHECK_EQ(c.Code, 1);
    CheckFiles(c, c.Dir + "\\" + row.Expected + "\\a.txt", &split.Data);
  }
  // An item without a folder, and none reported either, is no answer: the
  // browser comes again, and nothing is written in the current drive's root.
  CaseName = "chosen_nothing";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {100, 100}, LongNames("a.txt"));
  MakeDirs(c.Dir + "\\out");
  Answer nothing = Browse(c.Dir + "\\out");
  nothing.NoPathItem = true;
  JoinCase(c, split.Self, {nothing, Browse(c.Dir + "\\out")});
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "B B");
  CheckFiles(c, c.Dir + "\\out\\a.txt", &split.Data);
  if (GetFileAttributesA("\\a.txt") != INVALID_FILE_ATTRIBUTES) {
    Fail(__LINE__, "a target was written in the root of the current drive");
    DeleteFileA("\\a.txt");
  }
}

// Free space: a file larger than 2 GiB fits on a large drive (bytes free in
// 64 bits); a small drive is refused and the browser comes back on it.
static void FreeSpace() {
  CaseName = "free_space_large_drive";
  {
    Case c = NewCase(CaseName);
    const uint32_t total = 3u << 30;
    Split split = MakeSplit(c.Dir + "\\src", "big.bin.1.exe", Counted, "big.bin", {3000}, LongNames("big.bin"), total);
    MakeDirs(c.Dir + "\\out");
    ULARGE_INTEGER free;
    GetDiskFreeSpaceExA(c.Dir.c_str(), &free, NULL, NULL);
    if (free.QuadPart < total) {
      printf("SKIP %s: C: has less than 3 GiB free\n", CaseName.c_str());
    } else {
      // The size does not match at the end: reported, and the target deleted.
      JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDOK)});
      CHECK_EQ(c.Code, 1);
      CHECK_EQ(AskedSummary(), "B M20");
      std::string target = c.Dir + "\\out\\big.bin";
      CheckMessage(__LINE__, STR_WRONG_SIZE, MB_ICONERROR, &target);
      const Question *m = FindAsked(Message, STR_WRONG_SIZE);
      if (m) {
        CHECK_EQ(m->RangeHigh, (long long)(total >> 10));  // the whole count of KiB, past 16 bits
        CHECK_EQ(m->Position, 3);
      }
      CheckNothingCreated(c);
    }
  }

  if (SpareDrive.empty()) {
    printf("SKIP free_space_small_drive: no spare drive\n");
    return;
  }
  CaseName = "free_space_small_drive";
  Case c = NewCase(CaseName);
  c.Roots.push_back(SpareDrive);
  Split split = MakeSplit(c.Dir + "\\src", "big.bin.1.exe", SizeBounded, "big.bin", {600000, 600000}, LongNames("big.bin"));
  MakeDirs(c.Dir + "\\out");
  JoinCase(c, split.Self, {Browse(SpareDrive + "\\"), Reply(IDOK), Browse(c.Dir + "\\out")});
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "B M14 B");
  CheckFolderRefused(__LINE__, STR_SPACE_WARNING, SpareDrive + "\\");
  CheckFiles(c, c.Dir + "\\out\\big.bin", &split.Data);
}

// The large kind: joined through the same prompt, its bar in KiB moved only
// by a thousandth of its range at least (piece 1 ends 16 KiB past the last
// move of a 40 MiB set, which the prompt still sees).
static void LargeKind() {
  CaseName = "large_prompt";
  {
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "big.mkv.1.exe", Large, "big.mkv", {200000, 300000, 100000},
                            LongNames("big.mkv"));
    MoveFileA(split.Pieces[2].c_str(), (c.Dir + "\\elsewhere.vrk").c_str());
    MakeDirs(c.Dir + "\\out");
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(IDOK, c.Dir + "\\elsewhere.vrk")});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B P3");
    const Question *p = FindAsked(Prompt);
    if (p) {
      CHECK_EQ(p->RangeHigh, 585);     // 600000 >> 10
      CHECK_EQ(p->Position, 488);      // 500000 >> 10: each KiB is a thousandth here
      CHECK_EQ(Lower(p->Path), Lower(split.Pieces[2]));
    }
    CheckFiles(c, c.Dir + "\\out\\big.mkv", &split.Data);
  }
  CaseName = "large_pace";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir + "\\src", "big.mkv.1.exe", Large, "big.mkv", {1000000, 10}, LongNames("big.mkv"),
                          40 << 20);
  DeleteFileA(split.Pieces[1].c_str());
  MakeDirs(c.Dir + "\\out");
  JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(IDCANCEL)});
  CHECK_EQ(c.Code, 6);
  CHECK_EQ(AskedSummary(), "B P2");
  const Question *p = FindAsked(Prompt);
  if (p) {
    CHECK_EQ(p->RangeHigh, 40960);
    CHECK_EQ(p->Position, 960);  // 15 blocks of 64 KiB; the short last block moved it 16 KiB, less than 41
  }
  CheckNothingCreated(c);
}

// A folder on FAT holds no file of 4 GiB or more: said before anything is
// created, and the browser comes back with the warning as its title. Below
// 4 GiB, and on another file system, the join goes on (to the wrong-size
// message here: the sets hold 3,000 bytes).
static std::string PlayedFileSystem;
static BOOL PlayFileSystem(const char *, char *name, DWORD size) {
  lstrcpynA(name, PlayedFileSystem.c_str(), (int)size);
  return !PlayedFileSystem.empty();
}

static void FatVolume() {
  BOOL (*real)(const char *, char *, DWORD) = JoinQuestions.FileSystemOf;
  struct Row {
    const char *Name;
    const char *FileSystem;  // NULL: the real query of Wine's C:
    HeaderKind Kind;
    uint64_t Total;
    bool Refused;
  } rows[] = {
      {"fat_4gib", "FAT32", Large, 1ull << 32, true},
      {"fat_5gib", "FAT", Large, 5ull << 30, true},
      {"fat_below_4gib", "FAT32", Counted, 0xFFFFFFFFull, false},
      {"exfat_5gib", "exFAT", Large, 5ull << 30, false},
      {"unknown_5gib", "", Large, 5ull << 30, false},
      {"real_c_5gib", NULL, Large, 5ull << 30, false},
  };
  for (const Row &row : rows) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    Split split = MakeSplit(c.Dir + "\\src", "big.iso.1.exe", row.Kind, "big.iso", {3000}, LongNames("big.iso"),
                            (long long)row.Total);
    MakeDirs(c.Dir + "\\out");
    ULARGE_INTEGER free;
    GetDiskFreeSpaceExA(c.Dir.c_str(), &free, NULL, NULL);
    if (!row.Refused && free.QuadPart < row.Total) {
      printf("SKIP %s: C: has less free space than the file\n", row.Name);
      continue;
    }
    PlayedFileSystem = row.FileSystem ? row.FileSystem : "";
    JoinQuestions.FileSystemOf = row.FileSystem ? PlayFileSystem : real;
    if (row.Refused) {
      JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDOK), Browse("")});
      CHECK_EQ(c.Code, 3);
      CHECK_EQ(AskedSummary(), "B M24 B");
      CheckFolderRefused(__LINE__, STR_FAT_WARNING, c.Dir + "\\out");
    } else {
      JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDOK)});
      CHECK_EQ(c.Code, 1);
      CHECK_EQ(AskedSummary(), "B M20");
    }
    CheckNothingCreated(c);
  }
  JoinQuestions.FileSystemOf = real;
}

// An existing target: replace it, or choose another name, or cancel.
static void TargetExists() {
  struct Row {
    const char *Name;
    int Reply;
    const char *SaveAs;  // null: no save-as; "": cancelled
    int Code;
    const char *Result;  // folder-relative name of the rebuilt file, or null
  };
  for (Row row : {Row{"target_exists_replace", IDYES, NULL, 1, "out\\a.txt"},
                  Row{"target_exists_save_as_cancelled", IDNO, "", 4, NULL},
                  Row{"target_exists_save_as_other", IDNO, "out\\b.txt", 1, "out\\b.txt"},
                  Row{"target_exists_save_as_existing", IDNO, "out\\c.txt", 1, "out\\c.txt"}}) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {1000, 1000}, LongNames("a.txt"));
    MakeDirs(c.Dir + "\\out");
    std::string target = c.Dir + "\\out\\a.txt";
    WriteAll(target, Bytes(5, 'o'));
    WriteAll(c.Dir + "\\out\\c.txt", Bytes(7, 'c'));
    std::deque<Answer> script = {Browse(c.Dir + "\\out"), Reply(row.Reply)};
    if (row.SaveAs) script.push_back(SaveAsReply(*row.SaveAs ? c.Dir + "\\" + row.SaveAs : ""));
    JoinCase(c, split.Self, script);
    CHECK_EQ(c.Code, row.Code);
    CHECK_EQ(AskedSummary(), row.SaveAs ? "B M15 S" : "B M15");
    CheckMessage(__LINE__, STR_TARGET_EXISTS, MB_YESNO | MB_ICONWARNING, &target);
    if (const Question *s = FindAsked(SaveAs)) {
      CHECK_EQ(s->Path, target);
      CHECK_EQ(s->Text, LoadText(STR_JOINING_TITLE));
      CHECK_EQ(s->Flags, 0x88806);
      CHECK_EQ(s->StructSize, OPENFILENAME_SIZE_VERSION_400A);
      CHECK_EQ(Lower(s->Directory), Lower(c.Dir + "\\src"));  // the pieces' folder
    }
    if (row.Result) {
      CheckFiles(c, c.Dir + "\\" + row.Result, &split.Data);
    } else {
      CheckNothingCreated(c);
    }
  }
}

// A pipe server standing in for a device that no name check knows: it
// records whether a client opened it.
struct PipeDevice {
  HANDLE Server;
  std::string Path;
  explicit PipeDevice(const std::string &name) : Path("\\\\.\\pipe\\" + name) {
    Server = CreateNamedPipeA(Path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                              1, 4096, 4096, 0, NULL);
    CHECK(Server != INVALID_HANDLE_VALUE);
  }
  ~PipeDevice() { CloseHandle(Server); }
  bool Opened() {
    OVERLAPPED o = {};
    o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    BOOL connected = ConnectNamedPipe(Server, &o);
    DWORD error = GetLastError();
    CancelIo(Server);
    CloseHandle(o.hEvent);
    // A client that came and went leaves the pipe "no longer connected".
    return !connected && (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA);
  }
};

// The target cannot be created: Retry tries again, Cancel ends with 5. A
// name that can never be created (a device, a refused character, nothing)
// takes Retry to the save-as dialog instead, where another name is chosen.
static void TargetNotCreated() {
  struct Row {
    const char *Case;
    const char *Name;
  };
  for (Row row : {Row{"target_invalid_name", "a<b>.txt"}, Row{"target_device_nul", "nul.txt"},
                  Row{"target_device_aux", "AUX"}, Row{"target_device_port", "Com1.doc"},
                  Row{"target_device_console", "CONOUT$"}, Row{"target_empty_name", ""}}) {
    CaseName = row.Case;
    Case c = NewCase(CaseName);
    // One piece: "nul.txt.2.vrk" would itself name the device.
    Split split = MakeSplit(c.Dir + "\\src", "a.1.exe", Counted, row.Name, {100}, LongNames(row.Name));
    MakeDirs(c.Dir + "\\out");
    std::string target = c.Dir + "\\out\\" + row.Name;
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDRETRY), SaveAsReply(c.Dir + "\\out\\saved.bin")});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B M7 S");
    CheckMessage(__LINE__, STR_TARGET_OPEN_FAILED, MB_RETRYCANCEL | MB_ICONERROR, &target);
    if (const Question *save = FindAsked(SaveAs)) {
      CHECK_EQ(save->Path, target);
      CHECK_EQ(Lower(save->Directory), Lower(c.Dir + "\\src"));
    }
    CheckFiles(c, c.Dir + "\\out\\saved.bin", &split.Data);
  }

  CaseName = "target_invalid_name_cancel";
  {
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "a.1.exe", Counted, "nul.txt", {100}, LongNames("nul.txt"));
    MakeDirs(c.Dir + "\\out");
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDCANCEL)});
    CHECK_EQ(c.Code, 5);
    CHECK_EQ(AskedSummary(), "B M7");
    CheckNothingCreated(c);
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDRETRY), SaveAsReply("")});
    CHECK_EQ(c.Code, 4);
    CHECK_EQ(AskedSummary(), "B M7 S");
    CheckNothingCreated(c);
  }

  // A save-as answer that opens a device is closed, never written, and asked again.
  CaseName = "target_save_as_device";
  {
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {100, 50}, LongNames("a.txt"));
    MakeDirs(c.Dir + "\\out");
    WriteAll(c.Dir + "\\out\\a.txt", Bytes(5, 'o'));
    PipeDevice pipe("mendrel-target-" + std::to_string(GetCurrentProcessId()));
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDNO), SaveAsReply(pipe.Path), Reply(IDRETRY),
                             SaveAsReply(c.Dir + "\\out\\x|y"), Reply(IDRETRY), SaveAsReply(c.Dir + "\\out\\b.txt")});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B M15 S M7 S M7 S");
    CHECK(pipe.Opened());  // it was opened, and found to be no disk file
    CheckFiles(c, c.Dir + "\\out\\b.txt", &split.Data);
  }

  // Yes to the replace question, and the file cannot be replaced (a
  // read-only file system): message 7, and the file stays as it was.
  if (ReadOnlyDrive.empty()) {
    Fail(__LINE__, "no read-only drive for target_replace_fails");
  } else {
    CaseName = "target_replace_fails";
    Case c = NewCase(CaseName);
    c.Roots.push_back(ReadOnlyDrive);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {100, 50}, LongNames("a.txt"));
    std::string target = ReadOnlyDrive + "\\a.txt";
    JoinCase(c, split.Self, {Browse(ReadOnlyDrive + "\\"), Reply(IDYES), Reply(IDCANCEL)});
    CHECK_EQ(c.Code, 5);
    CHECK_EQ(AskedSummary(), "B M15 M7");
    CheckMessage(__LINE__, STR_TARGET_OPEN_FAILED, MB_RETRYCANCEL | MB_ICONERROR, &target);
    CheckNothingCreated(c);
  }

  // A target path over 259 characters is never tried.
  CaseName = "target_path_too_long";
  {
    Case c = NewCase(CaseName);
    std::string name(200, 'n');
    Split split = MakeSplit(c.Dir + "\\src", "a.1.exe", Counted, name, {100}, LongNames(name));
    std::string out = c.Dir + "\\" + std::string(60, 'o');
    MakeDirs(out);
    std::string target = out + "\\" + name;
    JoinCase(c, split.Self, {Browse(out), Reply(IDCANCEL)});
    CHECK_EQ(c.Code, 5);
    CHECK_EQ(AskedSummary(), "B M7");
    CheckMessage(__LINE__, STR_TARGET_OPEN_FAILED, MB_RETRYCANCEL | MB_ICONERROR, &target);
    CheckNothingCreated(c);
    // Retry offers the save-as dialog with the name alone, which fits its buffer.
    JoinCase(c, split.Self, {Browse(out), Reply(IDRETRY), SaveAsReply(out + "\\short.bin")});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B M7 S");
    if (const Question *save = FindAsked(SaveAs)) CHECK_EQ(save->Path, name);
    CheckFiles(c, out + "\\short.bin", &split.Data);
  }

  // The folder vanished after the choice; Retry once it is back succeeds.
  CaseName = "target_retry_succeeds";
  {
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {100, 100}, LongNames("a.txt"));
    std::string out = c.Dir + "\\out";
    MakeDirs(out);
    Answer browse = Browse(out);
    browse.After = [out]() { RemoveDirectoryA(out.c_str()); };
    Answer retry = Reply(IDRETRY);
    retry.Before = [out](HWND) { MakeDirs(out); };
    JoinCase(c, split.Self, {browse, retry});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B M7");
    CheckFiles(c, out + "\\a.txt", &split.Data);
  }
}

// A later piece that is missing, not this piece, or cut short inside its
// header is asked for through the prompt; what the header rules decide is
// the engine's tests' affair.
static void PieceHeaderFields() {
  struct Row {
    const char *Name;
    std::function<void(Bytes &)> Mutate;  // on piece 2's header bytes (Counted, name "report.doc")
    bool Accepted;
  };
  const size_t L = 10;  // "report.doc"
  std::vector<Row> rows = {
      {"piece_missing", NULL, false},
      {"piece_number_high", [](Bytes &h) { h[4] = 3; }, false},
      {"piece_name_length_ignored", [](Bytes &h) { h[5] = 200; }, true},
      {"piece_cut_in_header", [L](Bytes &h) { h.resize(6 + L + 3); }, false},
  };
  for (auto &row : rows) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    Split split = MakeSplit(c.Dir + "\\src", "report.doc.1.exe", Counted, "report.doc", {2000, 1500, 300}, LongNames("report.doc"));
    std::string piece2 = split.Pieces[1];
    if (row.Mutate) {
      Bytes file = ReadAll(piece2);
      Bytes header(file.begin(), file.begin() + L + 12), data(file.begin() + L + 12, file.end());
      row.Mutate(header);
      WriteAll(piece2, header.size() < L + 12 ? header : Concat(header, data));  // cut short: no data behind
    } else {
      DeleteFileA(piece2.c_str());
    }
    MakeDirs(c.Dir + "\\out");
    std::string target = c.Dir + "\\out\\report.doc";
    if (row.Accepted) {
      JoinCase(c, split.Self, {Browse(c.Dir + "\\out")});
      CHECK_EQ(c.Code, 1);
      CHECK_EQ(AskedSummary(), "B");
      CheckFiles(c, target, &split.Data);
      continue;
    }
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(IDCANCEL)});
    CHECK_EQ(c.Code, 6);
    CHECK_EQ(AskedSummary(), "B P2");
    if (const Question *p = FindAsked(Prompt)) {
      CHECK_EQ(p->Path, piece2);
      CHECK_EQ(p->Status1, Format(STR_JOINING_PIECE, "report.doc.1.exe"));
      CHECK_EQ(p->Position, 2);
    }
    CheckNothingCreated(c);
  }
}

// The prompt: OK with another path takes the piece from there; the next
// piece is looked for in the pieces' folder again; a path that fails again
// brings the prompt back with that path.
static void PromptAnswers() {
  CaseName = "prompt_edited_path";
  {
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "report.doc.1.exe", Counted, "report.doc", {2000, 1500, 300}, LongNames("report.doc"));
    MakeDirs(c.Dir + "\\elsewhere");
    std::string moved = c.Dir + "\\elsewhere\\renamed.bin";
    MoveFileA(split.Pieces[1].c_str(), moved.c_str());
    std::string wrong = c.Dir + "\\elsewhere\\nothing.bin";
    MakeDirs(c.Dir + "\\out");
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(IDOK, wrong), PromptReply(IDOK, moved)});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B P2 P2");
    if (Asked.size() == 3) {
      CHECK_EQ(Asked[1].Path, split.Pieces[1]);
      CHECK_EQ(Asked[2].Path, wrong);
    }
    CheckFiles(c, c.Dir + "\\out\\report.doc", &split.Data);
  }

  // A path given without any backslash is shown whole.
  CaseName = "prompt_relative_path";
  {
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "report.doc.1.exe", SizeBounded, "report.doc", {2000, 1500}, LongNames("report.doc"), 4000);
    MakeDirs(c.Dir + "\\out");
    // The worker's current directory is the chosen folder: the relative name opens there.
    MoveFileA(split.Pieces[1].c_str(), (c.Dir + "\\out\\p2.bin").c_str());
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(IDOK, "p2.bin"), PromptReply(IDCANCEL)});
    CHECK_EQ(c.Code, 6);
    CHECK_EQ(AskedSummary(), "B P2 P3");
    if (Asked.size() == 3) CHECK_EQ(Asked[2].Status1, Format(STR_JOINING_PIECE, "p2.bin"));
    CheckNothingCreated(c);
  }

  // A prompt that cannot open ends the join; the partial target goes too.
  CaseName = "prompt_fails_to_open";
  {
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {2000, 1500}, LongNames("a.txt"));
    DeleteFileA(split.Pieces[1].c_str());
    MakeDirs(c.Dir + "\\out");
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(-1)});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B P2");
    CheckNothingCreated(c);
  }

  // A formed piece path over 259 characters is not tried: the prompt asks.
  CaseName = "piece_path_too_long";
  {
    Case c = NewCase(CaseName);
    std::string name(150, 'n');
    std::string src = c.Dir + "\\" + std::string(90, 's');
    Split split = MakeSplit(src, "s.1.exe", Counted, name, {100, 100}, [](int n) { return "p" + std::to_string(n); });
    MakeDirs(c.Dir + "\\out");
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), PromptReply(IDOK, split.Pieces[1])});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B P2");
    if (const Question *p = FindAsked(Prompt)) CHECK_EQ(p->Path, "");
    CheckFiles(c, c.Dir + "\\out\\" + name, &split.Data);
  }
}

// A source that fails to read: a pipe that delivers a header and two blocks,
// then breaks (a plain file cannot be made to fail a read under Wine).
struct PipeSource {
  HANDLE Pipe;
  Bytes Content;
};

static DWORD WINAPI ServePipe(LPVOID param) {
  PipeSource *source = (PipeSource *)param;
  if (ConnectNamedPipe(source->Pipe, NULL) || GetLastError() == ERROR_PIPE_CONNECTED) {
    DWORD put = 0;
    WriteFile(source->Pipe, &source->Content[0], (DWORD)source->Content.size(), &put, NULL);
    FlushFileBuffers(source->Pipe);  // returns once the reader has taken everything
  }
  CloseHandle(source->Pipe);
  return 0;
}

static HANDLE StartPipe(const std::string &name, PipeSource *source) {
  source->Pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, NULL);
  CHECK(source->Pipe != INVALID_HANDLE_VALUE);
  return CreateThread(NULL, 0, ServePipe, source, 0, NULL);
}

// Read errors in piece 1 (named by its display name) and in a later piece
// given through the prompt (named by its full path).
static void ReadErrors() {
  for (int piece = 0; piece < 2; ++piece) {
    CaseName = piece == 0 ? "read_error_piece1" : "read_error_piece2";
    Case c = NewCase(CaseName);
    Split split = MakeSplit(c.Dir + "\\src", "report.doc.1.exe", Counted, "report.doc", {2048, 2048}, LongNames("report.doc"));
    DeleteFileA(split.Pieces[1].c_str());
    MakeDirs(c.Dir + "\\out");
    std::string pipe = "\\\\.\\pipe\\" + CaseName + ".1.exe";
    PipeSource source;
    source.Content = Concat(HeaderBytes(split.Header, (uint8_t)(piece + 1)), Bytes(2048, 'p'));
    HANDLE server = StartPipe(pipe, &source);
    std::deque<Answer> script = {Browse(c.Dir + "\\out")};
    if (piece == 1) script.push_back(PromptReply(IDOK, pipe));
    script.push_back(Reply(IDOK));
    JoinCase(c, piece == 0 ? pipe : split.Self, script);
    if (WaitForSingleObject(server, 5000) != WAIT_OBJECT_0) Fail(__LINE__, "pipe not served");
    CloseHandle(server);
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), piece == 0 ? "B M8" : "B P2 M8");
    std::string shown = piece == 0 ? PieceFileName(pipe.c_str()) : pipe;
    CheckMessage(__LINE__, STR_READ_FAILED, MB_ICONERROR, &shown);
    if (const Question *m = FindAsked(Message, STR_READ_FAILED)) {
      CHECK_EQ(m->Status1, Format(STR_JOINING_PIECE, PieceFileName(pipe.c_str())));
      CHECK_EQ(m->Position, 2 + 2 * piece);
    }
    CheckNothingCreated(c);
  }
}

// A full disk: message 9 with the target's path, and the target deleted.
static void WriteError() {
  if (SpareDrive.empty()) {
    printf("SKIP write_error_full_disk: no spare drive\n");
    return;
  }
  CaseName = "write_error_full_disk";
  Case c = NewCase(CaseName);
  c.Roots.push_back(SpareDrive);
  // The header claims little, so the free-space test passes; the data does not fit.
  Split split = MakeSplit(c.Dir + "\\src", "w.bin.1.exe", Counted, "w.bin", {200000, 500000}, LongNames("w.bin"), 1000);
  std::string target = SpareDrive + "\\w.bin";
  JoinCase(c, split.Self, {Browse(SpareDrive + "\\"), Reply(IDOK)});
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "B M9");
  CheckMessage(__LINE__, STR_WRITE_FAILED, MB_ICONERROR, &target);
  CheckNothingCreated(c);
}

// The sizes that do not add up: a counted set's, named by the target; a
// sized set's, named by the piece that passes the total. Nothing is left.
static void WrongSize() {
  struct Row {
    const char *Name;
    HeaderKind Kind;
    int Named;  // 0: the target; else the piece of that number
  };
  for (Row row : {Row{"wrong_size_counted", Counted, 0}, Row{"sized_total_passed", SizeBounded, 2}}) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", row.Kind, "a.txt", {1500, 1500, 1500}, LongNames("a.txt"), 2000);
    MakeDirs(c.Dir + "\\out");
    std::string named = row.Named ? split.Pieces[row.Named - 1] : c.Dir + "\\out\\a.txt";
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), Reply(IDOK)});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B M20");
    CheckMessage(__LINE__, STR_WRONG_SIZE, MB_ICONERROR, &named);
    CheckNothingCreated(c);
  }
}

static HWND FindJoiningDialog(DWORD thread) {
  struct Finder {
    static BOOL CALLBACK Visit(HWND window, LPARAM found) {
      if (GetDlgItem(window, IDC_JOINING_PROGRESS)) {
        *(HWND *)found = window;
        return FALSE;
      }
      return TRUE;
    }
  };
  HWND found = NULL;
  EnumThreadWindows(thread, Finder::Visit, (LPARAM)&found);
  return found;
}

// The dialog's Cancel in its four forms only raises the flag: the dialog stays
// until the worker ends it after the next block, with the target deleted.
static void CancelInputs() {
  struct Row {
    const char *Name;
    std::function<void(HWND)> Press;
  };
  std::vector<Row> rows = {
      {"cancel_button", [](HWND d) { PostMessageA(GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0); }},
      {"cancel_close_box", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"cancel_escape", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"cancel_enter", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_RETURN, 0); }},
      {"cancel_twice", [](HWND d) {
         PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
         PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
       }},
  };
  for (auto &row : rows) {
    CaseName = row.Name;
    Case c = NewCase(row.Name);
    Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {3000, 3000}, LongNames("a.txt"));
    MakeDirs(c.Dir + "\\out");
    // Piece 2 is given through the prompt; Cancel is pressed while the prompt is up.
    std::string moved = c.Dir + "\\p2.bin";
    MoveFileA(split.Pieces[1].c_str(), moved.c_str());
    bool stayed = false;
    Answer prompt = PromptReply(IDOK, moved);
    prompt.Before = [&](HWND dialog) {
      row.Press(dialog);
      for (int i = 0; i < 200; ++i) {
        EnterCriticalSection(&AbortLock);
        bool raised = AbortRequested != 0;
        LeaveCriticalSection(&AbortLock);
        if (raised) break;
        Sleep(10);
      }
      Sleep(50);
      stayed = IsWindow(dialog) && IsWindowVisible(dialog);
    };
    JoinCase(c, split.Self, {Browse(c.Dir + "\\out"), prompt});
    CHECK(AbortRequested == 1);
    CHECK(stayed);
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B P2");
    CheckNothingCreated(c);
  }
}

// IDCANCEL with a notification code other than 0 is no Cancel.
static void CancelNotificationIgnored() {
  CaseName = "cancel_notification_ignored";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {3000, 3000}, LongNames("a.txt"));
  MakeDirs(c.Dir + "\\out");
  Answer browse = Browse(c.Dir + "\\out");
  browse.Before = [](HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_SETFOCUS), (LPARAM)GetDlgItem(dialog, IDCANCEL));
  };
  JoinCase(c, split.Self, {browse});
  CHECK(AbortRequested == 0);
  CHECK_EQ(c.Code, 1);
  CheckFiles(c, c.Dir + "\\out\\a.txt", &split.Data);
}

struct Watch {
  DWORD MainThread;
  int Clicked;
};

// Clicks the joining dialog's Cancel once the progress bar has passed 100 blocks.
static DWORD WINAPI WatchAndCancel(LPVOID param) {
  Watch *watch = (Watch *)param;
  for (int i = 0; i < 6000; ++i) {
    HWND dialog = FindJoiningDialog(watch->MainThread);
    int position = dialog ? (int)SendMessageA(GetDlgItem(dialog, IDC_JOINING_PROGRESS), PBM_GETPOS, 0, 0) : 0;
    if (position >= 100) {
      SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
      watch->Clicked = position;
      return 0;
    }
    Sleep(5);
  }
  return 0;
}

// A real click on Cancel while the copy runs: no message, target deleted.
static void CancelDuringCopy() {
  CaseName = "cancel_during_copy";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir + "\\src", "big.bin.1.exe", Counted, "big.bin", {3000000, 3000000}, LongNames("big.bin"));
  MakeDirs(c.Dir + "\\out");
  Watch watch = {GetCurrentThreadId(), -1};
  HANDLE watcher = CreateThread(NULL, 0, WatchAndCancel, &watch, 0, NULL);
  JoinCase(c, split.Self, {Browse(c.Dir + "\\out")});
  WaitForSingleObject(watcher, 10000);
  CloseHandle(watcher);
  CHECK(watch.Clicked >= 100);
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "B");
  CheckNothingCreated(c);
}

// A Cancel raised before the copy begins is seen after the first block.
static void CancelBeforeCopy() {
  CaseName = "cancel_before_copy";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir + "\\src", "a.txt.1.exe", Counted, "a.txt", {3000, 3000}, LongNames("a.txt"));
  MakeDirs(c.Dir + "\\out");
  Answer browse = Browse(c.Dir + "\\out");
  browse.Before = [](HWND dialog) { SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0); };
  JoinCase(c, split.Self, {browse});
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "B");
  CheckNothingCreated(c);
}

// The display name is the name stored on disk; roots and patterns have none.
static void DisplayNames() {
  CaseName = "display_names";
  Case c = NewCase(CaseName);
  std::string folder = c.Dir + "\\Quarterly Reports";
  MakeDirs(folder);
  std::string file = folder + "\\report.doc.1.exe";
  WriteAll(file, Bytes(1, 'x'));
  char shortPath[MAX_PATH] = "";
  GetShortPathNameA(file.c_str(), shortPath, MAX_PATH);
  char out[PathCapacity];
  CHECK(ShellDisplayName(NULL, shortPath, out) && std::string(out) == "report.doc.1.exe");
  GetShortPathNameA(folder.c_str(), shortPath, MAX_PATH);
  CHECK(ShellDisplayName(NULL, shortPath, out) && std::string(out) == "Quarterly Reports");
  CHECK(!ShellDisplayName(NULL, "C:", out));
  CHECK(!ShellDisplayName(NULL, "C:\\", out));
  CHECK(!ShellDisplayName(NULL, "\\\\server\\share", out));
  CHECK(!ShellDisplayName(NULL, (folder + "\\*.exe").c_str(), out));
  CHECK(!ShellDisplayName(NULL, (folder + "\\absent.exe").c_str(), out));
}

// The self path in 8.3 form: the pieces are found under the long names.
static void ShortSelfPath() {
  CaseName = "self_path_short_form";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir + "\\Quarterly Reports", "report.doc.1.exe", Counted, "report.doc", {1000, 1000, 1000}, LongNames("report.doc"));
  char shortPath[MAX_PATH] = "";
  GetShortPathNameA(split.Self.c_str(), shortPath, MAX_PATH);
  CHECK(std::string(shortPath).find('~') != std::string::npos);
  MakeDirs(c.Dir + "\\out");
  JoinCase(c, shortPath, {Browse(c.Dir + "\\out")});
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "B");
  CheckFiles(c, c.Dir + "\\out\\report.doc", &split.Data);
}

// Code page 932: names whose second byte is a backslash (katakana "so",
// 0x83 0x5C) in the stored name, the pieces' folder and the chosen folder.
static void DoubleByteNames() {
  CaseName = "double_byte_names";
  if (GetACP() != 932) {
    Fail(__LINE__, "needs the Japanese ANSI code page 932 (run under LANG=ja_JP.UTF-8), got " + std::to_string(GetACP()));
    return;
  }
  const std::string so = "\x83\x5C";
  for (HeaderKind kind : {Counted, SizeBounded}) {
    Case c = NewCase(CaseName + (kind == Counted ? "_counted" : "_sized"));
    std::string name = so + ".txt";
    Split split = MakeSplit(c.Dir + "\\" + so, name + ".1.exe", kind, name, {1500, 2048, 700}, LongNames(name));
    std::string out = c.Dir + "\\out" + so;
    MakeDirs(out);
    JoinCase(c, split.Self, {Browse(out)});
    CHECK_EQ(c.Code, 1);
    CHECK_EQ(AskedSummary(), "B");
    CheckFiles(c, out + "\\" + name, &split.Data);
  }
}

static HANDLE NoThread(LPTHREAD_START_ROUTINE, void *) {
  return NULL;
}

// Without a worker the dialog ends at once, and nothing is asked or created.
static void ThreadStartFails() {
  CaseName = "thread_start_fails";
  Case c = NewCase(CaseName);
  Split split = MakeSplit(c.Dir, "a.txt.1.exe", Counted, "a.txt", {100, 100}, LongNames("a.txt"));
  HANDLE (*saved)(LPTHREAD_START_ROUTINE, void *) = StartWorkerThread;
  StartWorkerThread = NoThread;
  JoinCase(c, split.Self, {});
  StartWorkerThread = saved;
  CHECK_EQ(c.Code, 1);
  CHECK_EQ(AskedSummary(), "");
  CheckNothingCreated(c);
}

int main(int argc, char **argv) {
  std::string only, joinPath;
  LanguageBase = LANGUAGE_ENGLISH;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--spare-drive") && i + 1 < argc)
      SpareDrive = argv[++i];
    else if (!strcmp(argv[i], "--readonly-drive") && i + 1 < argc)
      ReadOnlyDrive = argv[++i];
    else if (!strcmp(argv[i], "--join") && i + 1 < argc)
      joinPath = argv[++i];
    else if (!strcmp(argv[i], "--language") && i + 1 < argc)
      LanguageBase = (UINT)atoi(argv[++i]);
    else
      only = argv[i];
  }
  Instance = GetModuleHandleA(NULL);
  GetModuleFileNameA(NULL, ModulePath, MAX_PATH);
  JoinQuestions.PromptForPiece = OpenPieceMissingPrompt;
  if (!joinPath.empty()) {
    // One join with the real dialogs, for a driver outside; the exit code is the end code.
    char directory[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, directory);
    printf("current directory %s\n", directory);
    fflush(stdout);
    INT_PTR code = RunJoiningDialog(joinPath.c_str());
    printf("end code %d\n", (int)code);
    return (int)code;
  }
  JoinQuestions.MessageBox = ScriptedMessageBox;
  JoinQuestions.BrowseForFolder = ScriptedBrowseForFolder;
  JoinQuestions.GetSaveFileName = ScriptedGetSaveFileName;
  JoinQuestions.PromptForPiece = ScriptedPromptForPiece;
  CoInitialize(NULL);
  RemoveTree(Root);
  MakeDirs(Root);
  if (OwnImageSize() == 0) printf("note: this program carries no ExecSize; the self files hold no image\n");

  struct Entry {
    const char *Name;
    CaseFn Run;
  } cases[] = {
      {"success", SuccessfulJoins}, {"status", StatusAndProgress}, {"self", SelfFileErrors},
      {"browser", BrowserCancelled}, {"chosen", ChosenFolder}, {"free", FreeSpace},
      {"large", LargeKind}, {"fat", FatVolume},
      {"exists", TargetExists}, {"create", TargetNotCreated},
      {"header", PieceHeaderFields}, {"prompt", PromptAnswers}, {"read", ReadErrors},
      {"write", WriteError}, {"size", WrongSize}, {"cancel", CancelInputs}, {"notify", CancelNotificationIgnored},
      {"copycancel", CancelDuringCopy}, {"earlycancel", CancelBeforeCopy}, {"names", DisplayNames},
      {"shortpath", ShortSelfPath}, {"thread", ThreadStartFails}, {"dbcs", DoubleByteNames},
  };
  for (auto &entry : cases) {
    // The double-byte case needs its own locale: it runs only when named.
    if (only.empty() ? entry.Run == DoubleByteNames : only != entry.Name) continue;
    int before = Failures;
    DWORD start = GetTickCount();
    entry.Run();
    printf("%s %s (%lu ms)\n", Failures == before ? "PASS" : "FAIL", entry.Name, (unsigned long)(GetTickCount() - start));
    fflush(stdout);
  }
  SetCurrentDirectoryA("C:\\");
  if (!Failures) RemoveTree(Root);
  printf("%d failure(s)\n", Failures);
  return Failures ? 1 : 0;
}
