// pack_headers FILE: makes a linked PE image smaller in the file without
// changing what the loader maps, in three steps, each done only where it
// applies (so a second run changes nothing):
// - the import lookup tables, which repeat the import address tables, are cut
//   off the end of their section and each descriptor's OriginalFirstThunk set
//   to 0: the loader then reads the names through the address tables, as it
//   has since the first NT (the linker script puts those tables last, and the
//   section's virtual size still covers them, read as zeros);
// - the base relocations move from their own last section into the spare end
//   of a read-only data section where they fit, and that section goes;
// - the headers move into one file-alignment block (512 bytes) where the
//   linker left two. ld always writes the 64-byte DOS program after the DOS
//   header, which pushes the headers of a five- or six-section image past
//   512 bytes; without that program they fit (the 64-bit image also gives up
//   the trailing data directories that are empty, and the import address
//   table's entry when that table lies in a writable section, where the
//   loader needs no help to fill it).
// Sections' data move down by the bytes saved; addresses in the image stay
// as they are. Run before the ExecSize stamp, which sets the checksum of the
// result.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytes.h"

namespace {

typedef std::vector<uint8_t> Bytes;

uint16_t Get16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t Get32(const Bytes &b, size_t at) { return GetU32LE(&b[at]); }
void Set16(Bytes &b, size_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void Set32(Bytes &b, size_t at, uint32_t v) { PutU32LE(&b[at], v); }

const uint32_t kScnMemWrite = 0x80000000u, kScnMemExecute = 0x20000000u, kScnMemRead = 0x40000000u,
               kScnInitializedData = 0x00000040u;
const int kDirImport = 1, kDirSecurity = 4, kDirBaseReloc = 5, kDirDebug = 6, kDirIat = 12;

uint32_t RoundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

// The parts of the headers that the steps below read and change; positions
// in the file, which stay put until the headers themselves are packed.
struct Image {
  Bytes &b;
  size_t fileHeader, opt, fixed, table;
  uint32_t dirCount, fileAlign;

  unsigned Sections() const { return Get16(b, fileHeader + 2); }
  size_t Entry(unsigned s) const { return table + 40 * s; }
  uint32_t VSize(unsigned s) const { return Get32(b, Entry(s) + 8); }
  uint32_t Va(unsigned s) const { return Get32(b, Entry(s) + 12); }
  uint32_t Raw(unsigned s) const { return Get32(b, Entry(s) + 16); }
  uint32_t At(unsigned s) const { return Get32(b, Entry(s) + 20); }
  uint32_t Flags(unsigned s) const { return Get32(b, Entry(s) + 36); }
  uint32_t DirRva(unsigned i) const { return i < dirCount ? Get32(b, opt + fixed + 8 * i) : 0; }
  uint32_t DirSize(unsigned i) const { return i < dirCount ? Get32(b, opt + fixed + 8 * i + 4) : 0; }
  // The section whose data in the file holds [rva, rva + len), or -1.
  int Holding(uint32_t rva, uint32_t len) const {
    for (unsigned s = 0; s < Sections(); ++s)
      if (rva >= Va(s) && rva - Va(s) <= Raw(s) && len <= Raw(s) - (rva - Va(s)) && (size_t)At(s) + Raw(s) <= b.size())
        return (int)s;
    return -1;
  }
  size_t Offset(unsigned s, uint32_t rva) const { return At(s) + (rva - Va(s)); }
  // Takes `count` bytes out of the file at `at`, where section `s`'s data
  // ends; the data of the sections after it move down.
  void Cut(unsigned s, size_t at, uint32_t count) {
    b.erase(b.begin() + at, b.begin() + at + count);
    const uint32_t from = At(s);
    for (unsigned t = 0; t < Sections(); ++t)
      if (t != s && Raw(t) && At(t) > from) Set32(b, Entry(t) + 20, At(t) - count);
    const uint32_t initialized = Get32(b, opt + 8);
    Set32(b, opt + 8, initialized >= count ? initialized - count : 0);
  }
};

// Cuts the import lookup tables off the file; "" when done or nothing to do.
std::string DropLookupTables(Image &im, bool &changed) {
  const uint32_t dir = im.DirRva(kDirImport);
  if (!dir) return "";
  const uint32_t ptr = Get16(im.b, im.opt) == 0x20B ? 8 : 4;
  struct Table {
    uint32_t from, to;
  };
  std::vector<size_t> descriptors;
  std::vector<Table> tables;
  for (uint32_t d = dir;; d += 20) {
    int s = im.Holding(d, 20);
    if (s < 0) return "an import descriptor lies outside the file";
    size_t at = im.Offset(s, d);
    if (!Get32(im.b, at + 12)) break;  // no name: the end of the list
    descriptors.push_back(at);
  }
  unsigned withTables = 0;
  for (size_t at : descriptors) withTables += Get32(im.b, at) != 0;
  if (withTables == 0) return "";
  if (withTables != descriptors.size()) return "some imported libraries have lookup tables and some not";
  for (size_t at : descriptors) {
    if (Get32(im.b, at + 4)) return "the imports are bound";
    const uint32_t lookup = Get32(im.b, at), address = Get32(im.b, at + 16);
    for (uint32_t i = 0;; ++i) {
      int ls = im.Holding(lookup + i * ptr, ptr), as = im.Holding(address + i * ptr, ptr);
      if (ls < 0 || as < 0) return "an import table lies outside the file";
      const size_t l = im.Offset(ls, lookup + i * ptr), a = im.Offset(as, address + i * ptr);
      if (memcmp(&im.b[l], &im.b[a], ptr) != 0) return "a lookup table differs from its address table";
      bool end = true;
      for (uint32_t k = 0; k < ptr; ++k) end = end && im.b[l + k] == 0;
      if (end) {
        tables.push_back({lookup, lookup + (i + 1) * ptr});
        break;
      }
    }
  }
  std::sort(tables.begin(), tables.end(), [](const Table &x, const Table &y) { return x.from < y.from; });
  for (size_t i = 1; i < tables.size(); ++i)
    if (tables[i].from != tables[i - 1].to) return "the lookup tables do not lie together";
  const uint32_t from = tables.front().from, to = tables.back().to;
  const int s = im.Holding(from, to - from);
  if (s < 0) return "the lookup tables lie outside one section's data";
  const uint32_t end = im.Va(s) + im.Raw(s);
  for (size_t o = im.Offset(s, to); o < im.Offset(s, end); ++o)
    if (im.b[o]) return "data follows the lookup tables in their section";
  // ld gives the import directory the span up to the lookup tables; it
  // becomes the descriptors' own, the null one included.
  Set32(im.b, im.opt + im.fixed + 8 * kDirImport + 4, (uint32_t)(descriptors.size() + 1) * 20);
  for (unsigned i = 0; i < im.dirCount; ++i) {
    const uint32_t r = im.DirRva(i), n = im.DirSize(i);
    if (n && r < end && from < r + n)
      return "data directory " + std::to_string(i) + " points into the lookup tables";
  }
  for (size_t at : descriptors) Set32(im.b, at, 0);
  // Stale tables in the part of the last block that stays: zeros, as the
  // rest of the section reads.
  const uint32_t keep = RoundUp(from - im.Va(s), im.fileAlign);
  memset(&im.b[im.Offset(s, from)], 0,
         im.Offset(s, im.Va(s) + keep < end ? im.Va(s) + keep : end) - im.Offset(s, from));
  if (keep < im.Raw(s)) {
    const uint32_t cut = im.Raw(s) - keep;
    im.Cut(s, im.At(s) + keep, cut);
    Set32(im.b, im.Entry(s) + 16, keep);
  }
  changed = true;
  return "";
}

// Moves the base relocations out of their own last section into the spare
// end of a read-only data section, where the loader reads them just the
// same; "" when done or nothing to do (no such section, or none with room).
std::string MoveRelocations(Image &im, bool &changed) {
  const unsigned n = im.Sections();
  const uint32_t rva = im.DirRva(kDirBaseReloc), size = im.DirSize(kDirBaseReloc);
  if (!n || !size) return "";
  const unsigned r = n - 1;
  if (memcmp(&im.b[im.Entry(r)], ".reloc\0\0", 8) != 0) return "";
  if (rva != im.Va(r) || size > im.VSize(r) || size > im.Raw(r)) return "";
  if ((size_t)im.At(r) + im.Raw(r) != im.b.size()) return "";  // not the last data in the file
  const uint32_t sectionAlign = Get32(im.b, im.opt + 32);
  for (unsigned h = 0; h < r; ++h) {
    const uint32_t f = im.Flags(h);
    if ((f & (kScnMemWrite | kScnMemExecute)) || !(f & kScnMemRead) || !(f & kScnInitializedData)) continue;
    const uint32_t at = RoundUp(im.VSize(h), 4);
    if (at + size > im.Raw(h)) continue;
    bool clear = true;  // nothing mapped where its grown span would reach
    for (unsigned t = 0; t < n; ++t)
      if (t != h && t != r && im.Va(t) > im.Va(h) && im.Va(t) < im.Va(h) + RoundUp(at + size, sectionAlign))
        clear = false;
    if (!clear) continue;
    memcpy(&im.b[im.Offset(h, im.Va(h) + at)], &im.b[im.At(r)], size);
    Set32(im.b, im.Entry(h) + 8, at + size);
    Set32(im.b, im.opt + im.fixed + 8 * kDirBaseReloc, im.Va(h) + at);
    const uint32_t raw = im.Raw(r);
    im.Cut(r, im.At(r), raw);
    memset(&im.b[im.Entry(r)], 0, 40);
    Set16(im.b, im.fileHeader + 2, (uint16_t)r);
    uint32_t image = 0;
    for (unsigned t = 0; t < r; ++t) image = std::max(image, RoundUp(im.Va(t) + im.VSize(t), sectionAlign));
    Set32(im.b, im.opt + 56, image);
    changed = true;
    return "";
  }
  return "";
}

int Fail(const char *path, const std::string &why) {
  fprintf(stderr, "pack_headers: %s: %s\n", path, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pack_headers FILE.exe\n");
    return 2;
  }
  const char *path = argv[1];
  Bytes in;
  {
    FILE *f = fopen(path, "rb");
    if (!f) return Fail(path, std::string("cannot open: ") + strerror(errno));
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) in.insert(in.end(), chunk, chunk + n);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) return Fail(path, "cannot read the file");
  }
  if (in.size() < 0x40 || in[0] != 'M' || in[1] != 'Z') return Fail(path, "not an MZ executable");
  const size_t pe = Get32(in, 0x3C);
  if (pe > in.size() || in.size() - pe < 24 || memcmp(&in[pe], "PE\0\0", 4) != 0) return Fail(path, "no PE header");
  const size_t fileHeader = pe + 4, opt = pe + 24;
  const unsigned sectionsLinked = Get16(in, fileHeader + 2);
  const unsigned optSize = Get16(in, fileHeader + 16);
  if (in.size() < opt + 2) return Fail(path, "truncated optional header");
  const uint16_t magic = Get16(in, opt);
  if (magic != 0x10B && magic != 0x20B) return Fail(path, "unknown optional header");
  const size_t fixed = magic == 0x10B ? 96 : 112;  // the optional header before its directories
  const size_t table = opt + optSize;
  if (optSize < fixed || table + 40u * sectionsLinked > in.size()) return Fail(path, "truncated headers");
  const uint32_t dirCount = Get32(in, opt + fixed - 4);
  if (fixed + 8u * dirCount != optSize) return Fail(path, "the optional header's size does not match its directories");
  const uint32_t fileAlign = Get32(in, opt + 36), oldHeaders = Get32(in, opt + 60);
  if (Get32(in, fileHeader + 8) != 0) return Fail(path, "carries a symbol table (link it stripped)");
  if (fileAlign == 0 || oldHeaders % fileAlign != 0) return Fail(path, "headers not a whole number of file blocks");
  auto dirRva = [&](unsigned i) { return Get32(in, opt + fixed + 8 * i); };
  auto dirSize = [&](unsigned i) { return Get32(in, opt + fixed + 8 * i + 4); };
  // File offsets other than the sections' own would go stale.
  for (int d : {kDirSecurity, kDirDebug})
    if ((unsigned)d < dirCount && (dirRva(d) || dirSize(d)))
      return Fail(path, "has a certificate or debug directory, which hold file offsets");
  for (unsigned s = 0; s < sectionsLinked; ++s) {
    uint32_t raw = Get32(in, table + 40 * s + 16), at = Get32(in, table + 40 * s + 20);
    if (raw && (at < oldHeaders || at > in.size() || raw > in.size() - at))
      return Fail(path, "a section's data lies inside the headers or past the end of the file");
  }

