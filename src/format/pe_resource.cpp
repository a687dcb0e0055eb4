/*
 * Walks the headers of a PE image through a random-access source to locate resources, the checksum
 * field, the certificate table and the end of the section data. Each public lookup checks the MZ
 * and PE signatures itself, so they can be called in any order and share no state. The resource
 * search goes from data directory to section table to the three-level directory tree, turning RVAs
 * into file offsets on the way. Field reads go through a FieldReader, whose Failed flag decides
 * between a damaged image and an absent item.
 */
#include "pe_resource.h"

#include <string.h>

#include "bytes.h"

namespace {

const uint16_t RtRcData = 10;
// In a directory entry's first field this bit marks a name offset instead of an id; in the second,
// a subdirectory instead of a data entry. The other 31 bits are an offset from the start of the
// resource section.
const uint32_t HighBit = 0x80000000u;

// Sticky-error reader: a run of field reads is checked once at the end.
struct FieldReader {
  const PeSource *Source;
  bool Failed;
};

// After one failure no further read is tried and the result is 0, so a caller must test Failed
// before it relies on a value.
uint32_t ReadU32(FieldReader &r, uint32_t offset) {
  uint8_t b[4] = {0, 0, 0, 0};
  if (!r.Failed && !r.Source->ReadAt(r.Source->Context, offset, b, 4)) r.Failed = true;
  return GetU32LE(b);
}

uint16_t ReadU16(FieldReader &r, uint32_t offset) {
  uint8_t b[2] = {0, 0};
  if (!r.Failed && !r.Source->ReadAt(r.Source->Context, offset, b, 2)) r.Failed = true;
  return (uint16_t)(b[0] | (b[1] << 8));
}

struct Sections {
  uint32_t TableOffset;
  uint16_t Count;
};

// Maps an RVA to a file offset; false when no section holds it in raw data.
bool RvaToOffset(FieldReader &r, const Sections &s, uint32_t rva, uint32_t length, uint32_t *offset) {
  for (uint16_t i = 0; i < s.Count; i++) {
    uint32_t entry = s.TableOffset + 40u * i;
    uint32_t virtualSize = ReadU32(r, entry + 8);
    uint32_t virtualAddress = ReadU32(r, entry + 12);
    uint32_t rawSize = ReadU32(r, entry + 16);
    uint32_t rawOffset = ReadU32(r, entry + 20);
    if (r.Failed) return false;
    // Raw data is padded to the file alignment, so the smaller size counts: raw 0x200 and virtual
    // 0x1A4 give 0x1A4. A virtual size of 0 leaves the raw size to decide.
    uint32_t span = rawSize < virtualSize || virtualSize == 0 ? rawSize : virtualSize;
    // Compares by subtraction so that no sum can wrap. With address 0x3000 and span 0x1A4, rva
    // 0x3010 leaves 0x194 bytes: a length of 0x194 passes, 0x195 does not.
    if (rva >= virtualAddress && rva - virtualAddress <= span && length <= span - (rva - virtualAddress)) {
      *offset = rawOffset + (rva - virtualAddress);
      return true;
    }
  }
  return false;
}

// The stored name is a 16-bit length followed by that many UTF-16 units, with no terminator, so
// the lengths must agree before the units are compared.
bool NameMatches(FieldReader &r, uint32_t stringOffset, const char *name) {
  uint16_t length = ReadU16(r, stringOffset);
  if (r.Failed || length != strlen(name)) return false;
  for (uint16_t i = 0; i < length; i++) {
    uint16_t c = ReadU16(r, stringOffset + 2 + 2u * i);
    if (r.Failed) return false;
    unsigned char want = (unsigned char)name[i];
    if (c >= 'a' && c <= 'z') c = (uint16_t)(c - 'a' + 'A');
    if (want >= 'a' && want <= 'z') want = (unsigned char)(want - 'a' + 'A');
    if (c != want) return false;
  }
  return true;
}

// Looks for an entry in the directory at dirOffset (relative to the resource
// section). With name NULL it matches the id; otherwise the name. Gives the
// entry's OffsetToData, or false.
bool FindEntry(FieldReader &r, uint32_t base, uint32_t dirOffset, const char *name, uint16_t id, uint32_t *target) {
  // The 16-byte directory header ends in two counts, named entries and id entries; the 8-byte
  // entries of both sorts follow in one array.
  uint16_t named = ReadU16(r, base + dirOffset + 12);
  uint16_t ids = ReadU16(r, base + dirOffset + 14);
  if (r.Failed) return false;
  uint32_t count = (uint32_t)named + ids;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t entry = base + dirOffset + 16 + 8 * i;
    uint32_t entryName = ReadU32(r, entry);
    uint32_t entryData = ReadU32(r, entry + 4);
    if (r.Failed) return false;
    bool isNamed = (entryName & HighBit) != 0;
    // A failed read inside NameMatches looks like a mismatch here, which is why callers test
    // Failed after a false result.
    bool match = name ? isNamed && NameMatches(r, base + (entryName & ~HighBit), name)
                      : !isNamed && entryName == id;
    if (match) {
      *target = entryData;
      return true;
    }
  }
  return false;
}

}  // namespace

