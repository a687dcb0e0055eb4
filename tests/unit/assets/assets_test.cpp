// The generator's output, read back as the formats the stub's resources
// need: icon, cursor, RLE8 animation and the two strip pictures.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Each test process draws into a folder of its own, so parallel runs never meet.
const std::string kDir = std::string(MENDREL_ASSET_TEST_DIR) + "/run-" + std::to_string(getpid());

Bytes ReadAll(const std::string &name) {
  Bytes data;
  FILE *f = fopen((kDir + "/" + name).c_str(), "rb");
  if (!f) return data;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  return data;
}

uint32_t U16(const Bytes &b, size_t at) { return at + 2 <= b.size() ? b[at] | (uint32_t)b[at + 1] << 8 : 0xFFFFFFFFu; }
uint32_t U32(const Bytes &b, size_t at) {
  return at + 4 <= b.size() ? U16(b, at) | U16(b, at + 2) << 16 : 0xFFFFFFFFu;
}
int32_t S32(const Bytes &b, size_t at) { return (int32_t)U32(b, at); }
std::string FourCC(const Bytes &b, size_t at) { return at + 4 <= b.size() ? std::string(b.begin() + at, b.begin() + at + 4) : ""; }

struct Colour {
  uint8_t r, g, b;
};
const Colour kStandard16[16] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},   {128, 128, 0},
                                {0, 0, 128},     {128, 0, 128},   {0, 128, 128}, {192, 192, 192},
                                {128, 128, 128}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0},
                                {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};

// RGBQUAD i of a colour table at 'at': blue, green, red, reserved.
void ExpectEntry(const Bytes &b, size_t at, int i, Colour want) {
  size_t o = at + 4 * (size_t)i;
  ASSERT_LE(o + 4, b.size());
  EXPECT_EQ(b[o + 2], want.r) << "entry " << i;
  EXPECT_EQ(b[o + 1], want.g) << "entry " << i;
  EXPECT_EQ(b[o + 0], want.b) << "entry " << i;
  EXPECT_EQ(b[o + 3], 0) << "entry " << i;
}

// BITMAPINFOHEADER at 'at'.
struct Info {
  uint32_t size;
  int32_t width, height;
  uint32_t planes, bits, compression, imageSize, clrUsed, clrImportant;
};
Info ReadInfo(const Bytes &b, size_t at) {
  return Info{U32(b, at),      S32(b, at + 4),  S32(b, at + 8),  U16(b, at + 12), U16(b, at + 14),
              U32(b, at + 16), U32(b, at + 20), U32(b, at + 32), U32(b, at + 36)};
}

size_t Stride(int width, int bits) { return (size_t)((width * bits + 31) / 32) * 4; }

// Pixel (x, y) of bottom-up rows, y counted from the top.
int Pixel(const Bytes &b, size_t rows, int width, int height, int bits, int x, int y) {
  size_t o = rows + (size_t)(height - 1 - y) * Stride(width, bits) + (size_t)(x * bits) / 8;
  int shift = 8 - bits - (x * bits) % 8;
  return (b[o] >> shift) & ((1 << bits) - 1);
}

class AssetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string command = std::string("rm -rf '") + kDir + "' && mkdir -p '" + kDir + "' && '" + MENDREL_GEN_ASSETS +
                          "' '" + kDir + "' && '" + MENDREL_GEN_ASSETS + "' --frames '" + kDir + "/frames.ppm'";
    generated = system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() { (void)system(("rm -rf '" + kDir + "'").c_str()); }
  void SetUp() override { ASSERT_TRUE(generated) << "gen_assets failed"; }
  static bool generated;
};
bool AssetTest::generated = false;

TEST_F(AssetTest, GeneratorRefusesMissingArgumentAndUnwritableFolder) {
  EXPECT_NE(system((std::string("'") + MENDREL_GEN_ASSETS + "' 2>/dev/null").c_str()), 0);
  EXPECT_NE(system((std::string("'") + MENDREL_GEN_ASSETS + "' '" + kDir + "/no/such/folder' 2>/dev/null").c_str()), 0);
  EXPECT_NE(system((std::string("'") + MENDREL_GEN_ASSETS + "' --frames 2>/dev/null").c_str()), 0);
  EXPECT_NE(system((std::string("'") + MENDREL_GEN_ASSETS + "' --frames '" + kDir + "/no/such/f.ppm' 2>/dev/null").c_str()), 0);
}

