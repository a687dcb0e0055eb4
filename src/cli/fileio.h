// Thin portable file layer for the mendrel tool: POSIX descriptors on
// Linux, the C runtime's descriptors on Windows, 64-bit sizes on both, and
// a block copy that lets the kernel move the data where it can.
#ifndef MENDREL_CLI_FILEIO_H
#define MENDREL_CLI_FILEIO_H

#include <stdint.h>

#include <string>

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

// Raised by SIGINT/SIGTERM/SIGHUP; the copy loops stop at the next block.
extern volatile int Interrupted;
void InstallInterruptHandlers();

int OpenRead(const std::string &path);
// Creates path, failing when it exists; mode is the POSIX permission set.
int CreateNew(const std::string &path, int mode);
void CloseFile(int fd);
// Closes fd and says whether the last writes reached the file.
bool CloseChecked(int fd);
int ProcessId();
bool FileSize(int fd, uint64_t *size);
bool SeekTo(int fd, uint64_t offset);
bool WriteAll(int fd, const void *data, size_t length);
// Reads up to length bytes; returns the count, less only at end of file or on error.
size_t ReadUpTo(int fd, void *data, size_t length);

enum PathKind { PathMissing, PathFile, PathFolder, PathOther };
PathKind KindOfPath(const std::string &path);
// True when both paths name the same existing file.
bool SameFile(const std::string &a, const std::string &b);
bool RemoveFile(const std::string &path);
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
};
void ProgressStart(Progress *p, const char *label, uint64_t total, bool allowed);
void ProgressAdvance(Progress *p, uint64_t bytes);
void ProgressEnd(Progress *p);

enum CopyResult { CopyOk, CopyReadError, CopyWriteError, CopyShortSource, CopyInterrupted };
// Copies exactly length bytes from in's position to out's position.
CopyResult CopyBytes(int in, int out, uint64_t length, Progress *progress);

// Sources over a descriptor for the core's readers.
PeSource PeSourceFromFd(int *fd);
ByteReader ByteReaderFromFd(int *fd);

#endif
