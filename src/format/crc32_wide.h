// A faster CRC-32 for the mendrel tool: the same values as Crc32Update, by
// carry-less multiplication where the processor has it, else eight bytes a
// step through an 8 KiB table. Kept apart from the compact one so that the
// stub, which never calls it, does not carry it.
#ifndef MENDREL_CRC32_WIDE_H
#define MENDREL_CRC32_WIDE_H

#include <stddef.h>
#include <stdint.h>

uint32_t Crc32UpdateWide(uint32_t crc, const void *data, size_t length);

// The ways it can take, slowest first; each gives the same values. The best
// one the processor has is taken unless a slower one is asked for (tests).
enum Crc32WideMethod { Crc32Table, Crc32Clmul, Crc32Vclmul };
Crc32WideMethod Crc32WideBest();
uint32_t Crc32UpdateWideBy(Crc32WideMethod method, uint32_t crc, const void *data, size_t length);

// The CRC-32 of A followed by B, from the CRC-32 of A (first), that of B
// (second) and B's length: the whole file's value from the pieces' values
// without reading the data twice.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

#endif
