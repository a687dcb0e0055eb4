#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "make_header.h"
#include "payload.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Write(const PayloadHeader &h, uint32_t piece) {
  uint8_t out[MaxHeaderLength + 8];
  memset(out, 0xEE, sizeof out);
  uint32_t n = WriteHeader(h, piece, out);
  EXPECT_EQ(n, HeaderLength(h));
  EXPECT_EQ(out[n], 0xEE) << "wrote past its length";
  return Bytes(out, out + n);
}

// Counts the reads, to check one Read per field.
struct CountingMemory {
  ByteMemory Memory;
  int Reads;
};
uint32_t CountingRead(void *context, void *buffer, uint32_t length) {
  CountingMemory *c = (CountingMemory *)context;
  c->Reads++;
  ByteReader inner = ByteReaderFromMemory(&c->Memory);
  return inner.Read(inner.Context, buffer, length);
}

HeaderResult ReadSelf(const Bytes &b, PayloadHeader *h, int *reads = nullptr, uint32_t *consumed = nullptr) {
  CountingMemory c = {{b.data(), (uint32_t)b.size(), 0}, 0};
  ByteReader r = {&c, CountingRead};
  HeaderResult result = ReadSelfHeader(r, h);
  if (reads) *reads = c.Reads;
  if (consumed) *consumed = c.Memory.Position;
  return result;
}

bool ReadPiece(const Bytes &b, const PayloadHeader &self, uint32_t position) {
  ByteMemory m = {b.data(), (uint32_t)b.size(), 0};
  return ReadPieceHeader(ByteReaderFromMemory(&m), self, position);
}

TEST(PayloadHeader, WritesTheExactLayout) {
  PayloadHeader c = MakeHeader(Counted, "ab", 0x01020304u, 7);
  Bytes expect = {0x5B, 0x7D, 0x28, 0x01, 3, 2, 'a', 'b', 0, 0x04, 0x03, 0x02, 0x01, 7};
  EXPECT_EQ(Write(c, 3), expect);
  EXPECT_EQ(HeaderLength(c), 14u);

  PayloadHeader s = MakeHeader(SizeBounded, "", 5, 0);
  Bytes expect2 = {0x4B, 0xA0, 0xBB, 0x02, 2, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Write(s, 2), expect2);
  EXPECT_EQ(HeaderLength(s), 15u);
}

TEST(PayloadHeader, RoundTripsBothKindsAndNameLengths) {
  std::string longest(255, 'x');
  for (HeaderKind kind : {Counted, SizeBounded}) {
    for (const char *name : {"", "report.doc", longest.c_str()}) {
      PayloadHeader h = MakeHeader(kind, name, 0xFFFFFFFFu, 255);
      Bytes b = Write(h, 1);
      b.push_back(0x99);  // first data byte
      PayloadHeader got;
      int reads = 0;
      uint32_t consumed = 0;
      ASSERT_EQ(ReadSelf(b, &got, &reads, &consumed), HeaderOk);
      EXPECT_EQ(got.Kind, kind);
      EXPECT_STREQ(got.Name, name);
      EXPECT_EQ(got.NameLength, strlen(name));
      EXPECT_EQ(got.TotalSize, 0xFFFFFFFFu);
      EXPECT_EQ(got.PieceCount, kind == Counted ? 255u : 0u);
      EXPECT_EQ(consumed, HeaderLength(h)) << "must stop at the first data byte";
      EXPECT_EQ(reads, 6);
      for (uint32_t piece = 2; piece <= 255; piece += 51)
        EXPECT_TRUE(ReadPiece(Write(h, (uint8_t)piece), h, piece)) << name << " piece " << piece;
    }
  }
}

