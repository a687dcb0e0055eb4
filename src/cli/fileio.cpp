#include "fileio.h"

#include "digest.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <vector>

#include "cli.h"
#include "crc32_wide.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
typedef struct _stati64 StatBuffer;
#define FstatFn _fstati64
#else
#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>
typedef struct stat StatBuffer;
#define FstatFn fstat
#endif

#include <algorithm>

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

volatile int Interrupted = 0;

namespace {

volatile sig_atomic_t CaughtSignal = 0;
volatile sig_atomic_t FoldersMade = 0;

void OnInterrupt(int signal) {
  Interrupted = 1;
  CaughtSignal = signal;
#ifndef _WIN32
  // Nothing to take away yet: end now, by the signal itself.
  if (!OutputsPending && !FoldersMade) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, NULL);
    raise(signal);  // delivered as the handler returns
  }
#endif
}

double Now() {
#ifdef _WIN32
  return GetTickCount() / 1000.0;
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
#endif
}

// Plain reads and writes of 256 KiB: large enough for few system calls,
// small enough for the buffer to stay in the processor's cache, and each
// one short enough for an interrupt or a progress update to follow soon.
// Measured against 128 KiB, 512 KiB and 1 MiB blocks, and against the
// kernel's copy_file_range, which was no faster on ext4 (no shared extents).
const size_t BlockSize = 256 << 10;

int StatPath(const std::string &path, StatBuffer *st) {
#ifdef _WIN32
  return _wstati64(Widen(path).c_str(), st);
#else
  return stat(path.c_str(), st);
#endif
}

std::vector<uint8_t> &Buffer() {
  static std::vector<uint8_t> buffer;
  if (buffer.empty()) MakeBlockRoom(&buffer, BlockSize);
  return buffer;
}

// Where a descriptor stands; 0 where it cannot seek (a pipe).
uint64_t Position(int fd) {
#ifdef _WIN32
  __int64 at = _lseeki64(fd, 0, SEEK_CUR);
#else
  off_t at = lseek(fd, 0, SEEK_CUR);
#endif
  return at < 0 ? 0 : (uint64_t)at;
}

// Where a copy's blocks start within their buffer's page. The kernel moves
// bytes between the page cache and a buffer with rep movsb, which on this
// machine's processor (AMD EPYC) takes about twice the time when the
// destination lies 1 to 31 bytes past the source, counted within a 4 KiB
// page (256 MiB written: 0.10 s of system time at a distance of 0 or 32 to
// 4095 bytes, 0.19 to 0.27 s at 1 to 31). A piece's data starts after its
// header (21 bytes in the counted kind), and the buffer from the heap
// started 16 bytes into its page: every write of a split fell in that span.
// So a block lines up with the place it is written to, unless the read into
// it would then fall in the span; then it stands 64 bytes before that
// place. Blocks are whole pages long, so the choice holds for a whole copy.
static_assert(BlockSize % PagePhases == 0, "blocks of whole pages keep their phase");

size_t CopyPhase(int in, int out) {
  size_t source = (size_t)(Position(in) % PagePhases), target = (size_t)(Position(out) % PagePhases);
  size_t readDistance = (target + PagePhases - source) % PagePhases;
  if (readDistance > 0 && readDistance < 64) return (target + PagePhases - 64) % PagePhases;
  return target;
}

void DrawBar(Progress *p, bool final) {
  double now = Now();
  if (!final && now - p->LastDrawn < 0.1) return;
  p->LastDrawn = now;
  if (!final && now - p->Started < 0.5) return;  // short work draws nothing
  const int width = 30;
  double part = p->Total ? (double)p->Done / (double)p->Total : 1.0;
  if (part > 1) part = 1;
  int filled = (int)(part * width);
  char bar[width + 1];
  for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  fprintf(stderr, "\r%s [%s] %3d%% %llu/%llu MiB", p->Label, bar, (int)(part * 100),
          (unsigned long long)(p->Done >> 20), (unsigned long long)(p->Total >> 20));
  fflush(stderr);
}

}  // namespace