PeResult PeImageFileEnd(const PeSource &source, uint32_t *end) {
  FieldReader r = {&source, false};
  if (ReadU16(r, 0) != 0x5A4D || r.Failed) return PeNotPe;  // "MZ"
  uint32_t pe = ReadU32(r, 0x3C);
  if (r.Failed || ReadU32(r, pe) != 0x00004550 || r.Failed) return PeNotPe;  // "PE\0\0"
  uint16_t count = ReadU16(r, pe + 6);
  // 24 is the 4-byte signature plus the 20-byte file header. The section table stands behind the
  // optional header, whose size is read from the file header.
  uint32_t table = pe + 24 + ReadU16(r, pe + 20);
  uint32_t furthest = 0;
  for (uint16_t i = 0; i < count && !r.Failed; i++) {
    uint32_t rawSize = ReadU32(r, table + 40u * i + 16);
    uint32_t rawOffset = ReadU32(r, table + 40u * i + 20);
    // A section without raw data takes no room in the file, so its offset is ignored. The sum is
    // made in 64 bits and capped at 0xFFFFFFFF.
    if (rawSize && rawOffset + (uint64_t)rawSize > furthest)
      furthest = rawOffset + (uint64_t)rawSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : rawOffset + rawSize;
  }
  if (r.Failed) return PeNotPe;
  *end = furthest;
  return PeOk;
}

PeResult PeFindRcData(const PeSource &source, const char *name, PeResourceLocation *location) {
  FieldReader r = {&source, false};
  if (ReadU16(r, 0) != 0x5A4D || r.Failed) return PeNotPe;  // "MZ"
  uint32_t pe = ReadU32(r, 0x3C);
  if (r.Failed || ReadU32(r, pe) != 0x00004550 || r.Failed) return PeNotPe;  // "PE\0\0"
  Sections sections;
  sections.Count = ReadU16(r, pe + 6);
  uint16_t optionalSize = ReadU16(r, pe + 20);
  uint32_t optional = pe + 24;
  uint16_t magic = ReadU16(r, optional);
  if (r.Failed || (magic != 0x10B && magic != 0x20B)) return PeNotPe;
  sections.TableOffset = optional + optionalSize;
  // The directory count lies 16 bytes further on in PE32+, which has wider address and size
  // fields.
  uint32_t directoryCountOffset = optional + (magic == 0x10B ? 92 : 108);
  uint32_t directories = directoryCountOffset + 4;
  uint32_t directoryCount = ReadU32(r, directoryCountOffset);
  if (r.Failed) return PeNotPe;
  // Resources are data directory 2, so at least three must be present.
  if (directoryCount < 3) return PeNoResources;
  uint32_t resourceRva = ReadU32(r, directories + 2 * 8);
  uint32_t resourceSize = ReadU32(r, directories + 2 * 8 + 4);
  if (r.Failed) return PeNotPe;
  if (resourceRva == 0 || resourceSize == 0) return PeNoResources;
  uint32_t base;
  // Only the root directory's 16-byte header is mapped; the rest of the tree is then addressed by
  // plain offsets from base.
  if (!RvaToOffset(r, sections, resourceRva, 16, &base)) return r.Failed ? PeNotPe : PeBadResources;

  // Three levels: type, name, language. Each of the first two must lead to a
  // subdirectory, the last to a data entry.
  uint32_t typeDir, nameDir, dataEntry;
  if (!FindEntry(r, base, 0, NULL, RtRcData, &typeDir)) return r.Failed ? PeBadResources : PeNotFound;
  if (!(typeDir & HighBit)) return PeBadResources;
  if (!FindEntry(r, base, typeDir & ~HighBit, name, 0, &nameDir)) return r.Failed ? PeBadResources : PeNotFound;
  if (!(nameDir & HighBit)) return PeBadResources;
  uint32_t langDir = nameDir & ~HighBit;
  uint16_t langCount = (uint16_t)(ReadU16(r, base + langDir + 12) + ReadU16(r, base + langDir + 14));
  if (r.Failed || langCount == 0) return PeBadResources;
  // Takes the first language entry, whatever its language: 16 skips the directory header, 4 the
  // entry's id.
  dataEntry = ReadU32(r, base + langDir + 16 + 4);
  if (r.Failed || (dataEntry & HighBit)) return PeBadResources;
  // Unlike the tree's own offsets, the data entry holds an RVA, so it needs the section table
  // again.
  uint32_t dataRva = ReadU32(r, base + dataEntry);
  uint32_t dataSize = ReadU32(r, base + dataEntry + 4);
  if (r.Failed) return PeBadResources;
  uint32_t offset;
  if (!RvaToOffset(r, sections, dataRva, dataSize, &offset)) return PeBadResources;
  // The data must lie inside the file, not only inside its section, and so
  // must an empty resource's place: the byte before its end has to exist.
  // A zero-length read proves nothing, as a seek past the end succeeds.
  uint64_t end = offset + (uint64_t)dataSize;
  uint8_t last;
  // Offset 0x1000 with size 4 probes the byte at 0x1003; with size 0, the one at 0xFFF.
  if (end > 0xFFFFFFFFu || (end > 0 && !source.ReadAt(source.Context, (uint32_t)(end - 1), &last, 1)))
    return PeBadResources;
  location->FileOffset = offset;
  location->Size = dataSize;
  return PeOk;
}

