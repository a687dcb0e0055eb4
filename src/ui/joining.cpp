// The joining dialog: hosts the one worker thread, which runs the whole join
// and ends the dialog. The dialog never ends itself; its Cancel only raises
// AbortRequested, which the worker reads after every block.
#include "dialogs.h"

#include <commctrl.h>
#include <objbase.h>


static HANDLE CreateWorkerThread(LPTHREAD_START_ROUTINE start, void *param) {
  DWORD id;
  return CreateThread(NULL, 0, start, param, 0, &id);
}

HANDLE (*StartWorkerThread)(LPTHREAD_START_ROUTINE start, void *param) = CreateWorkerThread;

DWORD WINAPI UnSplitThreadProc(LPVOID param) {
  UnSplitThreadParam *record = (UnSplitThreadParam *)param;
  // The folder browser and the file dialogs run on this thread, and the
  // shell's extensions inside them need an apartment here.
  HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
  UnSplitFile(record->SelfPath, record->Dialog);
  if (SUCCEEDED(com)) CoUninitialize();
  HeapFree(GetProcessHeap(), 0, record);
  return 0;
}

INT_PTR CALLBACK UnSplitDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_INITDIALOG: {
    SendDlgItemMessageA(dialog, IDC_JOINING_ANIMATION, ACM_OPENA, 0, (LPARAM)MAKEINTRESOURCEA(IDR_ANIMATION));
    UnSplitThreadParam *record = (UnSplitThreadParam *)HeapAlloc(GetProcessHeap(), 0, sizeof *record);
    InitializeCriticalSection(&AbortLock);
    bool started = false;
    if (record) {
      record->Dialog = dialog;
      CopyText(record->SelfPath, (const char *)lParam, sizeof record->SelfPath);
      HANDLE thread = StartWorkerThread(UnSplitThreadProc, record);
      if (thread) {
        CloseHandle(thread);  // nothing ever waits for the worker
        started = true;
      } else {
        HeapFree(GetProcessHeap(), 0, record);
      }
    }
    // Without a worker nothing would ever end the dialog: end it now.
    if (!started) EndDialog(dialog, 1);
    return TRUE;
  }
  case WM_COMMAND:
    if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == 0) {
      EnterCriticalSection(&AbortLock);
      AbortRequested = 1;
      LeaveCriticalSection(&AbortLock);
    }
    return TRUE;
  case WM_DESTROY:
    DeleteCriticalSection(&AbortLock);
    SendDlgItemMessageA(dialog, IDC_JOINING_ANIMATION, ACM_OPENA, 0, 0);
    return TRUE;
  }
  return FALSE;
}

typedef BOOL(WINAPI *InitCommonControlsExFn)(const INITCOMMONCONTROLSEX *);

// The template's animation and progress bar need their classes registered.
// The common controls are no KnownDLL: imported, they would be looked for
// beside the self-joining file first, before any search restriction can
// apply. So they are loaded here, by full path from the system folder, and
// stay loaded for the classes' sake.
static void RegisterCommonControls(void) {
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  static const char name[] = "\\comctl32.dll";
  if (length == 0 || length + sizeof name > MAX_PATH) return;
  CopyText(path + length, name, sizeof name);
  HMODULE controls = LoadLibraryA(path);
  if (!controls) return;
  InitCommonControlsExFn init =
      (InitCommonControlsExFn)(void (*)(void))GetProcAddress(controls, "InitCommonControlsEx");
  if (!init) return;
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS};
  init(&classes);
}

INT_PTR RunJoiningDialog(const char *path) {
  RegisterCommonControls();
  return DialogBoxParamA(Instance, LocalDialogId(DLG_JOINING), GetDesktopWindow(), UnSplitDlgBoxProc, (LPARAM)path);
}

INT_PTR ShowJoiningDialog(const char *path) {
  RunJoiningDialog(path);  // the end code is the worker's affair; nobody acts on it
  return 0;
}
