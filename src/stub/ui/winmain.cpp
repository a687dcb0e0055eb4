// Entry point: settles the language, finds the program's own path and shows
// the welcome dialog, which runs the one join of this run on OK.
#include "dialogs.h"

#include <string.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD);

// The system DLLs that the dialogs (the shell's folder browser and the
// common file dialogs with the shell's extensions in them) load by name
// after start-up and that are no KnownDLLs on one of XP, Vista or 7.
static const char PreloadedDlls[] =
    "comctl32\0uxtheme\0version\0userenv\0setupapi\0apphelp\0propsys\0dwmapi\0cryptbase\0oleacc\0clbcatq\0";

// A self-joining file usually runs from a downloads folder, next to files
// that others sent. Restrict later DLL loads (shell, common dialogs, the
// shell's extensions) to the system folder, so that a DLL planted beside the
// file is never picked up. The call is looked up at run time: XP, Vista and
// 7 without its update lack it. There the search still looks beside the
// program first, so the DLLs that the dialogs would load by name are loaded
// now from the system folder: a module already loaded is taken by its name
// wherever it came from.
static void RestrictDllSearch(void) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  SetDefaultDllDirectoriesFn setDirs =
      kernel ? (SetDefaultDllDirectoriesFn)(void (*)(void))GetProcAddress(kernel, "SetDefaultDllDirectories") : NULL;
#ifdef MENDREL_TEST_WITHOUT_DEFAULT_DLL_DIRECTORIES
  setDirs = NULL;  // a test build: the way of the systems without it
#endif
  if (setDirs && setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  for (const char *name = PreloadedDlls; *name; name += strlen(name) + 1) LoadSystemLibrary(name);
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