PeResult PeFindChecksumField(const PeSource &source, uint32_t *offset) {
  FieldReader r = {&source, false};
  if (ReadU16(r, 0) != 0x5A4D || r.Failed) return PeNotPe;  // "MZ"
  uint32_t pe = ReadU32(r, 0x3C);
  if (r.Failed || ReadU32(r, pe) != 0x00004550 || r.Failed) return PeNotPe;  // "PE\0\0"
  uint32_t optional = pe + 24;
  uint16_t magic = ReadU16(r, optional);
  ReadU32(r, optional + 64);  // the field itself must lie inside the file
  // The last test catches a pe offset so high that adding 24 wrapped around.
  if (r.Failed || (magic != 0x10B && magic != 0x20B) || optional < pe) return PeNotPe;
  *offset = optional + 64;
  return PeOk;
}

PeResult PeReadCertificateTable(const PeSource &source, PeCertificateTable *table) {
  FieldReader r = {&source, false};
  table->Offset = table->Size = 0;
  if (ReadU16(r, 0) != 0x5A4D || r.Failed) return PeNotPe;  // "MZ"
  uint32_t pe = ReadU32(r, 0x3C);
  if (r.Failed || ReadU32(r, pe) != 0x00004550 || r.Failed) return PeNotPe;  // "PE\0\0"
  uint32_t optional = pe + 24;
  uint16_t magic = ReadU16(r, optional);
  if (r.Failed || (magic != 0x10B && magic != 0x20B) || optional < pe) return PeNotPe;
  uint32_t countOffset = optional + (magic == 0x10B ? 92 : 108);
  uint32_t count = ReadU32(r, countOffset);
  if (r.Failed) return PeNotPe;
  // Too few directories is no error: the table stays zero, as set at the start.
  if (count < 5) return PeOk;
  table->Offset = ReadU32(r, countOffset + 4 + 4 * 8);
  table->Size = ReadU32(r, countOffset + 4 + 4 * 8 + 4);
  if (r.Failed) {
    table->Offset = table->Size = 0;
    return PeNotPe;
  }
  return PeOk;
}

uint32_t PeComputeChecksum(const uint8_t *image, size_t size, uint32_t checksumOffset) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    // Skipping the field's two words equals adding zeros. Words start at even offsets, so
    // checksumOffset must be even.
    if (i >= checksumOffset && i < (size_t)checksumOffset + 4) continue;
    uint32_t word = image[i];
    // An odd last byte counts as a word with a zero high byte.
    if (i + 1 < size) word |= (uint32_t)image[i + 1] << 8;
    sum += word;
    // Folds the carry back in: 0xFFFF + 2 = 0x10001 becomes 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return sum + (uint32_t)size;
}

const char *PeResultText(PeResult result) {
  switch (result) {
    case PeOk: return "found";
    case PeNotPe: return "not a Windows executable (PE) file";
    case PeNoResources: return "the executable has no resources";
    case PeNotFound: return "the executable has no such RCDATA resource";
    case PeBadResources: return "the executable's resource directory is damaged";
    case PeBadExecSize: return "its \"EXECSIZE\" resource is not 4 bytes";
  }
  return "unknown error";
}

namespace {
int MemoryReadAt(void *context, uint32_t offset, void *buffer, uint32_t length) {
  const PeMemory *m = static_cast<const PeMemory *>(context);
  // The offset is tested first so that the subtraction cannot wrap. A zero-length read exactly at
  // the end succeeds.
  if (offset > m->Size || length > m->Size - offset) return 0;
  memcpy(buffer, m->Data + offset, length);
  return 1;
}
}  // namespace

// The mixed-case name still finds "EXECSIZE", since NameMatches raises both sides to upper case.
// The outputs are written only on PeOk, and a failed read of the four bytes gives PeBadExecSize
// just as a wrong size does.
PeResult PeReadExecSize(const PeSource &source, uint32_t *value, uint32_t *fileOffset) {
  PeResourceLocation where;
  PeResult result = PeFindRcData(source, "ExecSize", &where);
  if (result != PeOk) return result;
  uint8_t b[4];
  if (where.Size != 4 || !source.ReadAt(source.Context, where.FileOffset, b, 4)) return PeBadExecSize;
  *value = GetU32LE(b);
  if (fileOffset) *fileOffset = where.FileOffset;
  return PeOk;
}

PeSource PeSourceFromMemory(PeMemory *memory) {
  PeSource s = {memory, MemoryReadAt};
  return s;
}