void InstallInterruptHandlers() {
#ifdef _WIN32
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
#else
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  for (int s : signals) sigaddset(&action.sa_mask, s);
  for (int s : signals) {
    // A signal ignored by whoever started the tool (nohup, a shell's
    // background job) stays ignored.
    struct sigaction old;
    if (sigaction(s, NULL, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, NULL);
  }
#endif
}

void ReraiseInterrupt() {
#ifndef _WIN32
  int s = CaughtSignal;
  if (!s) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(s, &action, NULL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, s);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  raise(s);
#endif
}

#ifdef _WIN32
std::wstring Widen(const std::string &utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
  std::wstring wide((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
  return wide;
}

std::string Narrow(const std::wstring &wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), NULL, 0, NULL, NULL);
  std::string utf8((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &utf8[0], n, NULL, NULL);
  return utf8;
}
#endif

int OpenRead(const std::string &path) {
#ifdef _WIN32
  return _wopen(Widen(path).c_str(), O_RDONLY | O_BINARY);
#else
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

int CreateNew(const std::string &path, int mode) {
#ifdef _WIN32
  (void)mode;
  return _wopen(Widen(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
#endif
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

bool CloseChecked(int fd) { return close(fd) == 0; }

int ProcessId() { return (int)getpid(); }

bool ProcessGone(int pid) {
#ifdef _WIN32
  // An id that names no process, or a process that has ended (while
  // something still holds its handle). Windows reuses ids soon: a reused id
  // only keeps a leftover file, and a file that a live run holds open
  // cannot be removed anyway.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  return pid > 0 && kill((pid_t)pid, 0) != 0 && errno == ESRCH;
#endif
}

namespace {

// dir, or its nearest parent that exists: where a folder to be made will be.
std::string ExistingFolder(const std::string &dir) {
  std::string folder = FolderOrCurrent(dir);
  while (KindOfPath(folder) == PathMissing) {
    std::string parent = DirName(folder);
    if (parent.empty() || parent == folder) return ".";
    folder = parent;
  }
  return folder;
}

}  // namespace

std::string PathLengthProblem(const std::string &path) {
  std::string name = BaseName(path);
#ifdef _WIN32
  // NTFS and FAT keep 255 UTF-16 units in a name; the C runtime's file
  // functions take whole paths of fewer than MAX_PATH (260) units.
  size_t nameUnits = Widen(name).size();
  if (nameUnits > 255)
    return Format("its name is %u characters long (UTF-16), more than the 255 Windows takes", (unsigned)nameUnits);
  std::wstring wide = Widen(path);
  DWORD full = GetFullPathNameW(wide.c_str(), 0, NULL, NULL);
  if (full > MAX_PATH)
    return Format("its full path is %u characters long, more than the %u Windows takes", (unsigned)full - 1,
                  (unsigned)MAX_PATH - 1);
#else
  std::string folder = ExistingFolder(DirName(path));
  long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && name.size() > (size_t)nameMax)
    return Format("its name is %u bytes long, more than the %ld this file system takes", (unsigned)name.size(),
                  nameMax);
  long pathMax = pathconf(folder.c_str(), _PC_PATH_MAX);
  if (pathMax > 0 && path.size() + 1 > (size_t)pathMax)
    return Format("its path is %u bytes long, more than the %ld this system takes", (unsigned)path.size(),
                  pathMax - 1);
#endif
  return "";
}

bool FreeSpace(const std::string &dir, uint64_t *bytes, uint64_t *unit) {
  std::string folder = ExistingFolder(dir);
#ifdef _WIN32
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(Widen(folder).c_str(), &available, NULL, NULL)) return false;
  *bytes = available.QuadPart;
  *unit = 1;  // the cluster size needs the volume's root; the writes still find a shortfall
  return true;
#else
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0) return false;
  *unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  *bytes = (uint64_t)fs.f_bavail * *unit;
  return true;
#endif
}

bool FileSize(int fd, uint64_t *size) {
  StatBuffer st;
  if (FstatFn(fd, &st) != 0) return false;
  *size = (uint64_t)st.st_size;
  return true;
}

bool SeekTo(int fd, uint64_t offset) {
#ifdef _WIN32
  return _lseeki64(fd, (__int64)offset, SEEK_SET) == (__int64)offset;
#else
  return lseek(fd, (off_t)offset, SEEK_SET) == (off_t)offset;
#endif
}

bool Preallocate(int fd, uint64_t size) {
#ifdef __linux__
  if (size == 0 || fallocate(fd, 0, 0, (off_t)size) == 0) return true;
  return errno != ENOSPC && errno != EDQUOT;
#else
  (void)fd;
  (void)size;
  return true;
#endif
}

bool WriteAll(int fd, const void *data, size_t length) {
  const uint8_t *p = (const uint8_t *)data;
  while (length) {
    size_t chunk = length > BlockSize ? BlockSize : length;
#ifdef _WIN32
    int n = write(fd, p, (unsigned)chunk);
#else
    ssize_t n = write(fd, p, chunk);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    length -= (size_t)n;
  }
  return true;
}

size_t ReadUpTo(int fd, void *data, size_t length) {
  uint8_t *p = (uint8_t *)data;
  size_t done = 0;
  while (done < length) {
    size_t chunk = length - done > BlockSize ? BlockSize : length - done;
#ifdef _WIN32
    int n = read(fd, p + done, (unsigned)chunk);
#else
    ssize_t n = read(fd, p + done, chunk);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  return done;
}

PathKind KindOfPath(const std::string &given) {
  std::string path = given;
#ifdef _WIN32
  // The C runtime's stat refuses "folder\"; the root "C:\" keeps its separator.
  while (path.size() > 1 && IsSeparator(path[path.size() - 1]) && !(path.size() == 3 && path[1] == ':'))
    path.erase(path.size() - 1);
#endif
  StatBuffer st;
  if (StatPath(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathMissing : PathOther;
  if (S_ISDIR(st.st_mode)) return PathFolder;
  if (S_ISREG(st.st_mode)) return PathFile;
  return PathOther;
}

bool SameFile(const std::string &a, const std::string &b) {
#ifdef _WIN32
  // No inode numbers in the C runtime: ask the system for the file ids.
  HANDLE ha = CreateFileW(Widen(a).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (ha == INVALID_HANDLE_VALUE) return false;
  HANDLE hb = CreateFileW(Widen(b).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, NULL);
  bool same = false;
  if (hb != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib))
      same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
             ia.nFileIndexLow == ib.nFileIndexLow;
    CloseHandle(hb);
  }
  CloseHandle(ha);
  return same;
#else
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

bool SameFileAsDescriptor(int fd, const std::string &path) {
#ifdef _WIN32
  HANDLE hf = (HANDLE)_get_osfhandle(fd);
  if (hf == INVALID_HANDLE_VALUE) return false;
  HANDLE hp = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (hp == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION ia, ib;
  bool same = GetFileInformationByHandle(hf, &ia) && GetFileInformationByHandle(hp, &ib) &&
              ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
              ia.nFileIndexLow == ib.nFileIndexLow;
  CloseHandle(hp);
  return same;
#else
  struct stat sa, sb;
  if (fstat(fd, &sa) != 0 || stat(path.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

bool IsTerminal(int fd) {
#ifdef _WIN32
  // _isatty also says yes for NUL and other character devices: only a
  // console is a terminal.
  DWORD mode;
  HANDLE h = (HANDLE)_get_osfhandle(fd);
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
#else
  return isatty(fd) == 1;
#endif
}

void SetBinaryMode(int fd) {
#ifdef _WIN32
  _setmode(fd, _O_BINARY);
#else
  (void)fd;
#endif
}

bool RemoveFile(const std::string &path) {
#ifdef _WIN32
  return _wunlink(Widen(path).c_str()) == 0;
#else
  return unlink(path.c_str()) == 0;
#endif
}

bool RemoveFolder(const std::string &path) {
#ifdef _WIN32
  return _wrmdir(Widen(path).c_str()) == 0;
#else
  return rmdir(path.c_str()) == 0;
#endif
}

static bool MakeFolder(const std::string &path) {
#ifdef _WIN32
  return _wmkdir(Widen(path).c_str()) == 0;
#else
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

bool MakeFolders(const std::string &given, std::vector<std::string> *created) {
  std::string path = given;
  while (path.size() > 1 && IsSeparator(path[path.size() - 1])) path.erase(path.size() - 1);
  PathKind kind = KindOfPath(path);
  if (kind == PathFolder) return true;
  if (kind != PathMissing) {
    if (kind == PathFile) errno = EEXIST;
    return false;
  }
  std::string parent = DirName(path);
  if (!parent.empty() && parent != path && !MakeFolders(parent, created)) return false;
  FoldersMade = 1;  // from now on a signal lets the run take the folder away
  if (!MakeFolder(path)) return errno == EEXIST && KindOfPath(path) == PathFolder;
  created->push_back(path);
  return true;
}

std::vector<std::string> ListFolder(const std::string &dir) {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Widen(JoinPath(FolderOrCurrent(dir), "*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(Narrow(found.cFileName));
  } while (FindNextFileW(find, &found));
  FindClose(find);
#else
  DIR *d = opendir(FolderOrCurrent(dir).c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
#endif
  std::sort(names.begin(), names.end());
  return names;
}

bool RenameFile(const std::string &from, const std::string &to, bool replace) {
#ifdef _WIN32
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
  DWORD e = GetLastError();
  errno = (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) ? EEXIST : EACCES;
  return false;
#else
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (KindOfPath(to) != PathMissing) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

void ProgressStart(Progress *p, const char *label, uint64_t total, bool allowed) {
  p->Enabled = allowed && isatty(2);
  p->Total = total;
  p->Done = 0;
  p->Started = Now();
  p->LastDrawn = 0;
  p->Label = label;
  p->Hook = NULL;
  p->Stop = NULL;
  p->Context = NULL;
}

void ProgressAdvance(Progress *p, uint64_t bytes) {
  p->Done += bytes;
  if (p->Enabled) DrawBar(p, false);
  if (p->Hook) p->Hook(p->Context, p->Done, p->Total);
}

void ProgressEnd(Progress *p) {
  if (p->Enabled && Now() - p->Started >= 0.5) {
    DrawBar(p, true);
    fputc('\n', stderr);
  }
  p->Enabled = false;
}

size_t CopyBlockSize() { return BlockSize; }

CopyResult CopyBytes(int in, int out, uint64_t length, Progress *progress, uint32_t *sum, BackgroundHash *hash) {
  size_t phase = CopyPhase(in, out);
  uint8_t *own = hash ? NULL : BlockAtPhase(Buffer(), phase);
  while (length) {
    if (Interrupted || (progress && progress->Stop && progress->Stop(progress->Context))) return CopyInterrupted;
    size_t chunk = length > BlockSize ? BlockSize : (size_t)length;
    uint8_t *buffer = hash ? hash->Acquire(phase) : own;
    errno = 0;
    size_t n = ReadUpTo(in, buffer, chunk);
    if (n < chunk) return errno ? CopyReadError : CopyShortSource;
    // Handed over before the write: the hash runs while this block is written.
    if (hash) hash->Submit(n);
    if (sum) *sum = Crc32UpdateWide(*sum, buffer, n);
    if (!WriteAll(out, buffer, n)) return CopyWriteError;
    length -= n;
    if (progress) ProgressAdvance(progress, n);
  }
  return Interrupted || (progress && progress->Stop && progress->Stop(progress->Context)) ? CopyInterrupted : CopyOk;
}
