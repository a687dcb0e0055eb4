// Entry point: settles the language, finds the program's own path and shows
// the welcome dialog, which runs the one join of this run on OK.
#include "dialogs.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD);

// A self-joining file usually runs from a downloads folder, next to files
// that others sent. Restrict later DLL loads (shell, common dialogs, the
// shell's extensions) to the system folder, so that a DLL planted beside the
// file is never picked up. The call is looked up at run time: systems
// without it still start, with their usual search order.
static void RestrictDllSearch(void) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  SetDefaultDllDirectoriesFn setDirs =
      (SetDefaultDllDirectoriesFn)(void (*)(void))GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (setDirs) setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Language from the splitting tool's setting; failing that, from the user's
// locale. The value is taken as it stands: a number with no welcome dialog
// behind it simply shows nothing.
static void SelectLanguageBase(void) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tavrel Software\\Quendle", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // A value shorter than four bytes fills only the low-order bytes.
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG result = RegQueryValueExA(key, "Language", NULL, NULL, (BYTE *)&value, &size);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS) {
      LanguageBase = value;
      return;
    }
  }
  switch (PRIMARYLANGID(LANGIDFROMLCID(GetUserDefaultLCID()))) {
    case LANG_FRENCH: LanguageBase = LANGUAGE_FRENCH; break;
    case LANG_GERMAN: LanguageBase = LANGUAGE_GERMAN; break;
    default: LanguageBase = LANGUAGE_ENGLISH; break;
  }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  Instance = instance;
  JoinQuestions.PromptForPiece = OpenPieceMissingPrompt;
  SelectLanguageBase();
  // Older systems leave a cut path unterminated.
  GetModuleFileNameA(NULL, ModulePath, MAX_PATH);
  ModulePath[MAX_PATH - 1] = '\0';
  DialogBoxParamA(Instance, LocalDialogId(DLG_WELCOME), GetDesktopWindow(), WelcomeDlgBoxProc, 0);
  return 0;
}