TEST(PayloadHeader, SelfHeaderMagicAndCorruption) {
  PayloadHeader h;
  struct Case {
    Bytes Data;
    HeaderResult Result;
  } cases[] = {
      {{}, HeaderCorrupted},                               // stub alone
      {{0x5B, 0x7D, 0x28}, HeaderCorrupted},               // magic cut short
      {{0x01, 0x28, 0x7D, 0x5B, 1, 0, 0, 0, 0, 0, 0, 0}, HeaderCorrupted},  // other byte order
      {{0x02, 0xBB, 0xA0, 0x4B, 1, 0, 0, 0, 0, 0, 0, 0}, HeaderCorrupted},
      {{0x5C, 0x7D, 0x28, 0x01, 1, 0, 0, 0, 0, 0, 0, 0}, HeaderCorrupted},
      {{0x5B, 0x7D, 0x28, 0x01}, HeaderCutShort},          // nothing behind the magic
  };
  for (const Case &c : cases) EXPECT_EQ(ReadSelf(c.Data, &h), c.Result);
}

TEST(PayloadHeader, SelfHeaderIgnoresPieceNumberAndForcesTheTerminator) {
  PayloadHeader h = MakeHeader(Counted, "abc", 10, 2);
  Bytes b = Write(h, 200);
  b[6 + 3] = 'Z';  // no NUL at position L
  PayloadHeader got;
  ASSERT_EQ(ReadSelf(b, &got), HeaderOk);
  EXPECT_STREQ(got.Name, "abc");
  EXPECT_EQ(got.TotalSize, 10u);
}

TEST(PayloadHeader, ShortHeaderIsCutShortWithItsFieldsReadAsZeros) {
  PayloadHeader h = MakeHeader(Counted, "abc", 0x11223344u, 9);
  Bytes b = Write(h, 1);
  for (size_t length = 4; length < b.size(); ++length) {
    Bytes cut(b.begin(), b.begin() + length);
    PayloadHeader got;
    EXPECT_EQ(ReadSelf(cut, &got), HeaderCutShort) << length;
    if (length == 4 + 2 + 4 + 2) {  // cut inside TotalSize
      EXPECT_EQ(got.TotalSize, 0x3344u);
      EXPECT_EQ(got.PieceCount, 0u);
    }
    // A later piece cut short is no piece, even where its zeros would match.
    cut = Write(MakeHeader(Counted, "abc", 0x11223344u, 0), 2);
    cut.resize(length);
    EXPECT_FALSE(ReadPiece(cut, MakeHeader(Counted, "abc", 0x11223344u, 0), 2)) << length;
  }
  Bytes whole = Write(MakeHeader(Counted, "abc", 0x11223344u, 0), 2);
  EXPECT_TRUE(ReadPiece(whole, MakeHeader(Counted, "abc", 0x11223344u, 0), 2));
}

TEST(PayloadHeader, RefusesNamesThatLeaveTheFolder) {
  struct Case {
    const char *Name;
    bool Plain;
  } cases[] = {{"", true},         {"report.doc", true}, {"...", true},   {"a..b", true},
               {".", false},       {"..", false},        {"a\\b", false}, {"../x", false},
               {"C:x", false},     {"\\x", false},       {"x/", false},   {"\xE9t\xE9.txt", true}};
  for (const Case &c : cases) {
    EXPECT_EQ(IsPlainFileName(c.Name), c.Plain) << c.Name;
    PayloadHeader got;
    EXPECT_EQ(ReadSelf(Write(MakeHeader(SizeBounded, c.Name, 1, 0), 1), &got), c.Plain ? HeaderOk : HeaderBadName) << c.Name;
    EXPECT_STREQ(got.Name, c.Name);
  }
}

