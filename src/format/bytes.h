// Little-endian 32-bit values as the format and PE images store them.
#ifndef MENDREL_BYTES_H
#define MENDREL_BYTES_H

#include <stdint.h>

inline uint32_t GetU32LE(const uint8_t *b) {
  return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

inline void PutU32LE(uint8_t *out, uint32_t value) {
  out[0] = (uint8_t)value;
  out[1] = (uint8_t)(value >> 8);
  out[2] = (uint8_t)(value >> 16);
  out[3] = (uint8_t)(value >> 24);
}

#endif
