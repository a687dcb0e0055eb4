#include "crc32_wide.h"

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

}  // namespace

uint32_t Crc32UpdateWide(uint32_t crc, const void *data, size_t length) {
  if (!Built) Build();
  const uint8_t *p = (const uint8_t *)data;
  crc = ~crc;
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
