// pack_headers FILE: moves a linked PE image's headers into one file-alignment
// block (512 bytes) where the linker left two. ld always writes the 64-byte
// DOS program after the DOS header, which pushes the headers of a five- or
// six-section image past 512 bytes; without that program they fit (the
// 64-bit image also gives up the trailing data directories that are empty,
// and the import address table's entry when that table lies in a writable
// section, where the loader needs no help to fill it). Every section's data
// moves down by the block saved; nothing else in the image changes (its
// addresses are relative to the image, not to the file). Run before the
// ExecSize stamp, which sets the checksum of the result.
#include <errno.h>
#include <stdio.h>
#include <string.h>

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

const uint32_t kScnMemWrite = 0x80000000u;
const int kDirSecurity = 4, kDirDebug = 6, kDirIat = 12;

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
  const unsigned sections = Get16(in, fileHeader + 2);
  const unsigned optSize = Get16(in, fileHeader + 16);
  if (in.size() < opt + 2) return Fail(path, "truncated optional header");
  const uint16_t magic = Get16(in, opt);
  if (magic != 0x10B && magic != 0x20B) return Fail(path, "unknown optional header");
  const size_t fixed = magic == 0x10B ? 96 : 112;  // the optional header before its directories
  const size_t table = opt + optSize;
  if (optSize < fixed || table + 40u * sections > in.size()) return Fail(path, "truncated headers");
  const uint32_t dirCount = Get32(in, opt + fixed - 4);
  if (fixed + 8u * dirCount != optSize) return Fail(path, "the optional header's size does not match its directories");
  const uint32_t fileAlign = Get32(in, opt + 36), oldHeaders = Get32(in, opt + 60);
  if (Get32(in, fileHeader + 8) != 0) return Fail(path, "carries a symbol table (link it stripped)");
  if (fileAlign == 0 || oldHeaders % fileAlign != 0) return Fail(path, "headers not a whole number of file blocks");
  if (oldHeaders <= fileAlign) {
    printf("%s: headers already take one %u-byte block\n", path, (unsigned)fileAlign);
    return 0;
  }
  auto dirRva = [&](unsigned i) { return Get32(in, opt + fixed + 8 * i); };
  auto dirSize = [&](unsigned i) { return Get32(in, opt + fixed + 8 * i + 4); };
  // File offsets other than the sections' own would go stale.
  for (int d : {kDirSecurity, kDirDebug})
    if ((unsigned)d < dirCount && (dirRva(d) || dirSize(d)))
      return Fail(path, "has a certificate or debug directory, which hold file offsets");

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
  uint32_t keep = dirCount;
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
  for (unsigned s = 0; s < sections; ++s) {
    uint32_t raw = Get32(in, table + 40 * s + 16), at = Get32(in, table + 40 * s + 20);
    if (raw && at < oldHeaders) return Fail(path, "a section starts inside the headers");
  }

  const uint32_t saved = oldHeaders - fileAlign;
  Bytes out(fileAlign, 0);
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

  std::string temp = std::string(path) + ".packing";
  FILE *f = fopen(temp.c_str(), "wb");
  if (!f) return Fail(path, "cannot create " + temp + ": " + strerror(errno));
  bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(temp.c_str(), path) != 0) {
    remove(temp.c_str());
    return Fail(path, std::string("cannot write the result: ") + strerror(errno));
  }
  printf("%s: headers in %u bytes (%u data directories), file %zu bytes\n", path, (unsigned)fileAlign,
         (unsigned)keep, out.size());
  return 0;
}
