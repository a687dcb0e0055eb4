// Finds a named RT_RCDATA resource in a PE image (PE32 or PE32+) by walking
// its resource directory, and maps the resource data's RVA to a file offset
// through the section table. Portable: used by the build's ExecSize stamper
// and by the mendrel tool to find where a self-joining file's payload starts.
#ifndef MENDREL_PE_RESOURCE_H
#define MENDREL_PE_RESOURCE_H

#include <stddef.h>
#include <stdint.h>

// Random-access reader. ReadAt returns 1 when all len bytes at offset were
// read, 0 otherwise (past the end of the file, I/O error).
struct PeSource {
  void *Context;
  int (*ReadAt)(void *context, uint32_t offset, void *buffer, uint32_t length);
};

enum PeResult {
  PeOk = 0,
  PeNotPe,          // no MZ/PE signatures or a truncated header
  PeNoResources,    // no resource directory
  PeNotFound,       // no RT_RCDATA resource of that name
  PeBadResources,   // the directory points outside the file
  PeBadExecSize     // "EXECSIZE" is there but does not hold 4 bytes
};

struct PeResourceLocation {
  uint32_t FileOffset;  // where the resource's bytes start in the file
  uint32_t Size;        // their count
};

// Name is matched without regard to ASCII case, as Windows matches names.
PeResult PeFindRcData(const PeSource &source, const char *name, PeResourceLocation *location);

// The value of the RCDATA "EXECSIZE" (4 bytes, little-endian): the length
// of the stub's image, where a self-joining file's payload starts. Also
// gives where the value lies in the file when fileOffset is not NULL.
PeResult PeReadExecSize(const PeSource &source, uint32_t *value, uint32_t *fileOffset);

const char *PeResultText(PeResult result);

// Where the image's section data ends in the file (the furthest end of a
// section's raw data): a file shorter than that was cut short. PeNotPe
// when the headers or the section table cannot be read.
PeResult PeImageFileEnd(const PeSource &source, uint32_t *end);

// The certificate table that a signing tool appends (Authenticode): the
// security directory, data directory 4 of the optional header, whose
// "address" is a file offset. Both zero when the image has none (also when
// it has fewer than five data directories).
struct PeCertificateTable {
  uint32_t Offset;
  uint32_t Size;
};
PeResult PeReadCertificateTable(const PeSource &source, PeCertificateTable *table);

// File offset of the optional header's CheckSum field (PE32 and PE32+ alike).
PeResult PeFindChecksumField(const PeSource &source, uint32_t *offset);

// The image checksum as Windows computes it (16-bit sums with carries folded,
// plus the file length), with the four bytes at checksumOffset taken as zero.
uint32_t PeComputeChecksum(const uint8_t *image, size_t size, uint32_t checksumOffset);

// A PeSource over a buffer in memory; the buffer must outlive the source.
struct PeMemory {
  const uint8_t *Data;
  size_t Size;
};
PeSource PeSourceFromMemory(PeMemory *memory);

#endif
