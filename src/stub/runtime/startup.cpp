// The program's entry point. The stub links no C runtime: nothing here needs
// static constructors, thread-local data, atexit or the runtime's heap, so
// the entry only runs WinMain and ends the process with its result.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int);

// The linker's default entry for a GUI program. Marked used and externally
// visible: link-time optimisation would otherwise drop it, as nothing in the
// program calls it. WinMain reads neither the command line nor the show
// state, so neither is fetched.
extern "C" __attribute__((used, externally_visible)) void WinMainCRTStartup(void) {
  ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL, NULL, SW_SHOWDEFAULT));
}
