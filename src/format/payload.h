// The payload header that stands after the stub's image in the self-joining
// file and at the start of every later piece: reading, checking and writing.
// Portable (no windows.h): the stub reads through ReadFile, the mendrel tool
// through stdio, both over the same ByteReader.
#ifndef MENDREL_PAYLOAD_H
#define MENDREL_PAYLOAD_H

#include <stdint.h>

// Counted and SizeBounded are the classic kinds; Large is Mendrel's own,
// for files of 4 GiB and more and sets of more than 255 pieces, read only by
// Mendrel's stub and tool. A Large set is counted like a Counted one.
enum HeaderKind { Counted = 1, SizeBounded = 2, Large = 3 };
const uint32_t CountedMagic = 0x01287D5Bu;
const uint32_t SizeBoundedMagic = 0x02BBA04Bu;
const uint32_t LargeMagic = 0x4B52564Du;         // "MVRK" on disk
const uint32_t MaxHeaderLength = 22 + 255;       // Large with L = 255
const uint64_t ClassicSizeLimit = 0xFFFFFFFFull;  // the classic kinds' TotalSize is 32 bits
const uint32_t ClassicPieceLimit = 255;           // and their piece number one byte

struct PayloadHeader {
  HeaderKind Kind;
  uint8_t NameLength;          // L
  char Name[256];              // NUL-terminated, at most 255 chars (NUL forced at position L)
  uint64_t TotalSize;          // below 4 GiB in the classic kinds
  uint32_t PieceCount;         // PieceCount for Counted and Large, 0 for SizeBounded
  uint32_t PieceNumber;        // as written; never looked at in the self-joining file
};

// Sequential byte source. Read returns how many bytes it delivered (0..length);
// the header reader zero-fills the rest of a field and notes that the header
// was cut short (a source that fails delivers fewer bytes too).
struct ByteReader {
  void *Context;
  uint32_t (*Read)(void *context, void *buffer, uint32_t length);
};

enum HeaderResult {
  HeaderOk = 0,
  HeaderCorrupted,   // magic of no kind (includes nothing after the image)
  HeaderBadName,     // Name is not a plain file name: holds '\\', '/' or ':', or is "." or ".." (empty is valid)
  HeaderCutShort     // the source ended (or failed) inside the header; the fields read as zeros past that
};

// Reads the self-joining file's header, field by field, one Read per field.
// On HeaderBadName and HeaderCutShort every field is still filled in (for
// display; a bad name is said first); on HeaderCorrupted only the magic was
// read and *header is zeroed.
HeaderResult ReadSelfHeader(const ByteReader &reader, PayloadHeader *header);

// Reads a later piece's header and says whether it is accepted as piece number
// `position` (i + 1, >= 2). A wrong magic stops the reading at once; a header
// cut short is no piece, whatever its zero-filled fields would match.
bool ReadPieceHeader(const ByteReader &reader, const PayloadHeader &self, uint32_t position);

// Header length H for this header (L + 12 Counted, L + 15 SizeBounded, L + 22 Large).
uint32_t HeaderLength(const PayloadHeader &header);

// Writes the header for piece `pieceNumber` into out (at least MaxHeaderLength bytes); returns H.
// Reserved bytes of SizeBounded are written as 0. The classic kinds keep the
// low byte of the number and the low 32 bits of TotalSize: the caller
// chooses Large for what they cannot hold.
uint32_t WriteHeader(const PayloadHeader &header, uint32_t pieceNumber, uint8_t *out);

// Whether a set of this size and count fits the classic kinds.
bool FitsClassic(uint64_t totalSize, uint64_t pieceCount);

// True when name can stand as a file name inside the chosen folder: no '\\',
// '/' or ':', and neither "." nor "..". The empty name is plain.
bool IsPlainFileName(const char *name);

// A ByteReader over a buffer in memory (tests, the tool's in-memory checks).
// The buffer must outlive the reader.
struct ByteMemory {
  const uint8_t *Data;
  uint32_t Size;
  uint32_t Position;
};
ByteReader ByteReaderFromMemory(ByteMemory *memory);

#endif
