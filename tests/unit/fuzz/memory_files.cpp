// The primitives of fileio.h over memfs's store. Path names and the readers
// over a descriptor come from the tool's own fileio_paths.cpp.
#include "memory_files.h"

#include "digest.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "crc32_wide.h"
#include "fileio.h"

volatile int Interrupted = 0;

namespace memfs {

// Keys are compared exactly as given: two spellings of one path are two files. Folders, by
// contrast, are looked up without trailing slashes.
std::map<std::string, std::vector<uint8_t>> Files;
std::set<std::string> Folders;

namespace {

// Holds the path, not a pointer to the contents, so every operation looks the file up afresh and a
// removed file shows up as an error instead of a dangling pointer.
struct Open {
  std::string Path;
  uint64_t Position;
  bool InUse;
};
// Descriptor fd is entry fd - FirstFd. Closed entries stay in place, because erasing one would
// renumber those after it.
std::vector<Open> Descriptors;
// 0, 1 and 2 are the standard streams.
const int FirstFd = 3;

Open *Find(int fd) {
  if (fd < FirstFd || fd - FirstFd >= (int)Descriptors.size()) return NULL;
  Open *o = &Descriptors[fd - FirstFd];
  return o->InUse ? o : NULL;
}

// The open descriptor fd and the contents of its file (o->Path, which may
// have been removed since); NULL with errno EBADF when either is missing.
std::vector<uint8_t> *OpenFile(int fd, Open **o) {
  *o = Find(fd);
  // The end iterator stands for both failures, an unknown descriptor and a file that is gone.
  auto file = *o ? Files.find((*o)->Path) : Files.end();
  if (file == Files.end()) {
    errno = EBADF;
    return NULL;
  }
  return &file->second;
}

// Gives the lowest free number, as POSIX does: with 3 and 4 open, closing 3 makes the next open
// return 3. Adding an entry may move the others, so an Open pointer must not be kept across this
// call.
int NewDescriptor(const std::string &path) {
  for (size_t i = 0; i < Descriptors.size(); i++) {
    if (!Descriptors[i].InUse) {
      Descriptors[i] = Open{path, 0, true};
      return FirstFd + (int)i;
    }
  }
  Descriptors.push_back(Open{path, 0, true});
  return FirstFd + (int)Descriptors.size() - 1;
}

// Stops at one character, so "/" stays the root, while "a//" becomes "a".
std::string Trimmed(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p[p.size() - 1] == '/') p.erase(p.size() - 1);
  return p;
}

}  // namespace

void Reset() {
  Files.clear();
  Folders.clear();
  Descriptors.clear();
}

int OpenCount() {
  int n = 0;
  for (const Open &o : Descriptors) n += o.InUse;
  return n;
}

// Works even when the file has been removed, as it asks only for the descriptor. -1 means that it
// is not open.
int64_t PositionOf(int fd) {
  Open *o = Find(fd);
  return o ? (int64_t)o->Position : -1;
}

}  // namespace memfs

using memfs::Files;
using memfs::Folders;

// Gives base names of the files directly inside, but no subfolders. An unknown folder gives an
// empty list, whereas an empty folder still has its two dot entries.
std::vector<std::string> ListFolder(const std::string &dir) {
  std::vector<std::string> names;
  std::string folder = memfs::Trimmed(FolderOrCurrent(dir));
  if (!Folders.count(folder)) return names;
  names.push_back(".");
  names.push_back("..");
  for (const auto &f : Files)
    if (DirName(f.first) == folder || (folder == "." && DirName(f.first).empty())) names.push_back(BaseName(f.first));
  std::sort(names.begin(), names.end());
  return names;
}

int OpenRead(const std::string &path) {
  if (!Files.count(path)) {
    // Tells a folder from a missing path, as both are absent from Files.
    errno = Folders.count(memfs::Trimmed(path)) ? EISDIR : ENOENT;
    return -1;
  }
  return memfs::NewDescriptor(path);
}

int CreateNew(const std::string &path, int) {
  if (Files.count(path) || Folders.count(memfs::Trimmed(path))) {
    errno = EEXIST;
    return -1;
  }
  if (!Folders.count(FolderOrCurrent(DirName(path)))) {
    errno = ENOENT;
    return -1;
  }
  // The lookup itself creates the empty file.
  Files[path];
  return memfs::NewDescriptor(path);
}

void CloseFile(int fd) {
  if (memfs::Open *o = memfs::Find(fd)) o->InUse = false;
}

bool CloseChecked(int fd) {
  memfs::Open *o = memfs::Find(fd);
  if (!o) {
    errno = EBADF;
    return false;
  }
  o->InUse = false;
  return true;
}

int ProcessId() { return 4242; }

bool ProcessGone(int) { return false; }

bool FileSize(int fd, uint64_t *size) {
  memfs::Open *o;
  std::vector<uint8_t> *f = memfs::OpenFile(fd, &o);
  if (f) *size = f->size();
  return f != NULL;
}

bool SeekTo(int fd, uint64_t offset) {
  // As lseek: any position, past the end too.
  memfs::Open *o = memfs::Find(fd);
  if (!o) {
    errno = EBADF;
    return false;
  }
  o->Position = offset;
  return true;
}