TEST(PayloadHeader, LaterPieceAcceptanceRules) {
  PayloadHeader self = MakeHeader(Counted, "report.doc", 1000, 4);
  PayloadHeader sized = MakeHeader(SizeBounded, "report.doc", 1000, 0);
  const uint32_t nameAt = 6;
  struct Case {
    const char *What;
    const PayloadHeader *Self;
    uint32_t Position;
    void (*Change)(Bytes &);
    bool Accepted;
  } cases[] = {
      {"exact", &self, 3, [](Bytes &) {}, true},
      {"number too high", &self, 2, [](Bytes &) {}, false},
      {"number too low", &self, 4, [](Bytes &) {}, false},
      {"other kind", &sized, 3, [](Bytes &) {}, false},
      {"own length ignored", &self, 3, [](Bytes &b) { b[5] = 99; }, true},
      {"name case", &self, 3, [](Bytes &b) { b[nameAt] = 'R'; }, false},
      {"no NUL in field", &self, 3, [](Bytes &b) { b[nameAt + 10] = 'x'; }, false},
      {"shorter name ends early", &self, 3, [](Bytes &b) { b[nameAt + 6] = 0; }, false},
      {"total differs by one", &self, 3, [](Bytes &b) { b[nameAt + 11]++; }, false},
      {"total high byte", &self, 3, [](Bytes &b) { b[nameAt + 14] = 1; }, false},
      {"count differs", &self, 3, [](Bytes &b) { b[nameAt + 15] = 5; }, false},
      {"cut inside count", &self, 3, [](Bytes &b) { b.pop_back(); }, false},
      {"cut at magic", &self, 3, [](Bytes &b) { b.resize(3); }, false},
  };
  for (const Case &c : cases) {
    Bytes b = Write(*c.Self, 3);
    c.Change(b);
    EXPECT_EQ(ReadPiece(b, self, c.Position), c.Accepted) << c.What;
  }
}

TEST(PayloadHeader, SizeBoundedReservedIsNotCompared) {
  PayloadHeader self = MakeHeader(SizeBounded, "a", 7, 0);
  Bytes b = Write(self, 2);
  b[b.size() - 1] = 0xAB;
  b[b.size() - 4] = 0xCD;
  EXPECT_TRUE(ReadPiece(b, self, 2));
  EXPECT_FALSE(ReadPiece(b, self, 258)) << "one byte cannot hold 258";
}

TEST(PayloadHeader, ShortSelfNameReadsThePieceFieldWithItsLength) {
  // The self field held a NUL before L: the name is the part before it, and
  // a piece whose field matches up to its first NUL is accepted.
  PayloadHeader self = MakeHeader(Counted, "abcd", 3, 2);
  Bytes sb = Write(self, 1);
  sb[6 + 2] = 0;
  PayloadHeader got;
  ASSERT_EQ(ReadSelf(sb, &got), HeaderOk);
  EXPECT_STREQ(got.Name, "ab");
  EXPECT_EQ(got.NameLength, 4);
  Bytes piece = sb;
  piece[4] = 2;
  EXPECT_TRUE(ReadPiece(piece, got, 2));
}

// The large kind: 32-bit numbers and counts, a 64-bit total, L + 22 bytes.
TEST(PayloadHeader, LargeWritesTheExactLayout) {
  PayloadHeader h = MakeHeader(Large, "ab", 0x0000000100000005ull, 300);
  Bytes expect = {0x4D, 0x56, 0x52, 0x4B, 0x2C, 0x01, 0, 0, 2, 'a', 'b', 0,
                  0x05, 0, 0, 0, 0x01, 0, 0, 0, 0x2C, 0x01, 0, 0};
  EXPECT_EQ(Write(h, 300), expect);
  EXPECT_EQ(HeaderLength(h), 24u);
}

