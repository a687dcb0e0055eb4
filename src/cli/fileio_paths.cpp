// The parts of the file layer that only build on its primitives: path
// names, and the core's readers over a descriptor. Kept apart from
// fileio.cpp so that a test can put other primitives beneath them.
#include "fileio.h"

namespace {

int ReadAtFd(void *context, uint32_t offset, void *buffer, uint32_t length) {
  int fd = *(int *)context;
  if (!SeekTo(fd, offset)) return 0;
  return ReadUpTo(fd, buffer, length) == length ? 1 : 0;
}

uint32_t ReadFd(void *context, void *buffer, uint32_t length) {
  return (uint32_t)ReadUpTo(*(int *)context, buffer, length);
}

}  // namespace

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Splits path into its folder and its last name. The folder keeps a root
// ("/" or, on Windows, "C:\\" and "C:") and is "" when there is none.
static void SplitPath(const std::string &path, std::string *dir, std::string *base) {
  size_t root = 0;
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') root = 2;
#endif
  size_t i = path.size();
  while (i > root && !IsSeparator(path[i - 1])) i--;
  if (base) *base = path.substr(i);
  if (!dir) return;
  if (i == root) {
    *dir = path.substr(0, root);
  } else if (i - 1 == root) {
    *dir = path.substr(0, i);  // the separator of the root stays
  } else {
    *dir = path.substr(0, i - 1);
  }
}

std::string BaseName(const std::string &path) {
  std::string base;
  SplitPath(path, NULL, &base);
  return base;
}

std::string DirName(const std::string &path) {
  std::string dir;
  SplitPath(path, &dir, NULL);
  return dir;
}

std::string JoinPath(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  if (IsSeparator(dir[dir.size() - 1])) return dir + name;
#ifdef _WIN32
  if (dir.size() == 2 && dir[1] == ':') return dir + name;
#endif
  return dir + PathSeparator + name;
}

std::string FolderOrCurrent(const std::string &dir) { return dir.empty() ? std::string(".") : dir; }

PeSource PeSourceFromFd(int *fd) {
  PeSource source = {fd, ReadAtFd};
  return source;
}

ByteReader ByteReaderFromFd(int *fd) {
  ByteReader reader = {fd, ReadFd};
  return reader;
}