TEST_F(AssetTest, GeneratorIsReproducible) {
  Bytes first = ReadAll("joining.avi");
  std::string again = kDir + "/again";
  ASSERT_EQ(system(("mkdir -p '" + again + "' && '" + MENDREL_GEN_ASSETS + "' '" + again + "'").c_str()), 0);
  for (const char *name : {"program.ico", "link.cur", "joining.avi", "strip16.bmp", "strip32.bmp"})
    EXPECT_EQ(ReadAll(name), ReadAll(std::string("again/") + name)) << name;
  EXPECT_FALSE(first.empty());
}

TEST_F(AssetTest, IconHoldsSixteenAndThirtyTwoPixelImagesWithMasks) {
  Bytes f = ReadAll("program.ico");
  ASSERT_GE(f.size(), 6u);
  EXPECT_EQ(U16(f, 0), 0u);
  EXPECT_EQ(U16(f, 2), 1u);  // icon
  ASSERT_EQ(U16(f, 4), 2u);
  const int sizes[2] = {16, 32};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sizes[i]);
    size_t e = 6 + 16 * (size_t)i;
    int n = sizes[i];
    EXPECT_EQ(f[e], n);
    EXPECT_EQ(f[e + 1], n);
    EXPECT_EQ(f[e + 2], 16);  // colours
    EXPECT_EQ(U16(f, e + 4), 1u);
    EXPECT_EQ(U16(f, e + 6), 4u);
    uint32_t bytes = U32(f, e + 8), at = U32(f, e + 12);
    size_t xorSize = Stride(n, 4) * n, andSize = Stride(n, 1) * n;
    ASSERT_EQ(bytes, 40 + 64 + xorSize + andSize);
    ASSERT_LE((size_t)at + bytes, f.size());
    Info h = ReadInfo(f, at);
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.width, n);
    EXPECT_EQ(h.height, 2 * n);  // colour rows and mask rows
    EXPECT_EQ(h.planes, 1u);
    EXPECT_EQ(h.bits, 4u);
    EXPECT_EQ(h.compression, 0u);
    for (int c = 0; c < 16; ++c) ExpectEntry(f, at + 40, c, kStandard16[c]);
    size_t colourRows = at + 40 + 64, maskRows = colourRows + xorSize;
    int opaque = 0, clear = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        if (Pixel(f, maskRows, n, n, 1, x, y)) {
          ++clear;
          // A transparent pixel must leave the screen as it is: black in the colour rows.
          EXPECT_EQ(Pixel(f, colourRows, n, n, 4, x, y), 0) << x << "," << y;
        } else {
          ++opaque;
        }
      }
    EXPECT_GT(opaque, n * n / 4);
    EXPECT_GT(clear, n);
  }
  // The images follow the directory without overlapping.
  EXPECT_EQ(U32(f, 6 + 12), 6u + 32u);
  EXPECT_EQ(U32(f, 22 + 12), U32(f, 6 + 12) + U32(f, 6 + 8));
  EXPECT_EQ(f.size(), (size_t)U32(f, 22 + 12) + U32(f, 22 + 8));
}

