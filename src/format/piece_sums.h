// The checksum record that `mendrel split` stamps into the stub copy at the
// front of a set, and the CRC-32 that fills it. The record lives in the
// stub's RT_RCDATA resource "PieceSums"; a stub is built with it all zeros,
// which means "not stamped": such a set joins exactly as one without it.
// Portable (no windows.h): read by the stub and the tool, written by the tool.
#ifndef MENDREL_PIECE_SUMS_H
#define MENDREL_PIECE_SUMS_H

#include <stddef.h>
#include <stdint.h>

// The common CRC-32 (reflected polynomial 0xEDB88320, start and end inverted).
// Crc32Update continues a running value: start from 0 and feed the bytes in
// as many calls as wanted; the result after the last call is the CRC.
uint32_t Crc32Update(uint32_t crc, const void *data, size_t length);

const uint32_t PieceSumsTag = 0x534D5350u;  // "PSMS" on disk
const uint32_t PieceSumsMaxPieces = 255;
// Version 1: the CRC-32s. Version 2 adds piece 1's data length (which ends
// piece 1 in a signed self-joining file, before the signing tool's padding)
// and the SHA-256 of the whole rebuilt file, after version 1's fields.
const uint32_t PieceSumsSize = 16 + 4 * PieceSumsMaxPieces;  // 1036 bytes: version 1
const uint32_t PieceSumsV2Size = PieceSumsSize + 8 + 32;     // 1076 bytes: version 2
const uint32_t PieceSumsDigestSize = 32;

struct PieceSums {
  uint32_t Version;     // 1 or 2
  uint32_t PieceCount;  // pieces in the set; above 255 only FileSum is recorded
  uint32_t FileSum;     // CRC-32 of the whole rebuilt file
  uint32_t PieceSum[PieceSumsMaxPieces];  // CRC-32 of each piece's data (after its header)
  // Version 2 only:
  uint64_t FirstDataLength;               // bytes of piece 1's data
  uint8_t FileDigest[PieceSumsDigestSize];  // SHA-256 of the whole rebuilt file
};

// True when the record's bytes are a stamped record of a version this code
// reads (1, or 2 in a record of at least PieceSumsV2Size bytes); false for
// the zeros of an unstamped stub, a record too short, or an unknown tag or
// version (then the set is treated as carrying no sums).
bool ReadPieceSums(const uint8_t *bytes, uint32_t size, PieceSums *sums);

// Whether piece `number` (from 1) has a recorded sum.
bool HasPieceSum(const PieceSums &sums, uint32_t number);

// Whether the record carries version 2's fields (piece 1's length, the SHA-256).
inline bool HasFileDigest(const PieceSums &sums) { return sums.Version >= 2; }

// Writes the record of sums.Version (PieceSumsSize bytes for version 1,
// PieceSumsV2Size for version 2); sums of pieces past 255 or past
// PieceCount are written as zeros.
void WritePieceSums(const PieceSums &sums, uint8_t *out);

#endif
