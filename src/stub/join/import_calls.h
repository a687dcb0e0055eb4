// Read before everything else in the i686 stub's C++ sources (-include).
// There a call through an import-table entry names the entry's absolute
// address, and each such address costs a base relocation. The system
// functions that the stub calls most go instead through the import
// library's own jump stub: one relocation for all of a function's calls, and
// each call a byte shorter. They are declared here, without dllimport, under
// the symbols of those stubs; x86_64 calls are relative anyway.
#ifndef MENDREL_IMPORT_CALLS_H
#define MENDREL_IMPORT_CALLS_H

#if defined(__i386__) && defined(__cplusplus)
#include <windows.h>

extern "C" {
BOOL WINAPI CloseHandleViaJump(HANDLE) __asm__("_CloseHandle@4");
HANDLE WINAPI CreateFileAViaJump(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) __asm__(
    "_CreateFileA@28");
HRSRC WINAPI FindResourceAViaJump(HMODULE, LPCSTR, LPCSTR) __asm__("_FindResourceA@12");
HGLOBAL WINAPI LoadResourceViaJump(HMODULE, HRSRC) __asm__("_LoadResource@8");
LPVOID WINAPI LockResourceViaJump(HGLOBAL) __asm__("_LockResource@4");
BOOL WINAPI FreeResourceViaJump(HGLOBAL) __asm__("_FreeResource@4");
BOOL WINAPI EndDialogViaJump(HWND, INT_PTR) __asm__("_EndDialog@8");
LRESULT WINAPI SendMessageAViaJump(HWND, UINT, WPARAM, LPARAM) __asm__("_SendMessageA@16");
LRESULT WINAPI SendDlgItemMessageAViaJump(HWND, int, UINT, WPARAM, LPARAM) __asm__("_SendDlgItemMessageA@20");
INT_PTR WINAPI DialogBoxParamAViaJump(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM) __asm__("_DialogBoxParamA@20");
HWND WINAPI GetDlgItemViaJump(HWND, int) __asm__("_GetDlgItem@8");
UINT WINAPI GetDlgItemTextAViaJump(HWND, int, LPSTR, int) __asm__("_GetDlgItemTextA@16");
int WINAPIV wsprintfAViaJump(LPSTR, LPCSTR, ...) __asm__("_wsprintfA");
BOOL WINAPI DeleteDCViaJump(HDC) __asm__("_DeleteDC@4");
BOOL WINAPI DeleteObjectViaJump(HGDIOBJ) __asm__("_DeleteObject@4");
HGDIOBJ WINAPI SelectObjectViaJump(HDC, HGDIOBJ) __asm__("_SelectObject@8");
HICON WINAPI LoadIconAViaJump(HINSTANCE, LPCSTR) __asm__("_LoadIconA@8");
void WINAPI EnterCriticalSectionViaJump(LPCRITICAL_SECTION) __asm__("_EnterCriticalSection@4");
void WINAPI LeaveCriticalSectionViaJump(LPCRITICAL_SECTION) __asm__("_LeaveCriticalSection@4");
BOOL WINAPI ReadFileViaJump(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) __asm__("_ReadFile@20");
DWORD WINAPI SetFilePointerViaJump(HANDLE, LONG, PLONG, DWORD) __asm__("_SetFilePointer@16");
DWORD WINAPI GetLastErrorViaJump(void) __asm__("_GetLastError@0");
BOOL WINAPI DeleteFileAViaJump(LPCSTR) __asm__("_DeleteFileA@4");
BOOL WINAPI SetCurrentDirectoryAViaJump(LPCSTR) __asm__("_SetCurrentDirectoryA@4");
}

#define CloseHandle CloseHandleViaJump
#define CreateFileA CreateFileAViaJump
#define FindResourceA FindResourceAViaJump
#define LoadResource LoadResourceViaJump
#define LockResource LockResourceViaJump
#define FreeResource FreeResourceViaJump
#define EndDialog EndDialogViaJump
#define SendMessageA SendMessageAViaJump
#define SendDlgItemMessageA SendDlgItemMessageAViaJump
#define DialogBoxParamA DialogBoxParamAViaJump
#define GetDlgItem GetDlgItemViaJump
#define GetDlgItemTextA GetDlgItemTextAViaJump
#define wsprintfA wsprintfAViaJump
#define DeleteDC DeleteDCViaJump
#define DeleteObject DeleteObjectViaJump
#define SelectObject SelectObjectViaJump
#define LoadIconA LoadIconAViaJump
#define EnterCriticalSection EnterCriticalSectionViaJump
#define LeaveCriticalSection LeaveCriticalSectionViaJump
#define ReadFile ReadFileViaJump
#define SetFilePointer SetFilePointerViaJump
#define GetLastError GetLastErrorViaJump
#define DeleteFileA DeleteFileAViaJump
#define SetCurrentDirectoryA SetCurrentDirectoryAViaJump
#endif

#endif