TEST_F(AssetTest, CursorIsMonochromeHandWithHotspotOnItsTip) {
  Bytes f = ReadAll("link.cur");
  ASSERT_GE(f.size(), 22u);
  EXPECT_EQ(U16(f, 0), 0u);
  EXPECT_EQ(U16(f, 2), 2u);  // cursor
  ASSERT_EQ(U16(f, 4), 1u);
  EXPECT_EQ(f[6], 32);
  EXPECT_EQ(f[7], 32);
  EXPECT_EQ(U16(f, 10), 0u);  // hotspot x
  EXPECT_EQ(U16(f, 12), 0u);  // hotspot y
  uint32_t bytes = U32(f, 14), at = U32(f, 18);
  size_t plane = Stride(32, 1) * 32;
  ASSERT_EQ(bytes, 40 + 8 + 2 * plane);
  ASSERT_EQ(f.size(), (size_t)at + bytes);
  Info h = ReadInfo(f, at);
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, 32);
  EXPECT_EQ(h.height, 64);
  EXPECT_EQ(h.planes, 1u);
  EXPECT_EQ(h.bits, 1u);
  ExpectEntry(f, at + 40, 0, {0, 0, 0});
  ExpectEntry(f, at + 40, 1, {255, 255, 255});
  size_t colourRows = at + 48, maskRows = colourRows + plane;
  // The hotspot pixel belongs to the drawing, as its black outline.
  EXPECT_EQ(Pixel(f, maskRows, 32, 32, 1, 0, 0), 0);
  EXPECT_EQ(Pixel(f, colourRows, 32, 32, 1, 0, 0), 0);
  int white = 0, black = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      bool clear = Pixel(f, maskRows, 32, 32, 1, x, y);
      int c = Pixel(f, colourRows, 32, 32, 1, x, y);
      if (clear) EXPECT_EQ(c, 0) << "transparent pixels leave the screen unchanged";
      else (c ? white : black)++;
    }
  EXPECT_GT(white, 60);
  EXPECT_GT(black, 40);
}

// An RLE8 frame decoded strictly. A key frame writes every pixel: each row
// filled exactly before its end-of-line, no moves, end-of-bitmap after the
// last row. A delta frame is drawn onto *out, which holds the previous
// frame: moves (00 02 dx dy) and end-of-line skip pixels, which keep their
// colour, and end-of-bitmap may come early; nothing may reach outside the
// picture. Either way the stream ends exactly at end-of-bitmap.
bool DecodeRle8(const Bytes &b, size_t at, size_t size, int width, int height, bool key, std::vector<uint8_t> *out,
                std::string *why) {
  if (key) out->assign((size_t)width * height, 0xFF);
  if (out->size() != (size_t)width * height) return *why = "no previous frame", false;
  int x = 0, y = height - 1;  // y counted from the top; the stream starts at the bottom row
  size_t i = at, end = at + size;
  auto put = [&](uint8_t v) { (*out)[(size_t)y * width + x++] = v; };
  while (true) {
    if (i + 2 > end) return *why = "stream ends without end-of-bitmap", false;
    uint8_t n = b[i], v = b[i + 1];
    i += 2;
    if (n > 0) {
      if (y < 0 || x + n > width) return *why = "run beyond the row", false;
      for (int k = 0; k < n; ++k) put(v);
    } else if (v == 0 || v == 1) {
      if (key && (y < 0 || x != width)) return *why = "row not filled before end of line", false;
      if (v == 1) {
        if (key && y != 0) return *why = "end-of-bitmap before the last row", false;
        break;
      }
      if (y <= 0) return *why = "end of line past the last row", false;
      x = 0;
      --y;
    } else if (v == 2) {
      if (key) return *why = "move in a key frame", false;
      if (i + 2 > end) return *why = "move cut short", false;
      int dx = b[i], dy = b[i + 1];
      i += 2;
      if (y < 0 || x + dx > width || y - dy < 0) return *why = "move outside the picture", false;
      x += dx;
      y -= dy;
    } else {
      if (y < 0 || x + v > width || i + v > end) return *why = "literal beyond the row", false;
      for (int k = 0; k < v; ++k) put(b[i + k]);
      i += v + (v & 1);
    }
  }
  if (i != end) return *why = "bytes after end-of-bitmap", false;
  return true;
}

