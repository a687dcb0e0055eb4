#include "sha256.h"

#include <string.h>

namespace {

const uint32_t Round[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

const uint32_t Initial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                             0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

inline uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One block. The schedule is kept as a rolling window of 16 words, and the
// eight working values in an array whose start moves back one place a round
// (a is v[-i], e is v[4 - i], modulo 8; after 64 rounds it is back at 0):
// smaller code than the unrolled form, and nothing moved but the two values
// a round changes.
void Compress(uint32_t *state, const uint8_t *block) {
  uint32_t w[16], v[8];
  for (int i = 0; i < 16; i++)
    w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 | (uint32_t)block[4 * i + 2] << 8 |
           block[4 * i + 3];
  memcpy(v, state, sizeof v);
  for (int i = 0; i < 64; i++) {
    uint32_t word = w[i & 15];
    if (i >= 16) {
      uint32_t a = w[(i + 1) & 15], b = w[(i + 14) & 15];
      word += (Rotate(a, 7) ^ Rotate(a, 18) ^ (a >> 3)) + (Rotate(b, 17) ^ Rotate(b, 19) ^ (b >> 10)) + w[(i + 9) & 15];
      w[i & 15] = word;
    }
#define V(k) v[((k) - i) & 7]
    uint32_t t1 = V(7) + (Rotate(V(4), 6) ^ Rotate(V(4), 11) ^ Rotate(V(4), 25)) + ((V(4) & V(5)) ^ (~V(4) & V(6))) +
                  Round[i] + word;
    uint32_t t2 = (Rotate(V(0), 2) ^ Rotate(V(0), 13) ^ Rotate(V(0), 22)) + ((V(0) & V(1)) ^ (V(0) & V(2)) ^ (V(1) & V(2)));
    V(3) += t1;      // d + t1: the next round's e
    V(7) = t1 + t2;  // h's place: the next round's a
#undef V
  }
  for (int i = 0; i < 8; i++) state[i] += v[i];
}

}  // namespace

void Sha256Start(Sha256 *hash) {
  memcpy(hash->State, Initial, sizeof Initial);
  hash->Length = 0;
}

void Sha256Update(Sha256 *hash, const void *data, size_t length) {
  const uint8_t *p = (const uint8_t *)data;
  while (length) {
    // Whole blocks straight from the data; the rest through Block.
    if (!(hash->Length & 63) && length >= 64) {
      Compress(hash->State, p);
      hash->Length += 64;
      p += 64;
      length -= 64;
      continue;
    }
    hash->Block[hash->Length++ & 63] = *p++;
    length--;
    if (!(hash->Length & 63)) Compress(hash->State, hash->Block);
  }
}

void Sha256Finish(Sha256 *hash, uint8_t digest[Sha256Size]) {
  uint64_t bits = hash->Length << 3;
  uint8_t pad = 0x80;
  do {
    Sha256Update(hash, &pad, 1);
    pad = 0;
  } while ((hash->Length & 63) != 56);
  for (int i = 7; i >= 0; i--) {
    uint8_t b = (uint8_t)(bits >> (8 * i));
    Sha256Update(hash, &b, 1);
  }
  for (int i = 0; i < 32; i++) digest[i] = (uint8_t)(hash->State[i >> 2] >> (24 - 8 * (i & 3)));
}
