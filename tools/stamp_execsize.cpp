// stamp_execsize FILE: writes FILE's own length into its RCDATA resource
// "EXECSIZE" (4 bytes, little-endian), found through the PE resource
// directory, and sets the PE checksum to match. Nothing else in the file
// changes; a stamped file stays as it is.
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>

#include <vector>

#include "bytes.h"
#include "pe_resource.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: stamp_execsize FILE.exe\n");
    return 2;
  }
  const char *path = argv[1];
  FILE *f = fopen(path, "r+b");
  if (!f) {
    fprintf(stderr, "stamp_execsize: %s: cannot open: %s\n", path, strerror(errno));
    return 1;
  }
  std::vector<uint8_t> image;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) image.insert(image.end(), chunk, chunk + n);
  if (ferror(f) || image.size() > 0xFFFFFFFFu) {
    fprintf(stderr, "stamp_execsize: %s: cannot read the file\n", path);
    fclose(f);
    return 1;
  }
  PeMemory memory = {image.data(), image.size()};
  uint32_t stamped = 0, at = 0;
  PeResult result = PeReadExecSize(PeSourceFromMemory(&memory), &stamped, &at);
  if (result != PeOk) {
    fprintf(stderr, "stamp_execsize: %s: %s (looking for RCDATA \"EXECSIZE\")\n", path, PeResultText(result));
    fclose(f);
    return 1;
  }
  uint32_t checksumOffset = 0;
  result = PeFindChecksumField(PeSourceFromMemory(&memory), &checksumOffset);
  if (result != PeOk || (checksumOffset < at + 4 && at < checksumOffset + 4)) {
    fprintf(stderr, "stamp_execsize: %s: no PE checksum field apart from the stamp\n", path);
    fclose(f);
    return 1;
  }
  uint32_t size = (uint32_t)image.size();
  uint8_t value[4];
  PutU32LE(value, size);
  memcpy(&image[at], value, 4);
  // The stamp changes the file, so the linker's checksum goes stale: some
  // scanners flag a wrong one.
  uint32_t sum = PeComputeChecksum(image.data(), image.size(), checksumOffset);
  uint8_t checksum[4];
  PutU32LE(checksum, sum);
  const struct {
    uint32_t Offset;
    const uint8_t *Bytes;
  } writes[] = {{at, value}, {checksumOffset, checksum}};
  for (const auto &w : writes) {
    if (fseek(f, (long)w.Offset, SEEK_SET) != 0 || fwrite(w.Bytes, 1, 4, f) != 4 || fflush(f) != 0) {
      fprintf(stderr, "stamp_execsize: %s: cannot write the stamp: %s\n", path, strerror(errno));
      fclose(f);
      return 1;
    }
  }
  if (fclose(f) != 0) {
    fprintf(stderr, "stamp_execsize: %s: cannot close: %s\n", path, strerror(errno));
    return 1;
  }
  printf("%s: ExecSize %u at file offset %u, checksum 0x%08X\n", path, (unsigned)size, (unsigned)at, (unsigned)sum);
  return 0;
}
