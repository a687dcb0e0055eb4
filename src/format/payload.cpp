/*
 * Reads, checks and writes the header in front of a piece's data. The source is sequential, so the
 * order of the reads is the format: magic, piece number, name length, name with its NUL, total
 * size, count. The magic comes first because it fixes the widths of the number, size and count
 * fields, and WriteHeader emits the same sequence. The header filled by ReadSelfHeader is the
 * reference ReadPieceHeader compares a later piece with. Past the magic, a short read does not
 * stop the reading; a flag collects it for the end.
 */
#include "payload.h"

#include "ansi_text.h"

#include <string.h>

#include "bytes.h"

namespace {

// One Read per field; whatever the source did not deliver reads as zero,
// and *shortRead is raised.
void ReadField(const ByteReader &reader, void *buffer, uint32_t length, bool *shortRead) {
  uint32_t got = reader.Read(reader.Context, buffer, length);
  if (got > length) got = length;
  if (got < length) {
    memset((uint8_t *)buffer + got, 0, length - got);
    *shortRead = true;
  }
}

uint32_t ReadU32(const ByteReader &reader, bool *shortRead) {
  uint8_t b[4];
  ReadField(reader, b, 4, shortRead);
  return GetU32LE(b);
}

uint8_t ReadU8(const ByteReader &reader, bool *shortRead) {
  uint8_t b;
  ReadField(reader, &b, 1, shortRead);
  return b;
}

uint64_t ReadU64(const ByteReader &reader, bool *shortRead) {
  uint8_t b[8];
  ReadField(reader, b, 8, shortRead);
  // The cast must come before the shift: shifting a 32-bit value by 32 is undefined.
  return GetU32LE(b) | (uint64_t)GetU32LE(b + 4) << 32;
}

uint32_t MagicOf(HeaderKind kind) {
  return kind == Counted ? CountedMagic : kind == SizeBounded ? SizeBoundedMagic : LargeMagic;
}

// The piece number: one byte in the classic kinds, 32 bits in Large.
uint32_t ReadNumber(const ByteReader &reader, HeaderKind kind, bool *shortRead) {
  return kind == Large ? ReadU32(reader, shortRead) : ReadU8(reader, shortRead);
}

uint64_t ReadTotal(const ByteReader &reader, HeaderKind kind, bool *shortRead) {
  return kind == Large ? ReadU64(reader, shortRead) : ReadU32(reader, shortRead);
}

// The count that the piece headers carry (0 for SizeBounded), read from
// behind TotalSize.
uint32_t ReadCount(const ByteReader &reader, HeaderKind kind, bool *shortRead) {
  if (kind == Counted) return ReadU8(reader, shortRead);
  if (kind == Large) return ReadU32(reader, shortRead);
  // The reserved bytes are consumed, whatever they hold, so that the source then stands at the
  // first byte behind the header.
  uint8_t reserved[4];
  ReadField(reader, reserved, 4, shortRead);
  return 0;
}

uint32_t MemoryRead(void *context, void *buffer, uint32_t length) {
  ByteMemory *m = (ByteMemory *)context;
  // The test keeps the unsigned subtraction from wrapping when Position lies beyond Size.
  uint32_t left = m->Position < m->Size ? m->Size - m->Position : 0;
  uint32_t n = length < left ? length : left;
  if (n) memcpy(buffer, m->Data + m->Position, n);
  m->Position += n;
  return n;
}

}  // namespace

