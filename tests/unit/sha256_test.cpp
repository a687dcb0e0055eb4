// The stub's compact SHA-256 against digests computed apart from it (Python's
// hashlib): the lengths around the padding's edges, and data fed in pieces
// as the stub's copy feeds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sha256.h"

namespace {

std::string Hex(const uint8_t *d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < Sha256Size; i++) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> d(n);
  // The digests below belong to exactly these bytes: change the formula and they must be computed
  // anew. The shifted term keeps the pattern from repeating every 256 bytes.
  for (size_t i = 0; i < n; i++) d[i] = (uint8_t)(i * 7 + (i >> 8));
  return d;
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // Padding takes at least 9 bytes, a marker and a 64-bit length. 55 + 9 = 64 still fits one
  // block, while 56 needs a second.
  const struct {
    size_t Length;
    const char *Digest;
  } cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {3, "b361d0f9a938a2bb4fbdc9c21dc5a859788041b0040919d8a811c1888184f4df"},
      {55, "576a1bf8d4478657e6dc4af9398544765c2a92cde28478b019235cfed315fc09"},
      {56, "9b20501dfd1d99161c257950f3444f3e49230c351c5c8e0943ef369f85f5205d"},
      {63, "30b345906b493f06f69444b6521113511c242f30e29840462950035043682f1e"},
      {64, "d8bc63b4fc1156e5e7d95a418b9bf54cd3174bedbc2db40f74895349b229b3c0"},
      {65, "1ee23b0fbcaecc1aff4a9e8f1645f35ab2c8e13609cd73b68df8b5e3f63ce073"},
      {1000, "c85a431e0fe575b2609289d3a4042414715f400612575a125d2ce5573d608732"},
      {4097, "5b1f71a5f659c11e04f10eeba5faad22d4e326245df505c18741f32df150c712"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Length);
    std::vector<uint8_t> d = Data(c.Length);
    // 37 does not divide the 64-byte block, so pieces straddle block borders. For length 0 the
    // feeding loop does not run at all, and Sha256Finish straight after Sha256Start must give the
    // empty digest.
    for (size_t step : {c.Length ? c.Length : 1, (size_t)1, (size_t)1024, (size_t)37}) {
      Sha256 h;
      Sha256Start(&h);
      // The last piece is whatever is left: 4097 bytes in steps of 1024 end with a single byte.
      for (size_t at = 0; at < d.size(); at += step) Sha256Update(&h, d.data() + at, d.size() - at < step ? d.size() - at : step);
      uint8_t digest[Sha256Size];
      Sha256Finish(&h, digest);
      EXPECT_EQ(Hex(digest), c.Digest) << "fed " << step << " bytes at a time";
    }
  }
  Sha256 h;
  Sha256Start(&h);
  Sha256Update(&h, "abc", 3);
  uint8_t digest[Sha256Size];
  Sha256Finish(&h, digest);
  EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // FIPS 180-4's example
}

}  // namespace
