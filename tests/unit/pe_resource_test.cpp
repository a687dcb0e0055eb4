#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "pe_resource.h"

namespace {

// A minimal PE32 image built in memory: one section holding a resource
// directory with RT_RCDATA / <name> / one language / 4 bytes of data.
std::vector<uint8_t> MakePe(const char *resourceName, bool pe32plus = false) {
  std::vector<uint8_t> f(0x400, 0);
  auto put16 = [&](size_t o, uint16_t v) { f[o] = (uint8_t)v; f[o + 1] = (uint8_t)(v >> 8); };
  auto put32 = [&](size_t o, uint32_t v) { put16(o, (uint16_t)v); put16(o + 2, (uint16_t)(v >> 16)); };
  f[0] = 'M'; f[1] = 'Z';
  put32(0x3C, 0x40);
  put32(0x40, 0x00004550);
  put16(0x46, 1);                                 // one section
  uint16_t optSize = pe32plus ? 240 : 224;
  put16(0x54, optSize);
  size_t opt = 0x58;
  put16(opt, pe32plus ? 0x20B : 0x10B);
  size_t dirs = opt + (pe32plus ? 112 : 96);
  put32(dirs - 4, 16);                            // NumberOfRvaAndSizes
  put32(dirs + 16, 0x1000);                       // resource RVA
  put32(dirs + 20, 0x100);
  size_t sec = opt + optSize;
  memcpy(&f[sec], ".rsrc", 5);
  put32(sec + 8, 0x200); put32(sec + 12, 0x1000); put32(sec + 16, 0x200); put32(sec + 20, 0x200);
  size_t base = 0x200;
  // type directory: one id entry, RT_RCDATA -> subdir at 0x18
  put16(base + 14, 1); put32(base + 16, 10); put32(base + 20, 0x80000000u | 0x18);
  // name directory at 0x18: one named entry -> subdir at 0x30
  put16(base + 0x18 + 12, 1); put32(base + 0x18 + 16, 0x80000000u | 0x60); put32(base + 0x18 + 20, 0x80000000u | 0x30);
  // language directory at 0x30: one id entry -> data entry at 0x48
  put16(base + 0x30 + 14, 1); put32(base + 0x30 + 16, 0); put32(base + 0x30 + 20, 0x48);
  put32(base + 0x48, 0x1000 + 0x80); put32(base + 0x4C, 4);
  size_t n = strlen(resourceName);
  put16(base + 0x60, (uint16_t)n);
  for (size_t i = 0; i < n; i++) put16(base + 0x62 + 2 * i, (uint8_t)resourceName[i]);
  put32(base + 0x80, 0xDEADBEEF);
  return f;
}

PeResult Find(std::vector<uint8_t> &image, const char *name, PeResourceLocation *where) {
  PeMemory m = {image.data(), image.size()};
  return PeFindRcData(PeSourceFromMemory(&m), name, where);
}

}  // namespace

TEST(PeResource, FindsNamedRcDataIgnoringCase) {
  for (bool plus : {false, true}) {
    std::vector<uint8_t> image = MakePe("EXECSIZE", plus);
    PeResourceLocation where = {0, 0};
    ASSERT_EQ(PeOk, Find(image, "ExecSize", &where)) << "pe32plus=" << plus;
    EXPECT_EQ(0x280u, where.FileOffset);
    EXPECT_EQ(4u, where.Size);
  }
}

TEST(PeResource, RefusesWhatIsNotThere) {
  PeResourceLocation where;
  std::vector<uint8_t> other = MakePe("EXECSIZF");
  EXPECT_EQ(PeNotFound, Find(other, "ExecSize", &where));
  std::vector<uint8_t> text(300, 'x');
  EXPECT_EQ(PeNotPe, Find(text, "ExecSize", &where));
  std::vector<uint8_t> truncated = MakePe("EXECSIZE");
  truncated.resize(0x144);  // cut inside the section table
  EXPECT_EQ(PeNotPe, Find(truncated, "ExecSize", &where));
  std::vector<uint8_t> cutData = MakePe("EXECSIZE");
  cutData.resize(0x270);  // directory present, its data entry beyond the end
  EXPECT_NE(PeOk, Find(cutData, "ExecSize", &where));
  std::vector<uint8_t> noRes = MakePe("EXECSIZE");
  noRes[0x58 + 96 + 16] = 0; noRes[0x58 + 96 + 17] = 0;  // resource RVA 0
  EXPECT_EQ(PeNoResources, Find(noRes, "ExecSize", &where));
}

