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
#define MENDREL_CRC_PCLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define MENDREL_CRC_VPCLMUL_TARGET __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

// x^k mod P, bit-reflected and shifted left by one, for the fold distances
// below: a 128-bit lane is folded forward over D bits by multiplying its low
// half by x^(D+32) and its high half by x^(D-32).
const long long Fold128Low = 0x1751997d0LL, Fold128High = 0x0ccaa009eLL;    // D = 128
const long long Fold512Low = 0x154442bd4LL, Fold512High = 0x1c6e41596LL;    // D = 512
const long long Fold2048Low = 0x11542778aLL, Fold2048High = 0x1322d1430LL;  // D = 2048

MENDREL_CRC_PCLMUL_TARGET inline __attribute__((always_inline)) __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The end of every folding path: 16 bytes a step into the lane x, then 128
// bits to 64, to 32, and the Barrett reduction.
MENDREL_CRC_PCLMUL_TARGET inline __attribute__((always_inline)) uint32_t FinishFold(__m128i x1, const uint8_t *p,
                                                                                    size_t length) {
  const __m128i fold128 = _mm_set_epi64x(Fold128High, Fold128Low);
  const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  while (length >= 16) {
    x1 = Fold(x1, fold128, _mm_loadu_si128((const __m128i *)p));
    p += 16;
    length -= 16;
  }
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(fold128, x1, 0x01));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00));
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(t, poly, 0x00));
  return (uint32_t)_mm_extract_epi32(x1, 1);
}

// Carry-less multiplication folding, 64 bytes a step in four 128-bit lanes,
// for the reflected polynomial. Takes the CRC register as it stands (not
// inverted) and a length of at least 64, a multiple of 16.
MENDREL_CRC_PCLMUL_TARGET uint32_t FoldClmul(uint32_t crc, const uint8_t *p, size_t length) {
  const __m128i fold512 = _mm_set_epi64x(Fold512High, Fold512Low);
  const __m128i fold128 = _mm_set_epi64x(Fold128High, Fold128Low);
  __m128i x1 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)p), _mm_cvtsi32_si128((int)crc));
  __m128i x2 = _mm_loadu_si128((const __m128i *)(p + 16));
  __m128i x3 = _mm_loadu_si128((const __m128i *)(p + 32));
  __m128i x4 = _mm_loadu_si128((const __m128i *)(p + 48));
  p += 64;
  length -= 64;
  while (length >= 64) {
    x1 = Fold(x1, fold512, _mm_loadu_si128((const __m128i *)p));
    x2 = Fold(x2, fold512, _mm_loadu_si128((const __m128i *)(p + 16)));
    x3 = Fold(x3, fold512, _mm_loadu_si128((const __m128i *)(p + 32)));
    x4 = Fold(x4, fold512, _mm_loadu_si128((const __m128i *)(p + 48)));
    p += 64;
    length -= 64;
  }
  x1 = Fold(Fold(Fold(x1, fold128, x2), fold128, x3), fold128, x4);
  return FinishFold(x1, p, length);
}

// The same with the 512-bit carry-less multiply: 256 bytes a step in four
// registers of four lanes each, nearly three times the speed where the
// processor has it. Takes a length of at least 256, a multiple of 16.
MENDREL_CRC_VPCLMUL_TARGET uint32_t FoldVclmul(uint32_t crc, const uint8_t *p, size_t length) {
  const __m512i fold2048 = _mm512_set_epi64(Fold2048High, Fold2048Low, Fold2048High, Fold2048Low, Fold2048High,
                                            Fold2048Low, Fold2048High, Fold2048Low);
  const __m512i fold512 = _mm512_set_epi64(Fold512High, Fold512Low, Fold512High, Fold512Low, Fold512High, Fold512Low,
                                           Fold512High, Fold512Low);
  __m512i z[4];
  for (int i = 0; i < 4; i++) z[i] = _mm512_loadu_si512(p + 64 * i);
  z[0] = _mm512_xor_si512(z[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)crc)));
  p += 256;
  length -= 256;
  while (length >= 256) {
    for (int i = 0; i < 4; i++)
      z[i] = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z[i], fold2048, 0x00),
                                       _mm512_clmulepi64_epi128(z[i], fold2048, 0x11),
                                       _mm512_loadu_si512(p + 64 * i), 0x96);  // a ^ b ^ c
    p += 256;
    length -= 256;
  }
  // Four registers into one, then its four lanes, in the order of the data, into one.
  __m512i all = z[0];
  for (int i = 1; i < 4; i++)
    all = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(all, fold512, 0x00),
                                    _mm512_clmulepi64_epi128(all, fold512, 0x11), z[i], 0x96);
  uint8_t lanes[64];
  _mm512_storeu_si512(lanes, all);
  const __m128i fold128 = _mm_set_epi64x(Fold128High, Fold128Low);
  __m128i x1 = _mm_loadu_si128((const __m128i *)lanes);
  for (int i = 1; i < 4; i++) x1 = Fold(x1, fold128, _mm_loadu_si128((const __m128i *)(lanes + 16 * i)));
  return FinishFold(x1, p, length);
}

bool Supports(Crc32WideMethod method) {
  static int known = -1;
  if (known < 0) {
    __builtin_cpu_init();
    known = Crc32Table;
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
      known = Crc32Clmul;
      if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f")) known = Crc32Vclmul;
    }
  }
  return method <= known;
}
#else
bool Supports(Crc32WideMethod method) { return method == Crc32Table; }
#endif

}  // namespace

Crc32WideMethod Crc32WideBest() {
  return Supports(Crc32Vclmul) ? Crc32Vclmul : Supports(Crc32Clmul) ? Crc32Clmul : Crc32Table;
}

uint32_t Crc32UpdateWideBy(Crc32WideMethod method, uint32_t crc, const void *data, size_t length) {
  if (!Built) Build();
  const uint8_t *p = (const uint8_t *)data;
  crc = ~crc;
#ifdef MENDREL_CRC_CLMUL
  if (method >= Crc32Vclmul && length >= 512 && Supports(Crc32Vclmul)) {
    size_t folded = length & ~(size_t)15;
    crc = FoldVclmul(crc, p, folded);
    p += folded;
    length -= folded;
  } else if (method >= Crc32Clmul && length >= 64 && Supports(Crc32Clmul)) {
    size_t folded = length & ~(size_t)15;
    crc = FoldClmul(crc, p, folded);
    p += folded;
    length -= folded;
  }
#else
  (void)method;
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

uint32_t Crc32UpdateWide(uint32_t crc, const void *data, size_t length) {
  return Crc32UpdateWideBy(Crc32Vclmul, crc, data, length);
}

namespace {

// a(x) b(x) mod P, both bit-reflected (x^0 in the top bit).
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m; m >>= 1) {
    if (a & m) product ^= b;
    b = (b >> 1) ^ (0xEDB88320u & (0u - (b & 1)));
  }
  return product;
}

}  // namespace

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
  // first's register moves on by secondLength zero bytes: x^(8 n) mod P by
  // squaring (x^1, x^2, x^4, ... reflected), so the cost grows with the
  // number of bits of n only.
  uint32_t power = 1u << 30;  // x^1
  uint32_t shift = 1u << 31;  // x^0
  for (uint64_t bits = secondLength << 3; bits; bits >>= 1) {
    if (bits & 1) shift = MultiplyModP(shift, power);
    power = MultiplyModP(power, power);
  }
  return MultiplyModP(first, shift) ^ second;
}
