// Where piece 1's data ends in a self-joining file, signed or not: the rule
// that the stub and the tool share.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "first_piece.h"

namespace {

TEST(FirstPiece, EndsBeforeTheSignaturesPaddingAndTable) {
  // A file of 1000 bytes whose data starts at 100; a signed one has its
  // table at 800 (200 bytes to the end).
  const uint64_t size = 1000, start = 100;
  struct Case {
    const char *Name;
    PeCertificateTable Table;
    int Version;           // 0: no record
    uint64_t Recorded;     // piece 1's length in a version 2 record
    size_t NonZeroAt;      // a byte of the padding that is not zero (0: none)
    FirstPieceResult Result;
    uint64_t Length;
  } cases[] = {
      {"unsigned", {0, 0}, 2, 123, 0, FirstPieceOk, 900},
      {"unsigned, no record", {0, 0}, 0, 0, 0, FirstPieceOk, 900},
      {"signed, no padding", {800, 200}, 2, 700, 0, FirstPieceOk, 700},
      {"signed, 7 bytes of padding", {800, 200}, 2, 693, 0, FirstPieceOk, 693},
      {"signed, 8 bytes between", {800, 200}, 2, 692, 0, FirstPieceBadLength, 0},
      {"signed, recorded past the table", {800, 200}, 2, 701, 0, FirstPieceBadLength, 0},
      {"signed, padding not zeros", {800, 200}, 2, 695, 797, FirstPiecePadding, 0},
      {"signed, empty data", {100, 900}, 2, 0, 0, FirstPieceOk, 0},
      {"signed, version 1 record: up to the table", {800, 200}, 1, 0, 0, FirstPieceOk, 700},
      {"signed, no record: up to the table", {800, 200}, 0, 0, 0, FirstPieceOk, 700},
      {"table inside the stub", {50, 950}, 2, 0, 0, FirstPieceBadTable, 0},
      {"table over the header", {99, 901}, 2, 0, 0, FirstPieceBadTable, 0},
      {"table short of the end", {800, 199}, 2, 700, 0, FirstPieceBadTable, 0},
      {"table past the end", {800, 201}, 2, 700, 0, FirstPieceBadTable, 0},
      {"table of no bytes", {1000, 0}, 2, 900, 0, FirstPieceBadTable, 0},
      {"table at offset 0", {0, 1000}, 2, 0, 0, FirstPieceBadTable, 0},
      {"size wraps 32 bits", {800, 0xFFFFFFFFu}, 2, 700, 0, FirstPieceBadTable, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> file(size, 0xAB);
    uint64_t dataEnd = start + c.Recorded;
    if (c.Table.Offset > dataEnd && c.Table.Offset <= size) memset(&file[dataEnd], 0, c.Table.Offset - dataEnd);
    if (c.NonZeroAt) file[c.NonZeroAt] = 1;
    PeMemory m = {file.data(), file.size()};
    PieceSums sums;
    memset(&sums, 0, sizeof sums);
    sums.Version = c.Version;
    sums.FirstDataLength = c.Recorded;
    uint64_t length = 0;
    FirstPieceResult r =
        FindFirstPieceData(PeSourceFromMemory(&m), size, start, c.Table, c.Version ? &sums : NULL, &length);
    EXPECT_EQ(r, c.Result);
    if (r == FirstPieceOk) {
      EXPECT_EQ(length, c.Length);
    }
  }
}

}  // namespace
