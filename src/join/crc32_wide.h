// A faster CRC-32 for the mendrel tool: the same values as Crc32Update, eight
// bytes a step through an 8 KiB table. Kept apart from the compact one so that
// the stub, which never calls it, does not carry it.
#ifndef MENDREL_CRC32_WIDE_H
#define MENDREL_CRC32_WIDE_H

#include <stddef.h>
#include <stdint.h>

uint32_t Crc32UpdateWide(uint32_t crc, const void *data, size_t length);

#endif
