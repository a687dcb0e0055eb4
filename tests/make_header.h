// The payload header with the given values, for every C++ test that makes a
// set (the Python tests write theirs with tests/formats.py).
#ifndef MENDREL_TESTS_MAKE_HEADER_H
#define MENDREL_TESTS_MAKE_HEADER_H

#include <string.h>

#include <string>

#include "payload.h"

inline PayloadHeader MakeHeader(HeaderKind kind, const std::string &name, uint64_t total, uint32_t count) {
  PayloadHeader header;
  memset(&header, 0, sizeof header);
  header.Kind = kind;
  header.NameLength = (uint8_t)name.size();
  memcpy(header.Name, name.data(), name.size());
  header.TotalSize = total;
  header.PieceCount = kind == SizeBounded ? 0 : count;
  return header;
}

#endif
