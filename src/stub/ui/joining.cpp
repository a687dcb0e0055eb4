// The joining dialog: hosts the one worker thread, which runs the whole join
// and ends the dialog. The dialog never ends itself; its Cancel only raises
// AbortRequested, which the worker reads after every block.
#include "dialogs.h"

#include <commctrl.h>
#include <objbase.h>


// The DLLs that are no KnownDLLs would otherwise be looked for beside the
// self-joining file first, wherever the search is not restricted. The
// altered search path looks for the DLL's own imports in the system folder
// too, not beside the program.
HMODULE LoadSystemLibrary(const char *name) {
  char path[MAX_PATH + 20];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return NULL;
  wsprintfA(path + length, "\\%s.dll", name);
  return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

static HANDLE CreateWorkerThread(LPTHREAD_START_ROUTINE start, void *param) {
  DWORD id;
  return CreateThread(NULL, 0, start, param, 0, &id);
}

HANDLE (*StartWorkerThread)(LPTHREAD_START_ROUTINE start, void *param) = CreateWorkerThread;

typedef HRESULT(WINAPI *CoInitializeExFn)(LPVOID, DWORD);
typedef void(WINAPI *CoUninitializeFn)(void);

DWORD WINAPI UnSplitThreadProc(LPVOID param) {
  UnSplitThreadParam *record = (UnSplitThreadParam *)param;
  // The folder browser and the file dialogs run on this thread, and the
  // shell's extensions inside them need an apartment here. COM's two calls
  // are looked up at run time, which takes less room than importing them;
  // the library stays loaded (the shell uses it too).
  HMODULE com = LoadSystemLibrary("ole32");
  CoInitializeExFn enter = com ? (CoInitializeExFn)(void (*)(void))GetProcAddress(com, "CoInitializeEx") : NULL;
  CoUninitializeFn leave = com ? (CoUninitializeFn)(void (*)(void))GetProcAddress(com, "CoUninitialize") : NULL;
  HRESULT apartment = enter ? enter(NULL, COINIT_APARTMENTTHREADED) : E_FAIL;
  UnSplitFile(record->SelfPath, record->Dialog);
  if (SUCCEEDED(apartment) && leave) leave();
  LocalFree(record);
  return 0;
}

INT_PTR CALLBACK UnSplitDlgBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_INITDIALOG: {
    SendDlgItemMessageA(dialog, IDC_JOINING_ANIMATION, ACM_OPENA, 0, (LPARAM)MAKEINTRESOURCEA(IDR_ANIMATION));
    UnSplitThreadParam *record = (UnSplitThreadParam *)LocalAlloc(LMEM_FIXED, sizeof *record);  // the process heap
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
        LocalFree(record);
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
// The common controls are no KnownDLL, so they are not imported but loaded
// here from the system folder, and stay loaded for the classes' sake.
static void RegisterCommonControls(void) {
  HMODULE controls = LoadSystemLibrary("comctl32");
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
