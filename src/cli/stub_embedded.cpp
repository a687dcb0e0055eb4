#include "cli.h"

#ifdef MENDREL_HAS_STUB
// Offset of the image from this record, and its length (see stub_blob.cpp).
extern const int32_t StubBounds[2] __asm__("mendrel_stub_bounds");

const uint8_t *EmbeddedStub(uint32_t *size) {
  *size = (uint32_t)StubBounds[1];
  return (const uint8_t *)StubBounds + StubBounds[0];
}
#else
const uint8_t *EmbeddedStub(uint32_t *size) {
  *size = 0;
  return 0;
}
#endif
