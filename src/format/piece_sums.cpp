/*
 * Converts the checksum record between its byte layout and a PieceSums, and computes CRC-32
 * values. Integers pass through LoadU32 and StoreU32, so the layout is little-endian on any
 * machine. Reader and writer share the offsets: tag at 0, version at 4, piece count at 8, file sum
 * at 12, piece sums from 16, and version 2's tail from PieceSumsSize.
 */
#include "piece_sums.h"

#include <string.h>

namespace {

// Half a byte a step through a 16-entry table: 64 bytes of constants and no
// code to build them, which suits the stub's size; the stub's copy is bound
// by its 1 KiB reads and writes, not by this.
const uint32_t CrcNibble[16] = {0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
                                0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
                                0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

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
  const uint8_t *p = (const uint8_t *)data;
  crc = ~crc;
  while (length--) {
    crc ^= *p++;
    // Low half of the byte first, as the reflected polynomial requires; the second step takes the
    // high half.
    crc = (crc >> 4) ^ CrcNibble[crc & 15];
    crc = (crc >> 4) ^ CrcNibble[crc & 15];
  }
  return ~crc;
}

bool ReadPieceSums(const uint8_t *bytes, uint32_t size, PieceSums *sums) {
  // The size is tested before the first load, so a short buffer is not read at all.
  if (!bytes || size < PieceSumsSize || LoadU32(bytes) != PieceSumsTag) return false;
  uint32_t version = LoadU32(bytes + 4);
  if (version != 1 && (version != 2 || size < PieceSumsV2Size)) return false;
  sums->Version = version;
  sums->PieceCount = LoadU32(bytes + 8);
  sums->FileSum = LoadU32(bytes + 12);
  for (uint32_t i = 0; i < PieceSumsMaxPieces; i++) sums->PieceSum[i] = LoadU32(bytes + 16 + 4 * i);
  // Cleared for version 1, which has no tail, so nothing the caller left in sums shows through.
  sums->FirstDataLength = 0;
  memset(sums->FileDigest, 0, PieceSumsDigestSize);
  if (version == 2) {
    const uint8_t *tail = bytes + PieceSumsSize;
    sums->FirstDataLength = LoadU32(tail) | (uint64_t)LoadU32(tail + 4) << 32;
    memcpy(sums->FileDigest, tail + 8, PieceSumsDigestSize);
  }
  return true;
}

bool HasPieceSum(const PieceSums &sums, uint32_t number) {
  // A PieceCount of 300 denies even piece 5 a sum, as the record then holds only FileSum.
  return number >= 1 && number <= sums.PieceCount && sums.PieceCount <= PieceSumsMaxPieces;
}

void WritePieceSums(const PieceSums &sums, uint8_t *out) {
  StoreU32(out, PieceSumsTag);
  StoreU32(out + 4, HasFileDigest(sums) ? 2 : 1);
  StoreU32(out + 8, sums.PieceCount);
  StoreU32(out + 12, sums.FileSum);
  for (uint32_t i = 0; i < PieceSumsMaxPieces; i++)
    StoreU32(out + 16 + 4 * i, HasPieceSum(sums, i + 1) ? sums.PieceSum[i] : 0);
  if (HasFileDigest(sums)) {
    uint8_t *tail = out + PieceSumsSize;
    StoreU32(tail, (uint32_t)sums.FirstDataLength);
    StoreU32(tail + 4, (uint32_t)(sums.FirstDataLength >> 32));
    memcpy(tail + 8, sums.FileDigest, PieceSumsDigestSize);
  }
}
