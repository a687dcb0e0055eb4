// Thin portable file layer for the mendrel tool: POSIX descriptors on
// Linux, the C runtime's descriptors on Windows, 64-bit sizes on both, and
// a block copy. Paths are UTF-8 strings; on Windows they reach the system
// through its wide (UTF-16) functions, so that any name works whatever the
// system's ANSI code page.
#ifndef MENDREL_CLI_FILEIO_H
#define MENDREL_CLI_FILEIO_H

#include <stdint.h>

#include <string>
#include <vector>

#include "payload.h"
#include "pe_resource.h"

#ifdef _WIN32
const char PathSeparator = '\\';
#else
const char PathSeparator = '/';
#endif

bool IsSeparator(char c);
std::string BaseName(const std::string &path);
// The folder part of path: "" when path holds no separator.
std::string DirName(const std::string &path);
std::string JoinPath(const std::string &dir, const std::string &name);
// dir as a folder to open: "." for "".
std::string FolderOrCurrent(const std::string &dir);

// Raised by SIGINT, SIGTERM, SIGHUP and SIGPIPE (SIGINT and SIGTERM on
// Windows); the copy loops stop at the next block, and the run takes its
// output away.
extern volatile int Interrupted;
// The number of output files that exist for this run (output.cpp): while
// there are none, and no folder was made, a signal ends the tool at once.
extern volatile int OutputsPending;
void InstallInterruptHandlers();
// Ends the tool by the signal that raised Interrupted, with that signal's
// default action, as the shell expects (130 for SIGINT); returns when no
// signal came, and on Windows.
void ReraiseInterrupt();

#ifdef _WIN32
std::wstring Widen(const std::string &utf8);
std::string Narrow(const std::wstring &wide);
#endif

int OpenRead(const std::string &path);
// Creates path, failing when it exists; mode is the POSIX permission set.
int CreateNew(const std::string &path, int mode);
void CloseFile(int fd);
// Closes fd and says whether the last writes reached the file.
bool CloseChecked(int fd);

// Owns one descriptor and closes it when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor &&other) : fd_(other.Release()) {}
  FileDescriptor &operator=(FileDescriptor &&other) {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    CloseFile(fd_);
    fd_ = fd;
  }
  // Closes now and says whether the last writes reached the file.
  bool CloseChecked() { return ::CloseChecked(Release()); }

 private:
  int fd_;
};
int ProcessId();
// Whether no process with this id exists any more (false when unsure).
bool ProcessGone(int pid);
// Why the file system cannot take path as the name of a new file, its
// length in a name or in a whole path ("" when it can, or cannot tell).
std::string PathLengthProblem(const std::string &path);
// The room for new files in dir (made when missing: its nearest existing
// parent) and the unit a file's size is rounded up to there; false when
// the system cannot tell.
bool FreeSpace(const std::string &dir, uint64_t *bytes, uint64_t *unit);
bool FileSize(int fd, uint64_t *size);
bool SeekTo(int fd, uint64_t offset);
bool WriteAll(int fd, const void *data, size_t length);
// Reserves size bytes for the new, empty file fd where the file system can:
// the blocks come in one piece, the writes need not find room block by
// block (measured faster on ext4), and a full disk shows before any byte is
// copied. False only when there is no room (errno says why); where the
// system or file system cannot reserve, the writes find room as they go.
bool Preallocate(int fd, uint64_t size);
// Reads up to length bytes; returns the count, less only at end of file or on error.
size_t ReadUpTo(int fd, void *data, size_t length);

enum PathKind { PathMissing, PathFile, PathFolder, PathOther };
PathKind KindOfPath(const std::string &path);
// True when both paths name the same existing file.
bool SameFile(const std::string &a, const std::string &b);
// True when the open descriptor fd is the file at path.
bool SameFileAsDescriptor(int fd, const std::string &path);
// Whether fd is a terminal (on Windows, a console).
bool IsTerminal(int fd);
// Makes fd carry bytes as they are (Windows translates line ends in text
// mode); nothing to do elsewhere.
void SetBinaryMode(int fd);
bool RemoveFile(const std::string &path);
bool RemoveFolder(const std::string &path);
// Creates the folder path and any missing parents; appends each folder it
// created to *created (parents first), so that a failed run can take them away.
bool MakeFolders(const std::string &path, std::vector<std::string> *created);
// The names in a folder ("" is the current one), sorted; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string &dir);
// Renames from to to; replaces an existing `to` only when replace is set
// (errno EEXIST otherwise).
bool RenameFile(const std::string &from, const std::string &to, bool replace);

// Progress on stderr, drawn only when stderr is a terminal and the work is long.
struct Progress {
  bool Enabled;
  uint64_t Total;
  uint64_t Done;
  double Started;
  double LastDrawn;
  const char *Label;
  // A front end's own display of the work (the window's bar), and its
  // Cancel, read between blocks; both optional, cleared by ProgressStart.
  void (*Hook)(void *context, uint64_t done, uint64_t total);
  bool (*Stop)(void *context);
  void *Context;
};
void ProgressStart(Progress *p, const char *label, uint64_t total, bool allowed);
void ProgressAdvance(Progress *p, uint64_t bytes);
void ProgressEnd(Progress *p);

class BackgroundHash;
enum CopyResult { CopyOk, CopyReadError, CopyWriteError, CopyShortSource, CopyInterrupted };
// Copies exactly length bytes from in's position to out's position. With
// sum given, the bytes also feed the running CRC-32 *sum, block by block as
// they pass (no second read); with hash given, its thread hashes each block
// while the copy goes on (the blocks are its buffers).
CopyResult CopyBytes(int in, int out, uint64_t length, Progress *progress, uint32_t *sum = NULL,
                     BackgroundHash *hash = NULL);
// The copy's block size.
size_t CopyBlockSize();
// Says on stderr why a copy from source to target stopped.
void ReportCopyFailure(CopyResult result, const std::string &source, const std::string &target);

// Sources over a descriptor for the core's readers.
PeSource PeSourceFromFd(int *fd);
ByteReader ByteReaderFromFd(int *fd);

#endif
