// libFuzzer target: the PE resource walker on whatever a crafted or damaged
// executable may hold, PE32 and PE32+ alike.
#include <stdint.h>
#include <string.h>

#include "pe_resource.h"

namespace {

// A file read through a descriptor: a seek past the end succeeds and a read
// of nothing there "succeeds" too. The walker has to give the same answer
// over it as over the buffer, which refuses any read beyond the end.
struct Seekable {
  const uint8_t *Data;
  size_t Size;
  uint32_t Reads;
};

int SeekableReadAt(void *context, uint32_t offset, void *buffer, uint32_t length) {
  Seekable *s = static_cast<Seekable *>(context);
  s->Reads++;
  if (length == 0) return 1;
  if (offset >= s->Size || length > s->Size - offset) return 0;
  memcpy(buffer, s->Data + offset, length);
  return 1;
}

void CheckInside(PeResult result, const PeResourceLocation &where, size_t size) {
  if (result != PeOk) return;
  // Every size, 0 included: the resource's bytes lie inside the file.
  if (where.FileOffset > size || where.Size > size - where.FileOffset) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFu) return 0;
  PeMemory memory = {data, size};
  PeResourceLocation where = {0xFFFFFFFFu, 0xFFFFFFFFu};
  PeResult result = PeFindRcData(PeSourceFromMemory(&memory), "ExecSize", &where);
  CheckInside(result, where, size);
  if (result == PeOk) {
    // What was found can be read in full from the buffer (ASan watches the bytes).
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < where.Size; i++) sum = (uint8_t)(sum + data[where.FileOffset + i]);
    (void)sum;
  }

  // The same file seen through a descriptor gives the same answer.
  Seekable seekable = {data, size, 0};
  PeSource fdLike = {&seekable, SeekableReadAt};
  PeResourceLocation other = {0, 0};
  PeResult otherResult = PeFindRcData(fdLike, "ExecSize", &other);
  CheckInside(otherResult, other, size);
  if (otherResult != result) __builtin_trap();
  if (result == PeOk && (other.FileOffset != where.FileOffset || other.Size != where.Size)) __builtin_trap();

  // Names match without regard to ASCII case, as Windows matches them.
  PeResourceLocation upper = {0, 0};
  PeResult upperResult = PeFindRcData(PeSourceFromMemory(&memory), "EXECSIZE", &upper);
  if (upperResult != result) __builtin_trap();
  if (result == PeOk && (upper.FileOffset != where.FileOffset || upper.Size != where.Size)) __builtin_trap();
  if (PeResultText(result) == NULL) __builtin_trap();

  // Where the section data ends (what tells a self-joining file cut short
  // inside its stub): the same through a descriptor, and past every
  // resource found, which a section holds.
  uint32_t end = 0, otherEnd = 0;
  PeResult endResult = PeImageFileEnd(PeSourceFromMemory(&memory), &end);
  if (PeImageFileEnd(fdLike, &otherEnd) != endResult || (endResult == PeOk && otherEnd != end)) __builtin_trap();
  if (result == PeOk && endResult == PeOk && end != 0xFFFFFFFFu && (uint64_t)where.FileOffset + where.Size > end)
    __builtin_trap();
  return 0;
}
