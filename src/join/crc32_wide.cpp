#include "crc32_wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MENDREL_CRC_CLMUL 1
#endif

namespace {

uint32_t Table[8][256];
bool Built;

void Build() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    Table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int t = 1; t < 8; t++) Table[t][i] = (Table[t - 1][i] >> 8) ^ Table[0][Table[t - 1][i] & 0xFF];
  Built = true;
}

#ifdef MENDREL_CRC_CLMUL
// Carry-less multiplication folding, 64 bytes a step, for the reflected
// polynomial: the constants are x^k mod P for the fold distances, then a
// Barrett reduction to 32 bits. Takes the CRC register as it stands (not
// inverted) and a length of at least 64, a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldClmul(uint32_t crc, const uint8_t *p, size_t length) {
  const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_loadu_si128((const __m128i *)p);
  __m128i x2 = _mm_loadu_si128((const __m128i *)(p + 16));
  __m128i x3 = _mm_loadu_si128((const __m128i *)(p + 32));
  __m128i x4 = _mm_loadu_si128((const __m128i *)(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
  p += 64;
  length -= 64;
  while (length >= 64) {
    __m128i h1 = _mm_clmulepi64_si128(x1, r2r1, 0x11), h2 = _mm_clmulepi64_si128(x2, r2r1, 0x11);
    __m128i h3 = _mm_clmulepi64_si128(x3, r2r1, 0x11), h4 = _mm_clmulepi64_si128(x4, r2r1, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, r2r1, 0x00), h1), _mm_loadu_si128((const __m128i *)p));
    x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, r2r1, 0x00), h2),
                       _mm_loadu_si128((const __m128i *)(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, r2r1, 0x00), h3),
                       _mm_loadu_si128((const __m128i *)(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, r2r1, 0x00), h4),
                       _mm_loadu_si128((const __m128i *)(p + 48)));
    p += 64;
    length -= 64;
  }
  // Four lanes into one, then 16 bytes a step.
  const __m128i *rest[3] = {&x2, &x3, &x4};
  for (int i = 0; i < 3; i++)
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, r4r3, 0x00), _mm_clmulepi64_si128(x1, r4r3, 0x11)),
                       *rest[i]);
  while (length >= 16) {
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, r4r3, 0x00), _mm_clmulepi64_si128(x1, r4r3, 0x11)),
                       _mm_loadu_si128((const __m128i *)p));
    p += 16;
    length -= 16;
  }
  // 128 bits to 64, to 32, then the Barrett reduction.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(r4r3, x1, 0x01));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00));
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(t, poly, 0x00));
  return (uint32_t)_mm_extract_epi32(x1, 1);
}

bool HasClmul() {
  static int known = -1;
  if (known < 0) {
    __builtin_cpu_init();
    known = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }
  return known != 0;
}
#endif

}  // namespace

uint32_t Crc32UpdateWide(uint32_t crc, const void *data, size_t length) {
  if (!Built) Build();
  const uint8_t *p = (const uint8_t *)data;
  crc = ~crc;
#ifdef MENDREL_CRC_CLMUL
  if (length >= 64 && HasClmul()) {
    size_t folded = length & ~(size_t)15;
    crc = FoldClmul(crc, p, folded);
    p += folded;
    length -= folded;
  }
#endif
  while (length >= 8) {
    // Byte by byte into the words, so that neither alignment nor byte order matters.
    uint32_t a = crc ^ (p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    uint32_t b = p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
    crc = Table[7][a & 0xFF] ^ Table[6][(a >> 8) & 0xFF] ^ Table[5][(a >> 16) & 0xFF] ^ Table[4][a >> 24] ^
          Table[3][b & 0xFF] ^ Table[2][(b >> 8) & 0xFF] ^ Table[1][(b >> 16) & 0xFF] ^ Table[0][b >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = Table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
