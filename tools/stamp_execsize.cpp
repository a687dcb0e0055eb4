// stamp_execsize FILE: writes FILE's own length into its RCDATA resource
// "EXECSIZE" (4 bytes, little-endian), found through the PE resource
// directory. Nothing else in the file changes; a stamped file stays as it is.
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>

#include <vector>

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
  PeResourceLocation where;
  PeResult result = PeFindRcData(PeSourceFromMemory(&memory), "ExecSize", &where);
  if (result != PeOk) {
    fprintf(stderr, "stamp_execsize: %s: %s (looking for RCDATA \"EXECSIZE\")\n", path, PeResultText(result));
    fclose(f);
    return 1;
  }
  if (where.Size != 4) {
    fprintf(stderr, "stamp_execsize: %s: resource \"EXECSIZE\" holds %u bytes, not 4\n", path, (unsigned)where.Size);
    fclose(f);
    return 1;
  }
  uint32_t size = (uint32_t)image.size();
  uint8_t value[4] = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16), (uint8_t)(size >> 24)};
  if (memcmp(&image[where.FileOffset], value, 4) != 0) {
    if (fseek(f, (long)where.FileOffset, SEEK_SET) != 0 || fwrite(value, 1, 4, f) != 4 || fflush(f) != 0) {
      fprintf(stderr, "stamp_execsize: %s: cannot write the stamp: %s\n", path, strerror(errno));
      fclose(f);
      return 1;
    }
  }
  if (fclose(f) != 0) {
    fprintf(stderr, "stamp_execsize: %s: cannot close: %s\n", path, strerror(errno));
    return 1;
  }
  printf("%s: ExecSize %u at file offset %u\n", path, (unsigned)size, (unsigned)where.FileOffset);
  return 0;
}
