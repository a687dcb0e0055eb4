// libFuzzer target: the header readers and the piece naming on whatever
// bytes a crafted or damaged file may hold.
#include <stdint.h>
#include <string.h>

#include "naming.h"
#include "payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFu) return 0;
  ByteMemory memory = {data, (uint32_t)size, 0};
  PayloadHeader self;
  HeaderResult result = ReadSelfHeader(ByteReaderFromMemory(&memory), &self);
  if (result == HeaderCorrupted) return 0;
  if (strlen(self.Name) > self.NameLength) __builtin_trap();
  if ((result == HeaderBadName) == IsPlainFileName(self.Name)) __builtin_trap();
  if (result != HeaderBadName && (result == HeaderCutShort) != (memory.Position < HeaderLength(self))) __builtin_trap();

  // What is left is read as a later piece, and as its own header again.
  uint32_t position = memory.Position < size ? data[memory.Position] : 2;
  ReadPieceHeader(ByteReaderFromMemory(&memory), self, position);

  // The written form reads back to the same values.
  uint8_t written[MaxHeaderLength];
  uint32_t length = WriteHeader(self, 1, written);
  if (length != HeaderLength(self)) __builtin_trap();
  ByteMemory again = {written, length, 0};
  PayloadHeader back;
  ReadSelfHeader(ByteReaderFromMemory(&again), &back);
  if (back.Kind != self.Kind || back.TotalSize != self.TotalSize || back.PieceCount != self.PieceCount ||
      strcmp(back.Name, self.Name) != 0)
    __builtin_trap();
  ByteMemory piece = {written, length, 0};
  written[4] = 2;
  if (!ReadPieceHeader(ByteReaderFromMemory(&piece), back, 2) && strlen(back.Name) == back.NameLength)
    __builtin_trap();

  // The name as a display name and a folder path.
  PieceNaming naming;
  memset(&naming, 0, sizeof naming);
  char selfPath[PathCapacity];
  size_t n = strlen(self.Name) < (size_t)PathCapacity - 1 ? strlen(self.Name) : (size_t)PathCapacity - 1;
  memcpy(selfPath, self.Name, n);
  selfPath[n] = '\0';
  BuildPiecesFolder(selfPath, 0, 0, &naming);
  DetectNamingScheme(self.Name, self.Name, &naming);
  char path[PathCapacity];
  for (uint32_t k = 2; k < 300; k += 7) {
    if (FormatPiecePath(naming, k, path) && strlen(path) > (size_t)PathCapacity - 1) __builtin_trap();
    PieceFileName(path);
  }
  return 0;
}
