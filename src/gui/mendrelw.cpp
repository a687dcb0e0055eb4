// mendrelw.exe: the window that splits a file into a self-joining set, for
// senders on Windows. A front end of the tool's split (split_core.h): the
// rules, the checks and the output that leaves nothing behind are the
// tool's; this file gathers the request, runs the split on a worker thread
// with a progress bar and Cancel, and says the outcome in the window's
// language.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "mendrelw_ids.h"
#include "shell.h"
#include "split_core.h"

namespace {

HINSTANCE Instance;
// Added to each string and dialog offset, so wWinMain sets it through SelectLanguage before the
// dialog is created.
UINT LanguageBase = W_ENGLISH;
// Empty unless the command line names a stub; GatherRequest then takes the embedded one.
std::wstring StubPath;  // --stub

// The same rule as the stub: the splitter's "Language" setting (0 French,
// 100 English, 200 German), else the user's locale. A setting naming no
// language of ours falls back to the locale.
void SelectLanguage() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Tavrel Software\\Quendle", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof value;
    LONG result = RegQueryValueExW(key, L"Language", NULL, NULL, (BYTE *)&value, &size);
    RegCloseKey(key);
    // value starts at 0, which also means French, so result must be tested to tell a missing
    // setting from a French one.
    if (result == ERROR_SUCCESS && (value == 0 || value == 100 || value == 200)) {
      LanguageBase = value == 0 ? W_FRENCH : value == 100 ? W_ENGLISH : W_GERMAN;
      return;
    }
  }
  switch (PRIMARYLANGID(LANGIDFROMLCID(GetUserDefaultLCID()))) {
    case LANG_FRENCH: LanguageBase = W_FRENCH; break;
    case LANG_GERMAN: LanguageBase = W_GERMAN; break;
    default: LanguageBase = W_ENGLISH; break;
  }
}

std::wstring Text(UINT offset) {
  const wchar_t *text = NULL;
  // With a buffer length of 0, LoadStringW stores a pointer to the resource's own text and returns
  // its length. That text need not end in a null, so the string is built from n. A missing string
  // comes back empty.
  int n = LoadStringW(Instance, LanguageBase + offset, (LPWSTR)&text, 0);
  return n > 0 && text ? std::wstring(text, (size_t)n) : std::wstring();
}

