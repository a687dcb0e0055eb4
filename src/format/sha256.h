// A compact SHA-256 (FIPS 180-4) for the stub, which links no library that
// has one: a few hundred bytes of code, fed as the data is copied. The tool
// hashes through the system's library instead (see src/cli/digest.h), which
// is many times faster; the two are tested against each other.
#ifndef MENDREL_SHA256_H
#define MENDREL_SHA256_H

#include <stddef.h>
#include <stdint.h>

const uint32_t Sha256Size = 32;

struct Sha256 {
  uint32_t State[8];
  uint64_t Length;   // bytes fed so far
  uint8_t Block[64];  // the bytes of the block not yet complete (Length % 64 of them)
};

void Sha256Start(Sha256 *hash);
void Sha256Update(Sha256 *hash, const void *data, size_t length);
// Writes the digest; the state is spent afterwards.
void Sha256Finish(Sha256 *hash, uint8_t digest[Sha256Size]);

#endif