bool WriteAll(int fd, const void *data, size_t length) {
  memfs::Open *o;
  std::vector<uint8_t> *f = memfs::OpenFile(fd, &o);
  if (!f) return false;
  // A position past the end leaves a gap of zeros: with 10 bytes in the file and the position at
  // 20, writing 5 makes it 25 long, bytes 10 to 19 being zero.
  if (f->size() < o->Position + length) f->resize(o->Position + length);
  if (length) memcpy(f->data() + o->Position, data, length);
  o->Position += length;
  return true;
}

// As fallocate: the file is size bytes long at once (zeros to be written over).
bool Preallocate(int fd, uint64_t size) {
  memfs::Open *o;
  std::vector<uint8_t> *f = memfs::OpenFile(fd, &o);
  // Only grows the file. The position stays, so writing goes on where it was.
  if (f && f->size() < size) f->resize(size);
  return f != NULL;
}

// Returns 0 both at the end of the file and for a bad descriptor; only the latter sets errno,
// which CopyBytes relies on.
size_t ReadUpTo(int fd, void *data, size_t length) {
  memfs::Open *o;
  const std::vector<uint8_t> *f = memfs::OpenFile(fd, &o);
  if (!f || o->Position >= f->size()) return 0;
  size_t n = std::min<uint64_t>(length, f->size() - o->Position);
  memcpy(data, f->data() + o->Position, n);
  o->Position += n;
  return n;
}

PathKind KindOfPath(const std::string &path) {
  if (Files.count(path)) return PathFile;
  if (Folders.count(memfs::Trimmed(path))) return PathFolder;
  return PathMissing;
}

bool SameFile(const std::string &a, const std::string &b) { return Files.count(a) && a == b; }

// Standard output is no file of the store, and no terminal.
bool SameFileAsDescriptor(int, const std::string &) { return false; }

bool IsTerminal(int) { return false; }

void SetBinaryMode(int) {}

bool RemoveFile(const std::string &path) {
  if (!Files.erase(path)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

bool RemoveFolder(const std::string &path) {
  for (const auto &f : Files)
    if (DirName(f.first) == memfs::Trimmed(path)) {
      errno = ENOTEMPTY;
      return false;
    }
  if (!Folders.erase(memfs::Trimmed(path))) {
    errno = ENOENT;
    return false;
  }
  return true;
}

// Parents are made first, so created lists the outermost new folder first: with "a" present,
// "a/b/c" adds "a/b" and then "a/b/c". Folders already there are not listed. A file standing
// anywhere on the way fails with EEXIST.
bool MakeFolders(const std::string &given, std::vector<std::string> *created) {
  std::string path = memfs::Trimmed(given);
  if (Folders.count(path)) return true;
  if (Files.count(path)) {
    errno = EEXIST;
    return false;
  }
  std::string parent = DirName(path);
  // A root is its own parent, and comparing the two keeps it from recursing for ever.
  if (!parent.empty() && parent != path && !MakeFolders(parent, created)) return false;
  Folders.insert(path);
  created->push_back(path);
  return true;
}

bool RenameFile(const std::string &from, const std::string &to, bool replace) {
  if (!Files.count(from)) {
    errno = ENOENT;
    return false;
  }
  if (!replace && Files.count(to)) {
    errno = EEXIST;
    return false;
  }
  // Copied out before the erase, so that renaming a file to its own name with replace set keeps
  // its contents.
  std::vector<uint8_t> data = Files[from];
  Files.erase(from);
  Files[to] = data;
  return true;
}

void ProgressStart(Progress *p, const char *label, uint64_t total, bool) {
  p->Enabled = false;
  p->Total = total;
  p->Done = 0;
  p->Started = 0;
  p->LastDrawn = 0;
  p->Label = label;
}

void ProgressAdvance(Progress *p, uint64_t bytes) { p->Done += bytes; }

void ProgressEnd(Progress *) {}

size_t CopyBlockSize() { return 4096; }

// Moves length bytes between the current positions of two descriptors, 4096 at a time: 10000 bytes
// go as 4096, 4096 and 1808. The sum and the hash are optional and see the same blocks as the
// target.
CopyResult CopyBytes(int in, int out, uint64_t length, Progress *progress, uint32_t *sum, BackgroundHash *hash) {
  uint8_t own[4096];
  while (length) {
    size_t chunk = length > sizeof own ? sizeof own : (size_t)length;
    uint8_t *buffer = hash ? hash->Acquire(0) : own;
    // An old errno would make a source that merely ends early look like a read error.
    errno = 0;
    size_t n = ReadUpTo(in, buffer, chunk);
    // A short block is dropped, not written: asked for 10000 bytes of a 5000-byte source, this
    // writes 4096, reads the other 904 and returns CopyShortSource.
    if (n < chunk) return errno ? CopyReadError : CopyShortSource;
    if (hash) hash->Submit(n);
    if (sum) *sum = Crc32UpdateWide(*sum, buffer, n);
    if (!WriteAll(out, buffer, n)) return CopyWriteError;
    length -= n;
    if (progress) ProgressAdvance(progress, n);
  }
  return CopyOk;
}