// The resource's text with each %s, %u or %d replaced by the next argument, in order.
std::wstring Fill(UINT offset, std::initializer_list<std::wstring> args) {
  std::wstring format = Text(offset), out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); i++) {
    wchar_t c = format[i];
    if (c == L'%' && i + 1 < format.size() &&
        (format[i + 1] == L's' || format[i + 1] == L'u' || format[i + 1] == L'd')) {
      // A marker with no argument left is dropped, and surplus arguments are ignored. Inserted
      // text is not scanned again, so a file name holding %s stays as it is.
      if (next != args.end()) out += *next++;
      i++;
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring Wide(const std::string &utf8) { return Widen(utf8); }
std::string Utf8(const std::wstring &wide) { return Narrow(wide); }
std::wstring Number(uint64_t n) { return std::to_wstring(n); }

// 1457664 -> "1,457,664" with the language's separator.
std::wstring Grouped(uint64_t n) {
  std::wstring digits = std::to_wstring(n), separator = Text(WS_THOUSANDS), out;
  for (size_t i = 0; i < digits.size(); i++) {
    // Looks at the digits still to come: in 1457664 the separator goes in at i = 1 (6 left) and i
    // = 4 (3 left). The test of i keeps 123456 from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::wstring ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  int n = GetWindowTextLengthW(item);
  // One place more than the length, for the null that GetWindowTextW writes; the resize below cuts
  // the string to the characters really copied.
  std::wstring text((size_t)n + 1, L'\0');
  n = GetWindowTextW(item, &text[0], n + 1);
  text.resize((size_t)(n > 0 ? n : 0));
  return text;
}

std::wstring BaseNameOf(const std::wstring &path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring &path) {
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L"";
  // Without its separator, "C:" would mean the current folder of that drive, not its root.
  if (slash == 2 && path[1] == L':') return path.substr(0, 3);  // C:\ keeps its separator
  return path.substr(0, slash);
}

// Every preset of the tool's --size, with the label of its kind of medium.
struct PresetLabel {
  const char *Name;
  UINT Offset;
};
// PresetText matches these by name, so their order need not follow that of SplitPresets. A preset
// missing here is shown under its own name.
const PresetLabel PresetLabels[] = {{"1.2M", WS_PRESET_FIRST + 0}, {"1.44M", WS_PRESET_FIRST + 1},
                                    {"2.88M", WS_PRESET_FIRST + 2}, {"mail", WS_PRESET_FIRST + 3},
                                    {"cd", WS_PRESET_FIRST + 4},    {"dvd", WS_PRESET_FIRST + 5},
                                    {"fat32", WS_PRESET_FIRST + 6}};

std::wstring PresetText(const SizePreset &preset) {
  std::wstring label = Wide(preset.Name);
  for (const PresetLabel &known : PresetLabels)
    if (!lstrcmpiA(known.Name, preset.Name)) label = Text(known.Offset);
  return Fill(WS_PRESET_FORMAT, {label, Grouped(preset.Bytes)});
}

// The code pages offered for the stored name: the Windows ANSI code pages,
// and this system's own whatever it is.
const unsigned OfferedCodePages[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950};

// "1252  (ANSI - Latin I)" as Windows names it; the number put in front
// where the system's name lacks it.
std::wstring CodePageText(unsigned codePage) {
  std::wstring number = std::to_wstring(codePage);
  CPINFOEXW info;
  if (!GetCPInfoExW(codePage, 0, &info) || !info.CodePageName[0]) return number;
  std::wstring name = info.CodePageName;
  // A system name that already begins with the number is kept, so the number does not appear
  // twice.
  return name.compare(0, number.size(), number) == 0 ? name : number + L"  (" + name + L")";
}

// A problem of the split in the window's language.
std::wstring ProblemText(const SplitProblem &p) {
  std::wstring path = Wide(p.Path), name = Wide(p.Name);
  switch (p.Kind) {
    case SplitNoProblem: return L"";
    case SplitNameNotUtf8: return Text(WS_NAME_NOT_TEXT);
    case SplitNameCharacter: {
      std::wstring character = Wide(p.Character), point = Wide(CodePointText(p.Character));
      // With no Holders there is no code page to suggest, so the text gives just the character and
      // its code point; otherwise it adds the chosen code page and the holders.
      if (p.Holders.empty()) return Fill(WS_NAME_NO_CODE_PAGE, {character, point});
      return Fill(WS_NAME_CHARACTER, {character, point, Number(p.CodePage), Wide(p.Holders)});
    }
    case SplitNameLong: return Fill(WS_NAME_LONG, {Number(p.Number), Number(p.CodePage)});
    case SplitNameSeparator:
    case SplitNameForbidden: return Fill(WS_NAME_FORBIDDEN, {name});
    case SplitNameDevice: return Fill(WS_NAME_DEVICE, {name});
    case SplitNameEnding: return Fill(WS_NAME_ENDING, {name});
    case SplitNoFile:
    case SplitNotRegularFile: return Fill(WS_NOT_A_FILE, {path});
    case SplitCannotOpen: return Fill(WS_CANNOT_READ, {path, Wide(p.Detail)});
    case SplitTooSmall: return Fill(WS_TOO_SMALL, {Grouped(p.Number)});
    case SplitTooManyPieces: return Fill(WS_TOO_MANY, {Grouped(p.Number), Grouped(p.Limit)});
    case SplitTooFewBytes: return Text(WS_TOO_FEW_BYTES);
    case SplitNamesTooLong: return Fill(WS_NAMES_TOO_LONG, {Wide(p.Detail)});
    case SplitTargetExists: return Fill(WS_EXISTS, {path});
    case SplitTargetNotFile: return Fill(WS_NOT_REPLACEABLE, {path});
    case SplitTargetIsSource: return Fill(WS_IS_SOURCE, {path});
    case SplitNoRoom: return Fill(WS_NO_ROOM, {path, Grouped(p.Number), Grouped(p.Limit)});
    case SplitCannotMakeFolder:
    case SplitCannotCreate:
    case SplitWriteFailed: return Fill(WS_CANNOT_WRITE, {path, Wide(p.Detail)});
    case SplitReadFailed: return Fill(WS_READ_FAILED, {path, Wide(p.Detail)});
    case SplitShrank: return Fill(WS_SHRANK, {path});
    case SplitCancelled: return Text(WS_CANCELLED);
    case SplitRemoveFailed: return Wide(p.Text);  // the set stands; an earlier set's piece stayed
    case SplitStubUnusable:
    case SplitFileTooLarge:
    case SplitPieceNameUnreadable: break;
  }
  // Reached by the kinds that break out of the switch and by a kind it does not list; both show
  // the split's own text inside the general failure message.
  return Fill(WS_FAILED, {Wide(p.Text)});
}

// The worker posts these instead of touching controls itself, so the window's thread does the
// drawing. A pointer in lParam passes ownership to the receiver: DialogProc deletes the path of
// MsgPiece, and SplitEnded deletes the Outcome. A new handler must keep to this.
const UINT MsgPiece = WM_APP + 1;     // wParam: piece number; lParam: std::wstring* of its path
const UINT MsgProgress = WM_APP + 2;  // wParam: thousandths done
const UINT MsgDone = WM_APP + 3;      // lParam: the worker's Outcome*

// Problem matters even when Written is true: SplitEnded then adds it below the success message.
struct Outcome {
  bool Written;
  SplitProblem Problem;
};

// The window's state. One window per process.
struct State {
  HWND Dialog = NULL;
  // Entry i is the code page of line i in the combo box; SelectedCodePage relies on the two
  // staying in step.
  std::vector<unsigned> CodePages;
  // The worker holds only a bare pointer to the plan, so this must not be reset or replaced while
  // a split runs.
  SplitPlanPtr Plan;
  HANDLE Worker = NULL;
  // Set by the window's thread and polled by the worker's observer; StartSplit puts it back to 0
  // before each run.
  volatile LONG Cancel = 0;
  bool Running = false;
  // Set when the user confirms closing during a split; SplitEnded then ends the dialog.
  bool CloseWhenDone = false;
  // True while the message on show came from CheckName, which may then clear it without wiping out
  // some other message.
  bool MessageIsNameCheck = false;
  std::wstring SelfPath;  // the self-joining file of the last set written
  std::wstring Done;      // what the window said of it
  std::wstring Note;
} W;

class WindowObserver : public SplitObserver {
 public:
  void StartPiece(uint32_t number, uint64_t, const std::string &path) override {
    // A heap copy, because the message is handled later, when the caller's path may no longer
    // exist.
    PostMessageW(W.Dialog, MsgPiece, number, (LPARAM) new std::wstring(Wide(path)));
  }
  void Advance(uint64_t done, uint64_t total) override {
    // 300 of 1200 bytes gives 250. An empty total counts as finished, which also avoids a division
    // by zero.
    WPARAM permille = total ? (WPARAM)(done * 1000 / total) : 1000;
    // Posting only on a change keeps the message queue short however often Advance is called.
    // last_ starts at a value no real progress has, so the first call posts even a 0.
    if (permille != last_) PostMessageW(W.Dialog, MsgProgress, permille, 0);
    last_ = permille;
  }
  bool Cancelled() override { return W.Cancel != 0; }

 private:
  WPARAM last_ = (WPARAM)-1;
};

DWORD WINAPI SplitWorker(void *) {
  Outcome *outcome = new Outcome;
  WindowObserver observer;
  std::vector<std::string> removed;
  outcome->Written = WriteSplit(W.Plan.get(), &observer, &outcome->Problem, &removed);
  // This has to stay the last step: SplitEnded waits for the thread to end while handling the
  // message, so any later work that needed the window's thread would hang both.
  PostMessageW(W.Dialog, MsgDone, 0, (LPARAM)outcome);
  return 0;
}

void ShowMessage(const std::wstring &text, bool nameCheck = false) {
  SetDlgItemTextW(W.Dialog, IDC_MESSAGE, text.c_str());
  W.MessageIsNameCheck = nameCheck && !text.empty();
}

unsigned SelectedCodePage() {
  LRESULT i = SendDlgItemMessageW(W.Dialog, IDC_CODEPAGE, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 when nothing is selected; the system's ANSI code page then stands in.
  return i >= 0 && (size_t)i < W.CodePages.size() ? W.CodePages[(size_t)i] : GetACP();
}

// The stored name against its code page, explained before anything is written.
bool CheckName(bool show) {
  std::wstring name = ItemText(W.Dialog, IDC_NAME);
  std::wstring why;
  if (name.empty()) {
    // With no file chosen yet an empty name is not worth a message, but the result is still false.
    why = ItemText(W.Dialog, IDC_FILE).empty() ? L"" : Text(WS_NAME_EMPTY);
  } else {
    std::string stored;
    SplitProblem problem = CheckStoredName(Utf8(name), SelectedCodePage(), &stored, "the name");
    why = ProblemText(problem);
  }
  // An empty why is shown only to clear an earlier name message. Otherwise a good name would
  // erase, for instance, the report of the last split.
  if (show && (!why.empty() || W.MessageIsNameCheck)) ShowMessage(why, true);
  return why.empty() && !name.empty();
}

void SetFile(const std::wstring &path) {
  SetDlgItemTextW(W.Dialog, IDC_FILE, path.c_str());
  SetDlgItemTextW(W.Dialog, IDC_FOLDER, FolderOf(path).c_str());
  SetDlgItemTextW(W.Dialog, IDC_NAME, BaseNameOf(path).c_str());
  // These two act on the last set written, which no longer matches the file now shown in the
  // window.
  EnableWindow(GetDlgItem(W.Dialog, IDC_OPEN_FOLDER), FALSE);
  EnableWindow(GetDlgItem(W.Dialog, IDC_COPY_NOTE), FALSE);
  SendDlgItemMessageW(W.Dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
  SetDlgItemTextW(W.Dialog, IDC_CURRENT, L"");
  // Clears a message of whatever kind, which CheckName would not do. The check follows once the
  // name is in its control, because it reads it from there.
  ShowMessage(L"");
  CheckName(true);
}

void SelectSizeMode(int radio) {
  // CheckRadioButton clears each button whose id lies between the first two given, so the three
  // mode ids must stay in one run, with preset first and count last.
  CheckRadioButton(W.Dialog, IDC_BY_PRESET, IDC_BY_COUNT, radio);
  EnableWindow(GetDlgItem(W.Dialog, IDC_PRESET), radio == IDC_BY_PRESET);
  EnableWindow(GetDlgItem(W.Dialog, IDC_SIZE_TEXT), radio == IDC_BY_SIZE);
  EnableWindow(GetDlgItem(W.Dialog, IDC_COUNT), radio == IDC_BY_COUNT);
}

// IDCANCEL is left out on purpose, since that button has to work during a split.
const int InputControls[] = {IDC_FILE,  IDC_FILE_BROWSE, IDC_BY_PRESET, IDC_PRESET,        IDC_BY_SIZE,
                             IDC_SIZE_TEXT,  IDC_BY_COUNT,    IDC_COUNT,     IDC_FOLDER,        IDC_FOLDER_BROWSE,
                             IDC_NAME,  IDC_CODEPAGE,    IDC_SPLIT,     IDC_OPEN_FOLDER,   IDC_COPY_NOTE,
                             IDC_SENDTO};

void SetRunning(bool running) {
  W.Running = running;
  for (int id : InputControls) EnableWindow(GetDlgItem(W.Dialog, id), !running);
  if (!running) {
    // The loop has just enabled all the inputs, so the chosen mode is applied again to disable the
    // fields of the other two.
    int radio = IsDlgButtonChecked(W.Dialog, IDC_BY_SIZE)    ? IDC_BY_SIZE
                : IsDlgButtonChecked(W.Dialog, IDC_BY_COUNT) ? IDC_BY_COUNT
                                                             : IDC_BY_PRESET;
    SelectSizeMode(radio);
    EnableWindow(GetDlgItem(W.Dialog, IDC_OPEN_FOLDER), !W.SelfPath.empty());
    EnableWindow(GetDlgItem(W.Dialog, IDC_COPY_NOTE), !W.SelfPath.empty());
  }
  SetDlgItemTextW(W.Dialog, IDCANCEL, Text(running ? WS_CANCEL : WS_CLOSE).c_str());
  // Pressing Cancel disables the button, so it is enabled again here for its next use, as Close or
  // as Cancel.
  EnableWindow(GetDlgItem(W.Dialog, IDCANCEL), TRUE);
  DragAcceptFiles(W.Dialog, !running);
}

bool ReadStub(const std::string &path, std::vector<uint8_t> *data, std::string *why) {
  FileDescriptor fd(OpenRead(path));
  uint64_t size = 0;
  if (!fd.Valid() || !FileSize(fd.Get(), &size) || size > (64u << 20)) {
    *why = LastErrorText();
    return false;
  }
  // At most 67,108,864 bytes (64 MiB) at this point, as a larger file has been refused above.
  data->resize((size_t)size);
  return ReadUpTo(fd.Get(), data->data(), data->size()) == data->size();
}

// Reads the window into a request; says what is wrong in the window when it cannot.
bool GatherRequest(SplitRequest *request) {
  std::wstring file = ItemText(W.Dialog, IDC_FILE);
  if (file.empty()) {
    ShowMessage(Text(WS_NO_FILE));
    return false;
  }
  request->File = Utf8(file);
  std::wstring folder = ItemText(W.Dialog, IDC_FOLDER);
  // An empty folder field means the pieces go beside the source file.
  request->Folder = Utf8(folder.empty() ? FolderOf(file) : folder);
  if (!CheckName(true)) return false;
  request->HasName = true;
  request->Name = Utf8(ItemText(W.Dialog, IDC_NAME));
  request->CodePage = SelectedCodePage();
  if (IsDlgButtonChecked(W.Dialog, IDC_BY_COUNT)) {
    std::wstring count = ItemText(W.Dialog, IDC_COUNT);
    uint64_t n = 0;
    bool digits = !count.empty();
    for (wchar_t c : count) {
      // n is tested before each multiplication, so it stops growing once past the limit and a long
      // row of digits cannot wrap round to an accepted number.
      if (c < L'0' || c > L'9' || n > MaxSplitPieces()) digits = false;
      else n = n * 10 + (uint64_t)(c - L'0');
    }
    // An empty field, a 0, a sign or other character, and a number over the limit all end in the
    // same message.
    if (!digits || n < 1 || n > MaxSplitPieces()) {
      ShowMessage(Fill(WS_BAD_COUNT, {Grouped(MaxSplitPieces())}));
      return false;
    }
    request->Pieces = n;
  } else if (IsDlgButtonChecked(W.Dialog, IDC_BY_SIZE)) {
    // typed is kept as entered for the error message, while text is cleaned for ParseSize: " 1,44M
    // " becomes "1.44M".
    std::wstring typed = ItemText(W.Dialog, IDC_SIZE_TEXT);
    std::string text = Utf8(typed);
    // A decimal comma, as French and German write it.
    for (char &c : text)
      if (c == ',') c = '.';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (!ParseSize(text, &request->PieceSize)) {
      ShowMessage(Fill(WS_BAD_SIZE, {typed}));
      return false;
    }
    request->SizeText = text;
  } else {
    size_t count = 0;
    const SizePreset *presets = SplitPresets(&count);
    LRESULT i = SendDlgItemMessageW(W.Dialog, IDC_PRESET, CB_GETCURSEL, 0, 0);
    // The combo box was filled in the order of SplitPresets, so its index serves here directly. No
    // selection (-1) falls back to the first preset.
    if (i < 0 || (size_t)i >= count) i = 0;
    request->PieceSize = presets[i].Bytes;
    request->SizeText = presets[i].Name;
  }
  if (!StubPath.empty()) {
    std::string why;
    // The image is checked only after the whole file has been read; whichever step fails supplies
    // the reason.
    if (!ReadStub(Utf8(StubPath), &request->Stub, &why) || !CheckStubImage(request->Stub, &why)) {
      ShowMessage(Fill(WS_FAILED, {StubPath + L": " + Wide(why)}));
      return false;
    }
  } else {
    uint32_t size = 0;
    const uint8_t *stub = EmbeddedStub(&size);
    request->Stub.assign(stub, stub + size);
  }
  return true;
}

void StartSplit() {
  SplitRequest request;
  if (!GatherRequest(&request)) return;
  // Cleared only once the request is complete, so a mistake in a field does not lose the last
  // set's path and note.
  W.SelfPath.clear();
  W.Done.clear();
  W.Note.clear();
  SplitProblem problem;
  SplitPlanPtr plan = PlanSplit(request, &problem);
  // The first plan is made without Replace, so existing files turn up as a problem before anything
  // is overwritten. Any other problem skips the question and is reported below.
  if (!plan && problem.Kind == SplitTargetExists) {
    // Files of the set's names exist: replaced only when the user says so.
    request.Replace = true;
    // Kept apart from the first problem: if the second plan fails too, its reason is the one to
    // show, not that files exist.
    SplitProblem again;
    plan = PlanSplit(request, &again);
    if (!plan) {
      problem = again;
    } else {
      std::wstring list;
      std::vector<std::string> replaced = PlanReplaced(*plan);
      // The question covers files to be removed as well as those overwritten, since the user loses
      // both.
      for (const std::string &path : PlanRemovals(*plan)) replaced.push_back(path);
      for (size_t i = 0; i < replaced.size(); i++) {
        // The list stops after eight names: with twelve files it shows eight and then "...".
        if (i == 8) {
          list += L"...\n";
          break;
        }
        list += BaseNameOf(Wide(replaced[i])) + L"\n";
      }
      if (!list.empty()) list.pop_back();
      // No is the default button. Any answer but Yes drops the local plan, and W.Plan and the
      // controls' running state are left untouched.
      if (MessageBoxW(W.Dialog, Fill(WS_EXISTS, {list}).c_str(), Text(WS_CAPTION_TEXT).c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    }
  }
  if (!plan) {
    ShowMessage(ProblemText(problem));
    return;
  }
  ShowMessage(L"");
  SendDlgItemMessageW(W.Dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
  // The plan and the cleared Cancel must be in place before CreateThread, because the worker may
  // read both at once. The end of a very quick split is not handled too early: MsgDone waits in
  // the queue until this function has returned to the message loop.
  W.Plan = std::move(plan);
  W.Cancel = 0;
  SetRunning(true);
  W.Worker = CreateThread(NULL, 0, SplitWorker, NULL, 0, NULL);
  if (!W.Worker) {
    SetRunning(false);
    W.Plan.reset();
    ShowMessage(Fill(WS_FAILED, {SystemErrorText(GetLastError())}));
  }
}

void SplitEnded(Outcome *outcome) {
  // The worker posts MsgDone just before it returns, so the wait is short. It makes sure the
  // thread is gone before the plan it used is released below.
  WaitForSingleObject(W.Worker, INFINITE);
  CloseHandle(W.Worker);
  W.Worker = NULL;
  std::vector<std::string> paths = PlanPaths(*W.Plan);
  SetDlgItemTextW(W.Dialog, IDC_CURRENT, L"");
  if (outcome->Written) {
    // The self-joining file comes first in the plan's paths, and the others follow. For a set of
    // five, the text gets 4 as the number of other pieces and 5 as the total.
    W.SelfPath = Wide(paths[0]);
    std::wstring self = BaseNameOf(W.SelfPath), folder = FolderOf(W.SelfPath);
    // A bare file name has no folder part, so the current folder is shown to tell the user where
    // the set went.
    if (folder.empty()) {
      wchar_t current[MAX_PATH];
      if (GetCurrentDirectoryW(MAX_PATH, current)) folder = current;
    }
    size_t count = paths.size();
    std::wstring done = count == 1 ? Fill(WS_DONE_ONE, {self, folder})
                                   : Fill(WS_DONE, {self, Grouped(count - 1), Grouped(count), folder});
    W.Note = count == 1 ? Fill(WS_NOTE_ONE, {self}) : Fill(WS_NOTE, {Number(count), self});
    // A removal of an earlier set's piece that failed leaves the new set standing.
    if (outcome->Problem.Kind != SplitNoProblem) done += L"\n" + ProblemText(outcome->Problem);
    W.Done = done;
    ShowMessage(done);
    // Filled outright, so a finished split shows a full bar whatever progress was last posted.
    SendDlgItemMessageW(W.Dialog, IDC_PROGRESS, PBM_SETPOS, 1000, 0);
  } else {
    ShowMessage(ProblemText(outcome->Problem));
    SendDlgItemMessageW(W.Dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
  }
  delete outcome;
  W.Plan.reset();
  // SelfPath has to be settled by now, because SetRunning uses it to decide whether the folder and
  // note buttons come back.
  SetRunning(false);
  // A close asked for during the split happens only here, when no worker is left to use W.
  if (W.CloseWhenDone) EndDialog(W.Dialog, 0);
}

void FillPresets() {
  size_t count = 0;
  const SizePreset *presets = SplitPresets(&count);
  // The first preset stays selected if none bears the default's name.
  int selected = 0;
  for (size_t i = 0; i < count; i++) {
    SendDlgItemMessageW(W.Dialog, IDC_PRESET, CB_ADDSTRING, 0, (LPARAM)PresetText(presets[i]).c_str());
    if (!lstrcmpiA(presets[i].Name, DefaultSplitSize)) selected = (int)i;
  }
  SendDlgItemMessageW(W.Dialog, IDC_PRESET, CB_SETCURSEL, selected, 0);
}

void FillCodePages() {
  unsigned system = GetACP();
  bool listed = false;
  for (unsigned codePage : OfferedCodePages) {
    if (!IsValidCodePage(codePage)) continue;
    W.CodePages.push_back(codePage);
    listed = listed || codePage == system;
  }
  // The system's own code page goes to the front when the offered list lacks it, for example 65001
  // on a system set to UTF-8.
  if (!listed) W.CodePages.insert(W.CodePages.begin(), system);
  // The combo box is filled only after the vector is complete, as the insertion at the front would
  // otherwise shift the indices.
  for (size_t i = 0; i < W.CodePages.size(); i++) {
    SendDlgItemMessageW(W.Dialog, IDC_CODEPAGE, CB_ADDSTRING, 0, (LPARAM)CodePageText(W.CodePages[i]).c_str());
    if (W.CodePages[i] == system) SendDlgItemMessageW(W.Dialog, IDC_CODEPAGE, CB_SETCURSEL, i, 0);
  }
}

void OnSendTo() {
  bool on = IsDlgButtonChecked(W.Dialog, IDC_SENDTO) == BST_CHECKED;
  std::wstring why;
  if (!SetSendToShortcut(on, Text(WS_SENDTO_DESCRIPTION), &why)) ShowMessage(Fill(WS_SENDTO_FAILED, {why}));
  // The box is set from the shortcut's real state, not from the click, so after a failed change it
  // shows what is actually there.
  CheckDlgButton(W.Dialog, IDC_SENDTO, SendToShortcutExists() ? BST_CHECKED : BST_UNCHECKED);
}

void OnClose() {
  if (!W.Running) {
    EndDialog(W.Dialog, 0);
    return;
  }
  // A close is already agreed and waits for the worker, so the question is not asked twice.
  if (W.CloseWhenDone) return;
  // The message box runs its own message loop, so the split may end while the question is open.
  // W.Running is therefore tested again: a Yes that comes too late is dropped, and the window
  // stays open with the result.
  if (MessageBoxW(W.Dialog, Text(WS_CONFIRM_CLOSE).c_str(), Text(WS_CAPTION_TEXT).c_str(),
                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES && W.Running) {
    W.CloseWhenDone = true;
    InterlockedExchange(&W.Cancel, 1);
    EnableWindow(GetDlgItem(W.Dialog, IDCANCEL), FALSE);
  }
}

void OnCommand(int id, int code) {
  switch (id) {
    case IDC_FILE_BROWSE: {
      std::wstring path;
      if (ChooseFile(W.Dialog, Text(WS_OPEN_TITLE), Text(WS_OPEN_FILTER), &path)) SetFile(path);
      break;
    }
    case IDC_FOLDER_BROWSE: {
      std::wstring folder = ItemText(W.Dialog, IDC_FOLDER);
      if (ChooseFolder(W.Dialog, Text(WS_FOLDER_TITLE), &folder)) SetDlgItemTextW(W.Dialog, IDC_FOLDER, folder.c_str());
      break;
    }
    case IDC_FILE:
      // A path typed in: its folder and name, when none is given yet.
      if (code == EN_KILLFOCUS) {
        // Only empty fields are filled, so a folder or name the user has entered survives;
        // SetFile, by contrast, overwrites both.
        std::wstring file = ItemText(W.Dialog, IDC_FILE);
        if (!file.empty() && ItemText(W.Dialog, IDC_FOLDER).empty()) SetDlgItemTextW(W.Dialog, IDC_FOLDER, FolderOf(file).c_str());
        if (!file.empty() && ItemText(W.Dialog, IDC_NAME).empty()) SetDlgItemTextW(W.Dialog, IDC_NAME, BaseNameOf(file).c_str());
      }
      break;
    case IDC_NAME:
      if (code == EN_CHANGE) CheckName(true);
      break;
    case IDC_CODEPAGE:
      if (code == CBN_SELCHANGE) CheckName(true);
      break;
    case IDC_BY_PRESET:
    case IDC_BY_SIZE:
    case IDC_BY_COUNT:
      if (code == BN_CLICKED) SelectSizeMode(id);
      break;
    case IDC_SPLIT:
      if (!W.Running) StartSplit();
      break;
    case IDC_OPEN_FOLDER:
      if (!W.SelfPath.empty()) OpenFolderOnFile(W.Dialog, W.SelfPath);
      break;
    case IDC_COPY_NOTE:
      // The message is built afresh from W.Done, so copying twice does not pile up a second note
      // line.
      if (!W.Note.empty() && CopyToClipboard(W.Dialog, W.Note))
        ShowMessage(W.Done + L"\n" + Fill(WS_NOTE_COPIED, {W.Note}));
      break;
    case IDC_SENDTO:
      if (code == BN_CLICKED) OnSendTo();
      break;
    case IDCANCEL:
      // Cancel during a split stops it; otherwise the button closes the window.
      if (W.Running) {
        // This only asks the worker to stop. The window stays in its running state until MsgDone
        // arrives, and the disabled button shows that the request was taken.
        InterlockedExchange(&W.Cancel, 1);
        EnableWindow(GetDlgItem(W.Dialog, IDCANCEL), FALSE);
      } else {
        EndDialog(W.Dialog, 0);
      }
      break;
  }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Set before anything else, because the helpers called below reach their controls through
      // W.Dialog.
      W.Dialog = dialog;
      HICON icon = LoadIconW(Instance, MAKEINTRESOURCEW(IDI_MENDRELW));
      SendMessageW(dialog, WM_SETICON, ICON_BIG, (LPARAM)icon);
      SendMessageW(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);
      // Matches the thousandths that Advance posts and the 1000 that SplitEnded sets.
      SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
      // Both lists are filled before SetFile below, whose name check reads the selected code page.
      FillPresets();
      FillCodePages();
      SelectSizeMode(IDC_BY_PRESET);
      CheckDlgButton(dialog, IDC_SENDTO, SendToShortcutExists() ? BST_CHECKED : BST_UNCHECKED);
      DragAcceptFiles(dialog, TRUE);
      const std::wstring *file = (const std::wstring *)lParam;
      if (file && !file->empty()) SetFile(*file);
      return TRUE;
    }
    case WM_DROPFILES: {
      HDROP drop = (HDROP)wParam;
      // With no buffer this gives the path's length without its null, or 0 on failure. Index 0
      // means that only the first of several dropped files is taken.
      UINT n = DragQueryFileW(drop, 0, NULL, 0);
      std::wstring path((size_t)n + 1, L'\0');
      // A drop can already be in the queue when a split starts, so Running is tested here although
      // SetRunning also turns dropping off.
      if (!W.Running && n && DragQueryFileW(drop, 0, &path[0], n + 1)) {
        path.resize(n);
        SetFile(path);
      }
      // Called for a refused drop too, since it frees the memory Windows allocated for the drop.
      DragFinish(drop);
      return TRUE;
    }
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case MsgPiece: {
      std::wstring *path = (std::wstring *)lParam;
      SetDlgItemTextW(dialog, IDC_CURRENT, Fill(WS_WRITING, {*path}).c_str());
      delete path;
      return TRUE;
    }
    case MsgProgress:
      SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, wParam, 0);
      return TRUE;
    case MsgDone:
      SplitEnded((Outcome *)lParam);
      return TRUE;
  }
  return FALSE;
}

std::wstring FullPath(const wchar_t *path) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(path, MAX_PATH * 4, full, NULL);
  // GetFullPathNameW returns 0 on failure and the size it needs when the buffer is too small. In
  // both cases the path is used as given.
  return n && n < MAX_PATH * 4 ? std::wstring(full, n) : std::wstring(path);
}

// mendrelw.exe [--stub PATH] [FILE]: the file given on the command line
// (Explorer's "Send to", a file dropped on the program's icon), and the
// stub to put in front in place of the built-in one, as split --stub.
std::wstring ReadCommandLine() {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring file;
  // argv[0] is the program itself. The first file name counts and later ones are passed over,
  // while a repeated --stub takes the last path.
  for (int i = 1; argv && i < argc; i++) {
    if (!lstrcmpW(argv[i], L"--stub") && i + 1 < argc) StubPath = FullPath(argv[++i]);
    else if (file.empty()) file = FullPath(argv[i]);
  }
  // The argument array is a single block to be freed with LocalFree; FullPath has already copied
  // what is kept.
  if (argv) LocalFree(argv);
  return file;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  // No DLL from the folder the program runs from: a download folder
  // holds whatever else was downloaded.
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time, since a direct import would keep the program from starting on an older
  // Windows that lacks the function. The setting affects only DLLs loaded after the call, so it
  // comes before the rest of the start-up.
  SetDefaultDllDirectoriesFn setDirs =
      kernel ? (SetDefaultDllDirectoriesFn)(void (*)(void))GetProcAddress(kernel, "SetDefaultDllDirectories") : NULL;
  if (setDirs) setDirs(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
  Instance = instance;
  SelectLanguage();
  // The progress bar's window class must be registered before the dialog is created, or creating
  // it fails.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring file = ReadCommandLine();
  // The dialog is modal, so file outlives the pointer handed to WM_INITDIALOG. A result of -1
  // means the dialog could not be created, and becomes exit code 1.
  INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(LanguageBase + DLG_SPLIT), NULL, DialogProc, (LPARAM)&file);
  CoUninitialize();
  return result == -1 ? 1 : 0;
}