bool IsPlainFileName(const char *name) {
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  // Steps by character, not by byte: in double-byte code pages a trail byte can equal a backslash.
  for (const char *p = name; *p; p = NextAnsiChar(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') return false;
  }
  return true;
}

HeaderResult ReadSelfHeader(const ByteReader &reader, PayloadHeader *header) {
  memset(header, 0, sizeof *header);
  bool shortRead = false;
  uint32_t magic = ReadU32(reader, &shortRead);
  if (magic == CountedMagic) {
    header->Kind = Counted;
  } else if (magic == SizeBoundedMagic) {
    header->Kind = SizeBounded;
  } else if (magic == LargeMagic) {
    header->Kind = Large;
  } else {
    return HeaderCorrupted;
  }
  header->PieceNumber = ReadNumber(reader, header->Kind, &shortRead);  // never looked at in the first piece
  header->NameLength = ReadU8(reader, &shortRead);
  ReadField(reader, header->Name, (uint32_t)header->NameLength + 1, &shortRead);
  // The byte read at position L may be anything, so the NUL is forced. An earlier NUL shortens the
  // name as text, but NameLength keeps L.
  header->Name[header->NameLength] = '\0';
  header->TotalSize = ReadTotal(reader, header->Kind, &shortRead);
  header->PieceCount = ReadCount(reader, header->Kind, &shortRead);
  // A crafted name must not lead the join outside the chosen folder.
  if (!IsPlainFileName(header->Name)) return HeaderBadName;
  return shortRead ? HeaderCutShort : HeaderOk;
}

bool ReadPieceHeader(const ByteReader &reader, const PayloadHeader &self, uint32_t position) {
  bool shortRead = false;
  uint32_t magic = ReadU32(reader, &shortRead);
  if (magic != MagicOf(self.Kind)) return false;
  uint32_t pieceNumber = ReadNumber(reader, self.Kind, &shortRead);
  ReadU8(reader, &shortRead);  // the piece's own NameLength is not used
  char field[256];
  // The self header's length sizes this read, so a piece with a longer or shorter name is
  // misaligned from here on. At most 255 + 1 bytes, which just fits field.
  uint32_t fieldLength = (uint32_t)self.NameLength + 1;
  ReadField(reader, field, fieldLength, &shortRead);
  uint64_t totalSize = ReadTotal(reader, self.Kind, &shortRead);
  uint32_t count = ReadCount(reader, self.Kind, &shortRead);

  if (shortRead || pieceNumber != position) return false;  // in the classic kinds 256 and more never match
  // The NUL test must stand first, as strcmp would otherwise run past the field.
  if (strnlen(field, fieldLength) == fieldLength || strcmp(field, self.Name) != 0) return false;  // no NUL in the field
  return totalSize == self.TotalSize && count == self.PieceCount;
}

uint32_t HeaderLength(const PayloadHeader &header) {
  // Fixed bytes besides the name, in field order: Counted 4+1+1+1+4+1 = 12, SizeBounded
  // 4+1+1+1+4+4 = 15, Large 4+4+1+1+8+4 = 22. A changed field in WriteHeader must change these
  // too.
  return (uint32_t)header.NameLength + (header.Kind == Counted ? 12u : header.Kind == SizeBounded ? 15u : 22u);
}

bool FitsClassic(uint64_t totalSize, uint64_t pieceCount) {
  return totalSize <= ClassicSizeLimit && pieceCount <= ClassicPieceLimit;
}

uint32_t WriteHeader(const PayloadHeader &header, uint32_t pieceNumber, uint8_t *out) {
  bool large = header.Kind == Large;
  uint32_t at = 0;
  PutU32LE(out, MagicOf(header.Kind));
  at += 4;
  if (large) {
    PutU32LE(out + at, pieceNumber);
    at += 4;
  } else {
    out[at++] = (uint8_t)pieceNumber;
  }
  out[at++] = header.NameLength;
  memcpy(out + at, header.Name, header.NameLength);
  at += header.NameLength;
  out[at++] = 0;
  // The low half goes first, so a Large size of 0x100000005 becomes 05 00 00 00 01 00 00 00.
  PutU32LE(out + at, (uint32_t)header.TotalSize);
  at += 4;
  if (large) {
    PutU32LE(out + at, (uint32_t)(header.TotalSize >> 32));
    at += 4;
    PutU32LE(out + at, header.PieceCount);
    at += 4;
  } else if (header.Kind == Counted) {
    out[at++] = (uint8_t)header.PieceCount;
  } else {
    memset(out + at, 0, 4);
    at += 4;
  }
  return at;
}

ByteReader ByteReaderFromMemory(ByteMemory *memory) {
  ByteReader reader = {memory, MemoryRead};
  return reader;
}
