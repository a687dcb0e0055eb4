/*
 * Checks CRC-32 arithmetic and the byte record that stores a whole file's sum together with the
 * sums of its pieces. Crc32Update is first proved against known values and a bitwise oracle, then
 * serves as the reference for the wide methods and for combining. On the record side, Record
 * builds a filled struct, WritePieceSums lays it out in a guarded buffer, and ReadPieceSums brings
 * it back, while U32At looks at the raw offsets so that a mistake shared by writer and reader
 * still shows.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "piece_sums.h"

namespace {

// Bit by bit, straight from the polynomial: an oracle apart from the table.
uint32_t BitwiseCrc(const uint8_t *p, size_t n) {
  // The state starts as all ones and is inverted at the end, so empty input gives ~0xFFFFFFFF = 0,
  // the same as Crc32Update(0, "", 0).
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

TEST(Crc32, KnownValuesAndSplitFeeding) {
  EXPECT_EQ(Crc32Update(0, "", 0), 0u);
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);  // the usual check value
  EXPECT_EQ(Crc32Update(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  std::vector<uint8_t> data(5000);
  // i * 131 alone repeats after 256 bytes. The shifted term makes neighbouring 1024-byte blocks
  // differ, so a block fed twice or out of order changes the sum.
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 131 + (i >> 7));
  uint32_t whole = Crc32Update(0, data.data(), data.size());
  EXPECT_EQ(whole, BitwiseCrc(data.data(), data.size()));
  // Fed in 1024-byte blocks and a short tail, as the stub feeds it.
  uint32_t fed = 0;
  // Each result is the seed of the next call. 5000 bytes make four full blocks and a tail of 904.
  for (size_t at = 0; at < data.size(); at += 1024)
    fed = Crc32Update(fed, data.data() + at, data.size() - at < 1024 ? data.size() - at : 1024);
  EXPECT_EQ(fed, whole);
  data[4321] ^= 0x10;
  EXPECT_NE(Crc32Update(0, data.data(), data.size()), whole);
}

// Version stays 0 from the memset, and the tests expect such a record to be written as version 1.
PieceSums Record(uint32_t count, uint32_t fileSum) {
  PieceSums s;
  memset(&s, 0, sizeof s);
  s.PieceCount = count;
  s.FileSum = fileSum;
  // Slots beyond count are filled too, so the writer itself has to leave them out. The product
  // binds before the xor: with fileSum 7, piece 1 gets 0x01010101 ^ 7 = 0x01010106.
  for (uint32_t i = 0; i < PieceSumsMaxPieces; i++) s.PieceSum[i] = 0x01010101u * (i + 1) ^ fileSum;
  return s;
}

// Little-endian by hand, whatever the host's order. The casts keep a high top byte from being
// shifted into the sign bit of an int.
uint32_t U32At(const uint8_t *p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

TEST(PieceSums, RecordsWrittenAndReadBack) {
  ASSERT_EQ(PieceSumsSize, 1036u);
  // Up to 255 pieces, each sum is kept. From 256 on none is, not even the first 255, yet the count
  // and the file sum are still stored.
  const struct {
    uint32_t Count;
    uint32_t FileSum;
    uint32_t SumsKept;  // piece sums that survive the write
  } cases[] = {{1, 0xCBF43926u, 1}, {2, 0, 2}, {16, 0xFFFFFFFFu, 16}, {255, 0x12345678u, 255},
               {256, 0x9ABCDEF0u, 0}, {1000, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Count);
    PieceSums in = Record(c.Count, c.FileSum);
    uint8_t bytes[PieceSumsSize + 4];
    memset(bytes, 0xEE, sizeof bytes);
    WritePieceSums(in, bytes);
    EXPECT_EQ(bytes[PieceSumsSize], 0xEE) << "wrote past the record";
    EXPECT_EQ(memcmp(bytes, "PSMS", 4), 0);
    EXPECT_EQ(U32At(bytes + 4), 1u);
    EXPECT_EQ(U32At(bytes + 8), c.Count);
    EXPECT_EQ(U32At(bytes + 12), c.FileSum);
    PieceSums out;
    // Filled with junk so that a slot the reader fails to clear shows up as 0xAAAAAAAA instead of
    // passing for the expected 0.
    memset(&out, 0xAA, sizeof out);
    ASSERT_TRUE(ReadPieceSums(bytes, PieceSumsSize, &out));
    EXPECT_EQ(out.PieceCount, c.Count);
    EXPECT_EQ(out.FileSum, c.FileSum);
    // Piece numbers start at 1 and array slots at 0, hence n - 1 below; number 0 names no piece.
    for (uint32_t n = 1; n <= PieceSumsMaxPieces; n++) {
      bool kept = n <= c.SumsKept;
      EXPECT_EQ(HasPieceSum(out, n), kept) << n;
      EXPECT_EQ(out.PieceSum[n - 1], kept ? in.PieceSum[n - 1] : 0u) << n;
    }
    EXPECT_FALSE(HasPieceSum(out, 0));
  }
}

TEST(PieceSums, UnstampedOrForeignRecordsAreNotRead) {
  PieceSums out;
  uint8_t zeros[PieceSumsSize] = {0};
  EXPECT_FALSE(ReadPieceSums(zeros, sizeof zeros, &out)) << "a stub as built is not stamped";
  uint8_t bytes[PieceSumsSize];
  WritePieceSums(Record(3, 7), bytes);
  EXPECT_TRUE(ReadPieceSums(bytes, sizeof bytes, &out));
  EXPECT_FALSE(ReadPieceSums(bytes, sizeof bytes - 1, &out)) << "too short";
  EXPECT_FALSE(ReadPieceSums(NULL, 0, &out));
  bytes[4] = 3;
  EXPECT_FALSE(ReadPieceSums(bytes, sizeof bytes, &out)) << "an unknown version";
  // The good version is put back first, so that the tag is the one thing wrong.
  bytes[4] = 1;
  bytes[0] = 'X';
  EXPECT_FALSE(ReadPieceSums(bytes, sizeof bytes, &out)) << "another tag";
}

// Version 2: version 1's fields, then piece 1's length (64 bits) and the
// SHA-256; read only from a record with room for them (a stub built for
// version 1 has 1036 bytes).
TEST(PieceSums, Version2WrittenAndReadBack) {
  // Version 1's 1036 bytes, plus 8 for the length and 32 for the digest.
  ASSERT_EQ(PieceSumsV2Size, 1076u);
  PieceSums in = Record(3, 0xCAFEF00Du);
  in.Version = 2;
  // Wider than 32 bits on purpose: the low half 0x23456789 lands at offset 1036 and the high half
  // 1 at 1040.
  in.FirstDataLength = 0x123456789ull;
  for (uint32_t i = 0; i < PieceSumsDigestSize; i++) in.FileDigest[i] = (uint8_t)(i * 9 + 1);
  uint8_t bytes[PieceSumsV2Size + 4];
  memset(bytes, 0xEE, sizeof bytes);
  WritePieceSums(in, bytes);
  EXPECT_EQ(bytes[PieceSumsV2Size], 0xEE) << "wrote past the record";
  EXPECT_EQ(U32At(bytes + 4), 2u);
  EXPECT_EQ(U32At(bytes + 1036), 0x23456789u);
  EXPECT_EQ(U32At(bytes + 1040), 1u);
  EXPECT_EQ(memcmp(bytes + 1044, in.FileDigest, 32), 0);
  PieceSums out;
  memset(&out, 0xAA, sizeof out);
  ASSERT_TRUE(ReadPieceSums(bytes, PieceSumsV2Size, &out));
  EXPECT_TRUE(HasFileDigest(out));
  EXPECT_EQ(out.PieceCount, 3u);
  EXPECT_EQ(out.FileSum, 0xCAFEF00Du);
  EXPECT_EQ(out.PieceSum[2], in.PieceSum[2]);
  EXPECT_EQ(out.FirstDataLength, in.FirstDataLength);
  EXPECT_EQ(memcmp(out.FileDigest, in.FileDigest, 32), 0);
  EXPECT_FALSE(ReadPieceSums(bytes, PieceSumsV2Size - 1, &out)) << "no room for version 2's fields";
  // Version 1 reads as ever, from a record of either size, and carries no digest.
  in.Version = 1;
  // FirstDataLength is still set in the struct, so if version 1 wrote it, offset 1036 would no
  // longer be zero.
  memset(bytes, 0, sizeof bytes);
  WritePieceSums(in, bytes);
  EXPECT_EQ(U32At(bytes + 4), 1u);
  EXPECT_EQ(U32At(bytes + 1036), 0u) << "version 1 writes nothing past its fields";
  ASSERT_TRUE(ReadPieceSums(bytes, PieceSumsV2Size, &out));
  EXPECT_FALSE(HasFileDigest(out));
}

}  // namespace

#include "crc32_wide.h"

namespace {

TEST(Crc32, WideGivesTheSameValuesAtEveryLengthAndOffset) {
  // Every way this processor has (the table always), so that each one is
  // checked where it can run.
  std::vector<uint8_t> data(1100);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7919 >> 3);
  std::vector<uint8_t> big(200003);
  uint32_t x = 12345;
  for (uint8_t &b : big) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
  // Relies on the enum's order: each method from the table up to the best one must be able to run
  // here.
  for (int m = Crc32Table; m <= Crc32WideBest(); m++) {
    Crc32WideMethod method = (Crc32WideMethod)m;
    // Nine starts shift the pointer's alignment, and the seed carries the sum of the bytes
    // skipped. 13 shares no factor with 64, so the 85 or so lengths reach every remainder modulo
    // 64.
    for (size_t start = 0; start < 9; start++)
      for (size_t n = 0; start + n <= data.size(); n += 13) {
        uint32_t seed = Crc32Update(0, data.data(), start);
        EXPECT_EQ(Crc32UpdateWideBy(method, seed, data.data() + start, n), Crc32Update(seed, data.data() + start, n))
            << "method " << m << " start " << start << " length " << n;
      }
    // Long runs through the folding loops, and a flipped bit anywhere in them.
    EXPECT_EQ(Crc32UpdateWideBy(method, 0, big.data(), big.size()), Crc32Update(0, big.data(), big.size())) << m;
    EXPECT_EQ(Crc32UpdateWideBy(method, 0, big.data() + 1, 65536), Crc32Update(0, big.data() + 1, 65536)) << m;
    uint32_t sound = Crc32UpdateWideBy(method, 0, big.data(), big.size());
    for (size_t at : {0, 63, 64, 255, 256, 100000, 200002}) {
      big[at] ^= 0x04;
      EXPECT_NE(Crc32UpdateWideBy(method, 0, big.data(), big.size()), sound) << m << " " << at;
      EXPECT_EQ(Crc32UpdateWideBy(method, 0, big.data(), big.size()), Crc32Update(0, big.data(), big.size()))
          << m << " " << at;
      // Undone before the next position, so each comparison with sound is about a single flipped
      // bit.
      big[at] ^= 0x04;
    }
  }
  EXPECT_EQ(Crc32UpdateWide(0, big.data(), big.size()), Crc32Update(0, big.data(), big.size()));
}

TEST(Crc32, CombinedValueIsTheValueOfTheWhole) {
  std::vector<uint8_t> data(70000);
  uint32_t x = 99;
  for (uint8_t &b : data) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
  uint32_t whole = Crc32Update(0, data.data(), data.size());
  // The first and last cuts leave one side empty; its sum is 0 and must not disturb the other
  // side's.
  for (size_t cut : {(size_t)0, (size_t)1, (size_t)255, (size_t)4096, data.size() - 1, data.size()}) {
    uint32_t first = Crc32Update(0, data.data(), cut);
    uint32_t second = Crc32Update(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(Crc32Combine(first, second, data.size() - cut), whole) << cut;
  }
  // Lengths past 4 GiB: combining is associative only when every length is
  // taken whole (a length cut to 32 bits breaks it).
  uint32_t a = 0x12345678u, b = 0x9ABCDEF0u, c = 0x0F1E2D3Cu;
  // 3 GiB and 2 GiB + 7 add up to 5 GiB + 7, which 32 bits would cut to 1 GiB + 7. The sums are
  // arbitrary numbers, so no data of that size is needed.
  uint64_t lb = 3ull << 30, lc = (2ull << 30) + 7;
  EXPECT_EQ(Crc32Combine(Crc32Combine(a, b, lb), c, lc), Crc32Combine(a, Crc32Combine(b, c, lc), lb + lc));
  EXPECT_NE(Crc32Combine(a, b, lb + lc), Crc32Combine(a, b, (uint32_t)(lb + lc)));
}

}  // namespace