// Strictness of the decoder itself, on hand-made 4x2 frames.
TEST(Rle8Decoder, KeyFramesFillEveryPixelAndDeltaFramesKeepSkippedOnes) {
  struct Case {
    const char *what;
    Bytes stream;
    bool key, ok;
    std::vector<uint8_t> want;  // top row first
  };
  const std::vector<uint8_t> before = {1, 1, 1, 1, 2, 2, 2, 2};
  const Case cases[] = {
      {"key frame", {4, 5, 0, 0, 0, 4, 6, 7, 8, 9, 0, 1}, true, true, {6, 7, 8, 9, 5, 5, 5, 5}},
      {"key frame with a short row", {3, 5, 0, 0, 4, 6, 0, 1}, true, false, {}},
      {"key frame ending early", {4, 5, 0, 1}, true, false, {}},
      {"key frame with a move", {0, 2, 4, 1, 4, 6, 0, 1}, true, false, {}},
      {"key frame with bytes after the end", {4, 5, 0, 0, 4, 6, 0, 1, 0, 0}, true, false, {}},
      {"delta: move, end of line, early end", {0, 2, 1, 0, 2, 3, 0, 0, 0, 2, 3, 0, 1, 4, 0, 1}, false, true,
       {1, 1, 1, 4, 2, 3, 3, 2}},
      {"delta: move up a row", {0, 2, 2, 1, 1, 7, 0, 1}, false, true, {1, 1, 7, 1, 2, 2, 2, 2}},
      {"delta: nothing changes", {0, 1}, false, true, {1, 1, 1, 1, 2, 2, 2, 2}},
      {"delta: move past the right edge", {0, 2, 5, 0, 0, 1}, false, false, {}},
      {"delta: move above the top", {0, 2, 0, 2, 0, 1}, false, false, {}},
      {"delta: run past the row's end", {0, 2, 3, 0, 2, 9, 0, 1}, false, false, {}},
      {"delta: end of line past the last row", {0, 0, 0, 0, 0, 1}, false, false, {}},
      {"delta: no end of bitmap", {0, 2, 1, 0}, false, false, {}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> px = before;
    std::string why;
    bool ok = DecodeRle8(c.stream, 0, c.stream.size(), 4, 2, c.key, &px, &why);
    EXPECT_EQ(ok, c.ok) << c.what << ": " << why;
    if (ok && c.ok) EXPECT_EQ(px, c.want) << c.what;
  }
}

TEST_F(AssetTest, AnimationIsRle8AviOf34FramesAt100Milliseconds) {
  Bytes f = ReadAll("joining.avi");
  ASSERT_GE(f.size(), 12u);
  ASSERT_EQ(FourCC(f, 0), "RIFF");
  ASSERT_EQ(U32(f, 4), f.size() - 8);
  ASSERT_EQ(FourCC(f, 8), "AVI ");
  // hdrl: avih, then strl with strh and strf.
  ASSERT_EQ(FourCC(f, 12), "LIST");
  size_t hdrlEnd = 20 + U32(f, 16);
  ASSERT_EQ(FourCC(f, 20), "hdrl");
  ASSERT_EQ(FourCC(f, 24), "avih");
  ASSERT_EQ(U32(f, 28), 56u);
  size_t avih = 32;
  EXPECT_EQ(U32(f, avih + 0), 100000u);        // microseconds per frame
  EXPECT_NE(U32(f, avih + 12) & 0x10, 0u);     // AVIF_HASINDEX
  EXPECT_EQ(U32(f, avih + 16), 34u);           // frames
  EXPECT_EQ(U32(f, avih + 24), 1u);            // streams
  EXPECT_EQ(U32(f, avih + 32), 272u);
  EXPECT_EQ(U32(f, avih + 36), 60u);
  size_t strl = avih + 56;
  ASSERT_EQ(FourCC(f, strl), "LIST");
  ASSERT_EQ(FourCC(f, strl + 8), "strl");
  ASSERT_EQ(strl + 8 + U32(f, strl + 4), hdrlEnd);
  size_t strh = strl + 12;
  ASSERT_EQ(FourCC(f, strh), "strh");
  ASSERT_EQ(U32(f, strh + 4), 56u);
  EXPECT_EQ(FourCC(f, strh + 8), "vids");
  EXPECT_EQ(FourCC(f, strh + 12), "RLE ");
  uint32_t scale = U32(f, strh + 8 + 20), rate = U32(f, strh + 8 + 24);
  ASSERT_NE(scale, 0u);
  EXPECT_EQ(rate / scale, 10u);
  EXPECT_EQ(rate % scale, 0u);
  EXPECT_EQ(U32(f, strh + 8 + 32), 34u);       // length
  size_t strf = strh + 8 + 56;
  ASSERT_EQ(FourCC(f, strf), "strf");
  ASSERT_EQ(U32(f, strf + 4), 40u + 16 * 4);   // header and a 16-entry palette
  ASSERT_EQ(strf + 8 + 40 + 64, hdrlEnd);
  Info h = ReadInfo(f, strf + 8);
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, 272);
  EXPECT_EQ(h.height, 60);
  EXPECT_EQ(h.planes, 1u);
  EXPECT_EQ(h.bits, 8u);
  EXPECT_EQ(h.compression, 1u);                // BI_RLE8
  EXPECT_EQ(h.clrUsed, 16u);
  size_t palette = strf + 8 + 40;

  // movi: exactly 34 video chunks.
  ASSERT_EQ(FourCC(f, hdrlEnd), "LIST");
  size_t moviEnd = hdrlEnd + 8 + U32(f, hdrlEnd + 4);
  size_t movi = hdrlEnd + 8;
  ASSERT_EQ(FourCC(f, movi), "movi");
  ASSERT_LE(moviEnd, f.size());
  std::vector<size_t> chunks;
  uint32_t largest = 0;
  for (size_t p = movi + 4; p < moviEnd;) {
    ASSERT_EQ(FourCC(f, p), "00dc");
    chunks.push_back(p);
    uint32_t n = U32(f, p + 4);
    if (n > largest) largest = n;
    p += 8 + n + (n & 1);
    ASSERT_LE(p, moviEnd);
  }
  ASSERT_EQ(chunks.size(), 34u);
  // A player's read buffer holds the largest frame; the data rate is that frame ten times a second.
  EXPECT_EQ(U32(f, avih + 28), largest);
  EXPECT_EQ(U32(f, strh + 8 + 36), largest);
  EXPECT_GE(U32(f, avih + 4), largest * 10);

  // idx1: one entry per chunk, offsets from the "movi" tag. Frame 0 is the
  // key frame that every round of the loop starts from; the others are
  // deltas, and only a key frame may carry AVIIF_KEYFRAME.
  ASSERT_EQ(FourCC(f, moviEnd), "idx1");
  ASSERT_EQ(U32(f, moviEnd + 4), 34u * 16);
  ASSERT_EQ(moviEnd + 8 + 34 * 16, f.size());
  std::vector<bool> key;
  for (size_t i = 0; i < 34; ++i) {
    size_t e = moviEnd + 8 + 16 * i;
    EXPECT_EQ(FourCC(f, e), "00dc");
    EXPECT_EQ(U32(f, e + 4) & ~0x10u, 0u) << "frame " << i;
    key.push_back((U32(f, e + 4) & 0x10) != 0);
    EXPECT_EQ(movi + U32(f, e + 8), chunks[i]) << "frame " << i;
    EXPECT_EQ(U32(f, e + 12), U32(f, chunks[i] + 4)) << "frame " << i;
  }
  ASSERT_TRUE(key[0]) << "frame 0 must be a key frame";
  for (size_t i = 1; i < 34; ++i) EXPECT_FALSE(key[i]) << "frame " << i << " is flagged as a key frame";
  // It rides on every self-joining file: stored as deltas, it stays small.
  EXPECT_LT(f.size(), 32u * 1024) << "the animation has grown";

  // Every frame decodes to 272x60 pixels of the 16 palette colours, each
  // delta onto the frame before it, and shows what the generator drew.
  Bytes drawn = ReadAll("frames.ppm");
  const std::string ppmHead = "P6\n272 2040\n255\n";
  ASSERT_EQ(drawn.size(), ppmHead.size() + 34u * 272 * 60 * 3);
  ASSERT_EQ(std::string(drawn.begin(), drawn.begin() + ppmHead.size()), ppmHead);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> px;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string why;
    ASSERT_TRUE(DecodeRle8(f, chunks[i] + 8, U32(f, chunks[i] + 4), 272, 60, key[i], &px, &why))
        << "frame " << i << ": " << why;
    for (size_t p = 0; p < px.size(); ++p) {
      ASSERT_LT(px[p], 16) << "frame " << i;
      const uint8_t *want = &drawn[ppmHead.size() + (i * px.size() + p) * 3];
      const uint8_t *got = &f[palette + 4 * px[p]];  // blue, green, red
      ASSERT_TRUE(got[2] == want[0] && got[1] == want[1] && got[0] == want[2])
          << "frame " << i << " differs from the drawing at " << p % 272 << "," << p / 272;
    }
    frames.push_back(px);
  }
  // The control takes the first pixel as its transparent colour: the
  // background must be that colour in every frame, and the frames must move.
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i][0], frames[0][0]) << "frame " << i;
    EXPECT_NE(frames[i], frames[(i + 1) % frames.size()]) << "frame " << i << " repeats";
  }
  // The drawing itself: the finished row in the last frame shows all four
  // pieces' colours (three shades each, from index 4 on).
  std::set<int> colours(frames.back().begin(), frames.back().end());
  for (int c = 4; c < 16; ++c) EXPECT_EQ(colours.count(c), 1u) << "colour " << c << " missing from the last frame";
}

