// Defines or removes a drive letter in the running Wine prefix the way
// Wine's own configuration tool does: through the mount manager, so that
// GetLogicalDrives and the shell's folder browser list it (a bare link in
// dosdevices is resolved by paths, but never listed).
//   wine_drive define <letter> <unix folder>
//   wine_drive remove <letter>
// Exit code 0 on success, else the Windows error.
#include <windows.h>
#include <winioctl.h>
#include <stdio.h>
#include <string.h>

namespace {

// Wine's mount manager extension (its ddk/mountmgr.h).
const DWORD kDefineUnixDrive = CTL_CODE((ULONG)'m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

struct UnixDrive {
  ULONG size;
  ULONG type;
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset;
  USHORT device_offset;
  USHORT label_offset;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || (strcmp(argv[1], "define") == 0 && argc != 4) || strlen(argv[2]) != 1) {
    fprintf(stderr, "usage: wine_drive define <letter> <unix folder> | remove <letter>\n");
    return 2;
  }
  bool define = strcmp(argv[1], "define") == 0;
  char buffer[sizeof(UnixDrive) + 4096] = {};
  UnixDrive *drive = (UnixDrive *)buffer;
  drive->size = sizeof(UnixDrive);
  drive->letter = (WCHAR)(argv[2][0] | 0x20);
  drive->type = DRIVE_NO_ROOT_DIR;  // removes the letter
  if (define) {
    size_t n = strlen(argv[3]);
    if (n >= 4096) return 2;
    drive->type = DRIVE_FIXED;
    drive->mount_point_offset = sizeof(UnixDrive);
    memcpy(buffer + sizeof(UnixDrive), argv[3], n + 1);
    drive->size = (ULONG)(sizeof(UnixDrive) + n + 1);
  }
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (manager == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "wine_drive: no mount manager (error %lu)\n", GetLastError());
    return (int)GetLastError();
  }
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, drive, drive->size, NULL, 0, &returned, NULL);
  DWORD error = ok ? 0 : GetLastError();
  CloseHandle(manager);
  if (!ok) fprintf(stderr, "wine_drive: %s %c: failed (error %lu)\n", argv[1], argv[2][0], error);
  return (int)error;
}
