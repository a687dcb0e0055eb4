// Fuzz target: the checksum record that a set's stub carries (outside input
// for `mendrel info` and `join`, and for the stub), and the two CRC-32s that
// fill and check it (the stub's compact one, the tool's wide one).
#include <stdint.h>
#include <string.h>

#include "crc32_wide.h"
#include "piece_sums.h"

static void Check(bool holds) {
  if (!holds) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PieceSums sums;
  memset(&sums, 0xA5, sizeof sums);
  if (ReadPieceSums(data, (uint32_t)size, &sums)) {
    // Read only from a whole record of our tag and a version it knows.
    Check(size >= PieceSumsSize);
    Check(data[0] == 'P' && data[1] == 'S' && data[2] == 'M' && data[3] == 'S');
    // A sum is recorded only for a piece within the count, and never past 255.
    for (uint32_t n = 0; n <= PieceSumsMaxPieces + 1; ++n)
      Check(HasPieceSum(sums, n) == (n >= 1 && n <= sums.PieceCount && sums.PieceCount <= PieceSumsMaxPieces));
    // Version 2 only from a record with room for its fields.
    Check(sums.Version == 1 || (sums.Version == 2 && size >= PieceSumsV2Size));
    // Written again, it reads back the same for everything recorded.
    uint8_t again[PieceSumsV2Size];
    WritePieceSums(sums, again);
    PieceSums back;
    Check(ReadPieceSums(again, PieceSumsV2Size, &back));
    Check(back.Version == sums.Version && back.PieceCount == sums.PieceCount && back.FileSum == sums.FileSum);
    for (uint32_t n = 1; n <= PieceSumsMaxPieces; ++n)
      Check(back.PieceSum[n - 1] == (HasPieceSum(sums, n) ? sums.PieceSum[n - 1] : 0));
    if (HasFileDigest(sums))
      Check(back.FirstDataLength == sums.FirstDataLength &&
            memcmp(back.FileDigest, sums.FileDigest, PieceSumsDigestSize) == 0);
  } else {
    Check(size < PieceSumsSize ||
          (memcmp(data, "PSMS\1\0\0\0", 8) != 0 && (size < PieceSumsV2Size || memcmp(data, "PSMS\2\0\0\0", 8) != 0)));
  }
  // Both CRCs agree, and a running value over two parts equals one over the whole.
  size_t cut = size ? data[size - 1] % (size + 1) : 0;
  uint32_t whole = Crc32Update(0, data, size);
  Check(Crc32UpdateWide(0, data, size) == whole);
  Check(Crc32Update(Crc32Update(0, data, cut), data + cut, size - cut) == whole);
  Check(Crc32UpdateWide(Crc32UpdateWide(0, data, cut), data + cut, size - cut) == whole);
  return 0;
}
