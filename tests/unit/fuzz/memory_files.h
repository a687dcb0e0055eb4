// An in-memory stand-in for the tool's file primitives (fileio.cpp), so that
// the tool's own set reading and joining run on files a fuzzer makes up.
#ifndef MENDREL_FUZZ_MEMORY_FILES_H
#define MENDREL_FUZZ_MEMORY_FILES_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace memfs {

extern std::map<std::string, std::vector<uint8_t>> Files;  // by path
extern std::set<std::string> Folders;                      // without a trailing separator
// Empties the store and closes every descriptor.
void Reset();
// Descriptors still open.
int OpenCount();
// Where an open descriptor stands; -1 when fd is not open.
int64_t PositionOf(int fd);

}  // namespace memfs

#endif