// A strip picture file: file header, then the packed DIB that the resource holds.
void CheckStripFile(const Bytes &f, int bits, uint32_t colours, size_t resourceSize) {
  ASSERT_GE(f.size(), 54u);
  EXPECT_EQ(FourCC(f, 0).substr(0, 2), "BM");
  EXPECT_EQ(U32(f, 2), f.size());
  EXPECT_EQ(U32(f, 10), 14u + 40 + 4 * colours);
  EXPECT_EQ(f.size() - 14, resourceSize);  // what the resource holds: no file header
  Info h = ReadInfo(f, 14);
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, 40);
  EXPECT_EQ(h.height, 186);
  EXPECT_EQ(h.planes, 1u);
  EXPECT_EQ((int)h.bits, bits);
  EXPECT_EQ(h.compression, 0u);
  EXPECT_EQ(h.clrUsed, colours);
  EXPECT_EQ(h.clrImportant, colours);
}

TEST_F(AssetTest, StripPicturesHaveTheirFormatsAndColourTables) {
  Bytes s16 = ReadAll("strip16.bmp"), s32 = ReadAll("strip32.bmp");
  {
    SCOPED_TRACE("Bitmap16");
    CheckStripFile(s16, 4, 16, 3824);
    for (int c = 0; c < 16; ++c) ExpectEntry(s16, 54, c, kStandard16[c]);
  }
  {
    SCOPED_TRACE("Bitmap32");
    CheckStripFile(s32, 8, 256, 8504);
    // Entries 0-29: red 255, blue 0, green rising from 16 to 255.
    int lastGreen = -1;
    for (int i = 0; i < 30; ++i) {
      const uint8_t *e = &s32[54 + 4 * i];
      EXPECT_EQ(e[2], 255) << i;
      EXPECT_EQ(e[0], 0) << i;
      EXPECT_EQ(e[3], 0) << i;
      EXPECT_GT(e[1], lastGreen) << i;
      lastGreen = e[1];
    }
    EXPECT_EQ(s32[54 + 1], 16);
    EXPECT_EQ(s32[54 + 4 * 29 + 1], 255);
    ExpectEntry(s32, 54, 30, {255, 255, 255});
    ExpectEntry(s32, 54, 31, {255, 255, 255});
    for (int i = 32; i < 256; ++i) ExpectEntry(s32, 54, i, {0, 0, 0});
  }
  if (HasFailure()) return;
  // One picture in two depths: only the 32 ramp colours are used, and the
  // white edges stand in the same places in both.
  size_t rows16 = 14 + 40 + 64, rows32 = 14 + 40 + 1024;
  std::set<int> used;
  for (int y = 0; y < 186; ++y)
    for (int x = 0; x < 40; ++x) {
      int v32 = Pixel(s32, rows32, 40, 186, 8, x, y), v16 = Pixel(s16, rows16, 40, 186, 4, x, y);
      ASSERT_LT(v32, 32) << x << "," << y;
      used.insert(v32);
      EXPECT_EQ(v32 >= 30, v16 == 15) << x << "," << y;
    }
  EXPECT_GE(used.size(), 16u);  // a ramp, not a flat fill
}

}  // namespace