TEST(PeResource, ReadsTheExecSizeValue) {
  std::vector<uint8_t> image = MakePe("EXECSIZE");
  PeMemory m = {image.data(), image.size()};
  uint32_t value = 0, at = 0;
  ASSERT_EQ(PeOk, PeReadExecSize(PeSourceFromMemory(&m), &value, &at));
  EXPECT_EQ(0xDEADBEEFu, value);
  EXPECT_EQ(0x280u, at);
  image[0x200 + 0x4C] = 3;  // the data entry now says 3 bytes
  EXPECT_EQ(PeBadExecSize, PeReadExecSize(PeSourceFromMemory(&m), &value, NULL));
  std::vector<uint8_t> other = MakePe("EXECSIZF");
  PeMemory o = {other.data(), other.size()};
  EXPECT_EQ(PeNotFound, PeReadExecSize(PeSourceFromMemory(&o), &value, NULL));
}

// The resource's place must lie inside the file for every size, 0 included,
// and the same over a descriptor, where a read of nothing past the end succeeds.
TEST(PeResource, DataOutsideTheFileIsRefusedForEverySize) {
  struct Case {
    uint32_t RawSize, DataRva, DataSize;
    PeResult Expected;
    uint32_t Offset;
  } cases[] = {
      {0x200, 0x1080, 4, PeOk, 0x280},
      {0x200, 0x1080, 0, PeOk, 0x280},
      {0x200, 0x1200, 0, PeOk, 0x400},  // empty, at the very end: still inside
      {0x100000, 0x81000, 0, PeBadResources, 0},
      {0x100000, 0x81000, 4, PeBadResources, 0},
      {0x100000, 0x1200, 1, PeBadResources, 0},
      {0x100000, 0x11FF, 1, PeOk, 0x3FF},
  };
  struct Seekable {
    static int ReadAt(void *context, uint32_t offset, void *buffer, uint32_t length) {
      std::vector<uint8_t> *f = static_cast<std::vector<uint8_t> *>(context);
      if (length == 0) return 1;
      if (offset >= f->size() || length > f->size() - offset) return 0;
      memcpy(buffer, f->data() + offset, length);
      return 1;
    }
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> image = MakePe("EXECSIZE");
    auto put32 = [&](size_t o, uint32_t v) { for (int i = 0; i < 4; i++) image[o + i] = (uint8_t)(v >> (8 * i)); };
    put32(0x138 + 8, 0);  // no virtual size: the raw size bounds the section
    put32(0x138 + 16, c.RawSize);
    put32(0x248, c.DataRva);
    put32(0x24C, c.DataSize);
    PeResourceLocation where = {0, 0};
    EXPECT_EQ(c.Expected, Find(image, "ExecSize", &where)) << std::hex << c.DataRva << " size " << c.DataSize;
    if (c.Expected == PeOk) {
      EXPECT_EQ(c.Offset, where.FileOffset);
    }
    PeSource fd = {&image, Seekable::ReadAt};
    EXPECT_EQ(c.Expected, PeFindRcData(fd, "ExecSize", &where)) << "over a descriptor";
  }
  // The small input of that shape kept for the fuzz target.
  FILE *f = fopen(MENDREL_SOURCE_DIR "/tests/unit/fuzz/regressions/pe_resource/zero-size-outside", "rb");
  ASSERT_TRUE(f != NULL);
  std::vector<uint8_t> found(4096);
  found.resize(fread(found.data(), 1, found.size(), f));
  fclose(f);
  PeResourceLocation where;
  EXPECT_EQ(PeBadResources, Find(found, "ExecSize", &where));
}

// The security directory (data directory 4) of PE32 and PE32+, and images
// with too few directories to have one.
TEST(PeResource, ReadsTheCertificateTable) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus);
    std::vector<uint8_t> image = MakePe("EXECSIZE", plus);
    size_t dirs = 0x58 + (plus ? 112 : 96);
    PeMemory m = {image.data(), image.size()};
    PeCertificateTable table = {1, 1};
    ASSERT_EQ(PeOk, PeReadCertificateTable(PeSourceFromMemory(&m), &table));
    EXPECT_EQ(table.Offset, 0u);
    EXPECT_EQ(table.Size, 0u);
    const uint8_t entry[8] = {0x08, 0x12, 0, 0, 0x40, 0x05, 0, 0};
    memcpy(&image[dirs + 4 * 8], entry, 8);
    ASSERT_EQ(PeOk, PeReadCertificateTable(PeSourceFromMemory(&m), &table));
    EXPECT_EQ(table.Offset, 0x1208u);
    EXPECT_EQ(table.Size, 0x540u);
    image[dirs - 4] = 4;  // NumberOfRvaAndSizes: no security directory
    ASSERT_EQ(PeOk, PeReadCertificateTable(PeSourceFromMemory(&m), &table));
    EXPECT_EQ(table.Offset + table.Size, 0u);
    image[0] = 'X';
    EXPECT_EQ(PeNotPe, PeReadCertificateTable(PeSourceFromMemory(&m), &table));
  }
}