  Image image{in, fileHeader, opt, fixed, table, dirCount, fileAlign};
  bool changed = false;
  std::string why = DropLookupTables(image, changed);
  if (why.empty()) why = MoveRelocations(image, changed);
  if (!why.empty()) return Fail(path, why);
  const unsigned sections = image.Sections();
  if (oldHeaders <= fileAlign && !changed) {
    printf("%s: headers already take one %u-byte block\n", path, (unsigned)fileAlign);
    return 0;
  }
  Bytes out;
  uint32_t keep = dirCount;
  if (oldHeaders <= fileAlign) {
    out = in;
  } else {
    auto writable = [&](uint32_t rva) {
      for (unsigned s = 0; s < sections; ++s) {
        size_t e = table + 40 * s;
        uint32_t va = Get32(in, e + 12), vsize = Get32(in, e + 8), raw = Get32(in, e + 16);
        uint32_t span = vsize > raw ? vsize : raw;
        if (rva >= va && rva - va < span) return (Get32(in, e + 36) & kScnMemWrite) != 0;
      }
      return false;
    };
    const size_t dosHeader = 0x40, headPart = dosHeader + 24 + fixed + 40u * sections;
    auto fits = [&] { return headPart + 8u * keep <= fileAlign; };
    auto dropEmptyTail = [&] {
      while (keep > 0 && !dirRva(keep - 1) && !dirSize(keep - 1)) --keep;
    };
    if (!fits()) dropEmptyTail();
    if (!fits() && keep == kDirIat + 1 && writable(dirRva(kDirIat))) {
      --keep;
      dropEmptyTail();
    }
    if (!fits())
      return Fail(path, "the headers do not fit in " + std::to_string(fileAlign) + " bytes (" +
                            std::to_string(headPart + 8u * keep) + " needed)");
    const uint32_t saved = oldHeaders - fileAlign;
    out.assign(fileAlign, 0);
    // DOS header: the PE header follows it at once. In place of ld's DOS
    // program, five bytes in the header's reserved words end the program
    // (exit code 1) should DOS itself ever run it: its image is the header's
    // second half, from paragraph 2, entered at offset 8 of it (byte 0x28).
    memcpy(out.data(), in.data(), dosHeader);
    static const uint8_t kExit[] = {0xB8, 0x01, 0x4C, 0xCD, 0x21};  // mov ax,4C01h; int 21h
    Set16(out, 0x02, 0x40);  // bytes in the last (only) page
    Set16(out, 0x04, 1);     // pages
    Set16(out, 0x06, 0);     // relocations
    Set16(out, 0x08, 2);     // header paragraphs
    Set16(out, 0x14, 0x08);  // IP
    Set16(out, 0x16, 0);     // CS
    Set16(out, 0x18, 0x40);  // relocation table offset (empty)
    memset(&out[0x1C], 0, 0x3C - 0x1C);
    memcpy(&out[0x28], kExit, sizeof kExit);
    Set32(out, 0x3C, (uint32_t)dosHeader);
    // Signature, file header and the optional header with its kept directories.
    size_t at = dosHeader;
    memcpy(&out[at], &in[pe], 24 + fixed + 8u * keep);
    Set16(out, at + 4 + 16, (uint16_t)(fixed + 8u * keep));
    const size_t newOpt = at + 24;
    Set32(out, newOpt + fixed - 4, keep);
    Set32(out, newOpt + 60, fileAlign);
    at = newOpt + fixed + 8u * keep;
    for (unsigned s = 0; s < sections; ++s, at += 40) {
      memcpy(&out[at], &in[table + 40 * s], 40);
      if (Get32(out, at + 16)) Set32(out, at + 20, Get32(out, at + 20) - saved);
    }
    out.insert(out.end(), in.begin() + oldHeaders, in.end());
  }

  std::string temp = std::string(path) + ".packing";
  FILE *f = fopen(temp.c_str(), "wb");
  if (!f) return Fail(path, "cannot create " + temp + ": " + strerror(errno));
  bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(temp.c_str(), path) != 0) {
    remove(temp.c_str());
    return Fail(path, std::string("cannot write the result: ") + strerror(errno));
  }
  printf("%s: headers in %u bytes (%u data directories), file %zu bytes\n", path, (unsigned)fileAlign, (unsigned)keep,
         out.size());
  return 0;
}