TEST(PayloadHeader, LargeRoundTripsAtItsLimits) {
  std::string longest(255, 'x');
  struct Case {
    const char *Name;
    uint64_t Total;
    uint32_t Count;
    uint32_t Piece;
  } cases[] = {
      {"", 0, 1, 1},
      {"movie.mkv", 0x100000004ull, 2, 2},
      {"disk.img", 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {longest.c_str(), 5, 300, 257},
  };
  for (const Case &c : cases) {
    PayloadHeader h = MakeHeader(Large, c.Name, c.Total, c.Count);
    Bytes b = Write(h, c.Piece);
    b.push_back(0x99);
    PayloadHeader got;
    int reads = 0;
    uint32_t consumed = 0;
    ASSERT_EQ(ReadSelf(b, &got, &reads, &consumed), HeaderOk) << c.Name;
    EXPECT_EQ(got.Kind, Large);
    EXPECT_STREQ(got.Name, c.Name);
    EXPECT_EQ(got.TotalSize, c.Total);
    EXPECT_EQ(got.PieceCount, c.Count);
    EXPECT_EQ(got.PieceNumber, c.Piece);
    EXPECT_EQ(consumed, HeaderLength(h));
    EXPECT_EQ(reads, 6);
    if (c.Piece >= 2) {
      EXPECT_TRUE(ReadPiece(Write(h, c.Piece), h, c.Piece));
      EXPECT_FALSE(ReadPiece(Write(h, c.Piece), h, c.Piece - 1));
    }
  }
}

TEST(PayloadHeader, LargeRefusals) {
  PayloadHeader self = MakeHeader(Large, "big.iso", 0x123456789ull, 300);
  const uint32_t nameAt = 9, totalAt = nameAt + 8, countAt = totalAt + 8;
  struct Case {
    const char *What;
    uint32_t Position;
    void (*Change)(Bytes &);
    bool Accepted;
  } cases[] = {
      {"exact", 258, [](Bytes &) {}, true},
      {"number's high byte", 258, [](Bytes &b) { b[7] = 1; }, false},
      {"number as one byte", 2, [](Bytes &b) { b[4] = 2; }, false},
      {"name", 258, [](Bytes &b) { b[nameAt] = 'B'; }, false},
      {"total's high word", 258, [](Bytes &b) { b[totalAt + 4]++; }, false},
      {"total's top byte", 258, [](Bytes &b) { b[totalAt + 7] = 0x80; }, false},
      {"count's high byte", 258, [](Bytes &b) { b[countAt + 2] = 1; }, false},
      {"cut inside count", 258, [](Bytes &b) { b.pop_back(); }, false},
      {"counted magic", 258, [](Bytes &b) { b[0] = 0x5B, b[1] = 0x7D, b[2] = 0x28, b[3] = 0x01; }, false},
  };
  for (const Case &c : cases) {
    Bytes b = Write(self, 258);
    c.Change(b);
    EXPECT_EQ(ReadPiece(b, self, c.Position), c.Accepted) << c.What;
  }
  // Neither classic kind takes a large piece, nor the large kind a classic one.
  PayloadHeader counted = MakeHeader(Counted, "big.iso", 5, 3);
  EXPECT_FALSE(ReadPiece(Write(self, 2), counted, 2));
  EXPECT_FALSE(ReadPiece(Write(counted, 2), MakeHeader(Large, "big.iso", 5, 3), 2));
  // A self header: cut short anywhere is said; the magic with one byte off is no kind.
  Bytes whole = Write(self, 1);
  for (size_t length = 4; length < whole.size(); ++length) {
    PayloadHeader got;
    EXPECT_EQ(ReadSelf(Bytes(whole.begin(), whole.begin() + length), &got), HeaderCutShort) << length;
  }
  for (int at = 0; at < 4; ++at) {
    Bytes b = whole;
    b[at] ^= 0x01;
    PayloadHeader got;
    EXPECT_EQ(ReadSelf(b, &got), HeaderCorrupted) << at;
  }
  PayloadHeader got;
  EXPECT_EQ(ReadSelf(Write(MakeHeader(Large, "..", 1, 1), 1), &got), HeaderBadName);
}

TEST(PayloadHeader, ClassicFitsBelowFourGiBAndUpTo255Pieces) {
  EXPECT_TRUE(FitsClassic(0xFFFFFFFFull, 255));
  EXPECT_TRUE(FitsClassic(0, 1));
  EXPECT_FALSE(FitsClassic(0x100000000ull, 1));
  EXPECT_FALSE(FitsClassic(1000, 256));
}

}  // namespace
