#include "shell.h"

#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

namespace {

std::wstring ModulePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(NULL, path.data(), (DWORD)path.size());
    if (n && n < path.size()) return std::wstring(path.data(), n);
    if (!n || path.size() > 32768) return L"";
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::wstring SystemErrorText(DWORD code) {
  wchar_t *text = NULL;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           NULL, code, 0, (LPWSTR)&text, 0, NULL);
  std::wstring result = n && text ? std::wstring(text, n) : L"";
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' ')) result.pop_back();
  if (result.empty()) {
    wchar_t number[32];
    wsprintfW(number, L"error %lu", code);
    result = number;
  }
  return result;
}

std::wstring SendToShortcutPath() {
  wchar_t folder[MAX_PATH];
  if (FAILED(SHGetFolderPathW(NULL, CSIDL_SENDTO, NULL, SHGFP_TYPE_CURRENT, folder))) return L"";
  return std::wstring(folder) + L"\\Mendrel.lnk";
}

bool SendToShortcutExists() {
  std::wstring path = SendToShortcutPath();
  DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SetSendToShortcut(bool on, const std::wstring &description, std::wstring *why) {
  std::wstring path = SendToShortcutPath();
  if (path.empty()) {
    *why = SystemErrorText(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!on) {
    if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    *why = SystemErrorText(GetLastError());
    return false;
  }
  // Explorer passes the chosen file as the program's argument.
  IShellLinkW *link = NULL;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void **)&link);
  if (SUCCEEDED(hr)) {
    std::wstring program = ModulePath();
    link->SetPath(program.c_str());
    link->SetDescription(description.c_str());
    link->SetIconLocation(program.c_str(), 0);
    IPersistFile *file = NULL;
    hr = link->QueryInterface(IID_IPersistFile, (void **)&file);
    if (SUCCEEDED(hr)) {
      hr = file->Save(path.c_str(), TRUE);
      file->Release();
    }
    link->Release();
  }
  if (FAILED(hr)) {
    *why = SystemErrorText((DWORD)hr);
    return false;
  }
  return true;
}

void OpenFolderOnFile(HWND owner, const std::wstring &file) {
  // The shell's own call first; an Explorer started with /select where it fails.
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.c_str());
  if (item) {
    HRESULT hr = SHOpenFolderAndSelectItems(item, 0, NULL, 0);
    ILFree(item);
    if (SUCCEEDED(hr)) return;
  }
  std::wstring arguments = L"/select,\"" + file + L"\"";
  ShellExecuteW(owner, NULL, L"explorer.exe", arguments.c_str(), NULL, SW_SHOWNORMAL);
}

bool CopyToClipboard(HWND owner, const std::wstring &text) {
  if (!OpenClipboard(owner)) return false;
  bool ok = false;
  EmptyClipboard();
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory) {
    void *data = GlobalLock(memory);
    memcpy(data, text.c_str(), bytes);
    GlobalUnlock(memory);
    ok = SetClipboardData(CF_UNICODETEXT, memory) != NULL;
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

bool ChooseFile(HWND owner, const std::wstring &title, const std::wstring &filter, std::wstring *path) {
  std::wstring filters = filter;
  for (wchar_t &c : filters)
    if (c == L'|') c = L'\0';
  filters.push_back(L'\0');
  std::vector<wchar_t> buffer(32768, L'\0');
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters.c_str();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = (DWORD)buffer.size();
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return false;
  *path = buffer.data();
  return true;
}

namespace {

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

}  // namespace

bool ChooseFolder(HWND owner, const std::wstring &title, std::wstring *folder) {
  BROWSEINFOW info = {};
  wchar_t display[MAX_PATH];
  info.hwndOwner = owner;
  info.pszDisplayName = display;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  info.lParam = folder->empty() ? 0 : (LPARAM)folder->c_str();
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (!chosen) return false;
  wchar_t path[MAX_PATH];
  bool ok = SHGetPathFromIDListW(chosen, path) != FALSE;
  CoTaskMemFree(chosen);
  if (ok) *folder = path;
  return ok;
}
