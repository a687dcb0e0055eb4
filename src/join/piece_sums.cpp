#include "piece_sums.h"

namespace {

// Built on first use; a zeroed array in .bss costs the stub no file size and
// needs no constructor. Entry 0 is 0 in the table too, so entry 1 tells.
uint32_t CrcTable[256];

void BuildCrcTable() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    CrcTable[i] = c;
  }
}

uint32_t LoadU32(const uint8_t *p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void StoreU32(uint8_t *p, uint32_t value) {
  p[0] = (uint8_t)value;
  p[1] = (uint8_t)(value >> 8);
  p[2] = (uint8_t)(value >> 16);
  p[3] = (uint8_t)(value >> 24);
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void *data, size_t length) {
  if (!CrcTable[1]) BuildCrcTable();
  const uint8_t *p = (const uint8_t *)data;
  crc = ~crc;
  while (length--) crc = CrcTable[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool ReadPieceSums(const uint8_t *bytes, uint32_t size, PieceSums *sums) {
  if (!bytes || size < PieceSumsSize || LoadU32(bytes) != PieceSumsTag || LoadU32(bytes + 4) != PieceSumsVersion)
    return false;
  sums->PieceCount = LoadU32(bytes + 8);
  sums->FileSum = LoadU32(bytes + 12);
  for (uint32_t i = 0; i < PieceSumsMaxPieces; i++) sums->PieceSum[i] = LoadU32(bytes + 16 + 4 * i);
  return true;
}

bool HasPieceSum(const PieceSums &sums, uint32_t number) {
  return number >= 1 && number <= sums.PieceCount && sums.PieceCount <= PieceSumsMaxPieces;
}

void WritePieceSums(const PieceSums &sums, uint8_t *out) {
  StoreU32(out, PieceSumsTag);
  StoreU32(out + 4, PieceSumsVersion);
  StoreU32(out + 8, sums.PieceCount);
  StoreU32(out + 12, sums.FileSum);
  for (uint32_t i = 0; i < PieceSumsMaxPieces; i++)
    StoreU32(out + 16 + 4 * i, HasPieceSum(sums, i + 1) ? sums.PieceSum[i] : 0);
}
