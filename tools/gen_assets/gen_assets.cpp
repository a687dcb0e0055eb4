// gen_assets OUTDIR: draws the stub's pictures and writes them as the files
// that the resource script includes:
//   program.ico  icon group 1: 16x16 and 32x32, 4 bpp, standard 16 colours, masks
//   link.cur     cursor group 1: 32x32 monochrome pointing hand, hotspot 0,0
//   joining.avi  animation 1: 272x60, 8 bpp BI_RLE8 ("RLE "), 16 colours, 34 frames:
//                frame 0 a key frame, each later one a delta over the one before
//   strip16.bmp  "Bitmap16": 40x186, 4 bpp, standard 16 colours
//   strip32.bmp  "Bitmap32": 40x186, 8 bpp, 256-entry table, the 32-colour ramp
// Everything is drawn from code, so the output is the same on every run.
// gen_assets --frames FILE writes the animation's frames as drawn, as one
// PPM picture, for the tests.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

void Put16(Bytes &b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutFourCC(Bytes &b, const char *cc) { b.insert(b.end(), cc, cc + 4); }
void Patch32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

struct Rgb {
  uint8_t r, g, b;
};

// The standard 16-colour palette, in its usual order.
const Rgb kStandard16[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
    {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
enum {
  kBlack = 0, kMaroon = 1, kGreen = 2, kOlive = 3, kNavy = 4, kPurple = 5, kTeal = 6, kSilver = 7,
  kGray = 8, kRed = 9, kLime = 10, kYellow = 11, kBlue = 12, kFuchsia = 13, kAqua = 14, kWhite = 15
};

void PutPalette(Bytes &b, const Rgb *colours, int count) {
  for (int i = 0; i < count; ++i) {
    b.push_back(colours[i].b);
    b.push_back(colours[i].g);
    b.push_back(colours[i].r);
    b.push_back(0);
  }
}

// BITMAPINFOHEADER.
void PutInfoHeader(Bytes &b, int width, int height, int bits, uint32_t compression, uint32_t imageSize,
                   uint32_t clrUsed, uint32_t clrImportant) {
  Put32(b, 40);
  Put32(b, (uint32_t)width);
  Put32(b, (uint32_t)height);
  Put16(b, 1);
  Put16(b, (uint32_t)bits);
  Put32(b, compression);
  Put32(b, imageSize);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, clrUsed);
  Put32(b, clrImportant);
}

// A picture of palette indices, row 0 at the top.
struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int width, int height, uint8_t fill) : w(width), h(height), px((size_t)width * height, fill) {}
  uint8_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  void set(int x, int y, uint8_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[(size_t)y * w + x] = c;
  }
};

// Rows packed at 1, 4 or 8 bits per pixel, bottom-up, each padded to 4 bytes.
void PutRows(Bytes &b, const Canvas &c, int bits) {
  int stride = ((c.w * bits + 31) / 32) * 4;
  for (int y = c.h - 1; y >= 0; --y) {
    Bytes row((size_t)stride, 0);
    for (int x = 0; x < c.w; ++x) {
      int bit = x * bits;
      row[(size_t)bit / 8] |= (uint8_t)(c.at(x, y) << (8 - bits - bit % 8));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
}

// ---------------------------------------------------------------------------
// Jigsaw pieces. A piece is a square body of side s at (x0, y0); each side
// carries a round tab (+1), a round socket (-1) or nothing (0). Sides are
// ordered top, right, bottom, left.

struct Piece {
  double x0, y0, s;
  int side[4];
  double knob = 0.2;  // knob radius, as a share of the side
};

// A knob is a round head on a narrower neck, standing on the middle of a side.
bool PieceCovers(const Piece &p, double x, double y) {
  double r = p.s * p.knob;           // radius of the head
  double reach = r;                  // head centre beyond (tab) or inside (socket) the edge
  double neck = r * 0.55;            // half width of the neck
  double mx = p.x0 + p.s / 2, my = p.y0 + p.s / 2;
  double ex[4] = {mx, p.x0 + p.s, mx, p.x0};
  double ey[4] = {p.y0, my, p.y0 + p.s, my};
  double out[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  bool inBody = x >= p.x0 && x < p.x0 + p.s && y >= p.y0 && y < p.y0 + p.s;
  for (int i = 0; i < 4; ++i) {
    if (p.side[i] == 0) continue;
    // Coordinates along the side's outward normal (n) and along the side (t).
    double n = (x - ex[i]) * out[i][0] + (y - ey[i]) * out[i][1];
    double t = (x - ex[i]) * out[i][1] - (y - ey[i]) * out[i][0];
    n *= p.side[i];  // a socket is a tab turned inwards
    bool inHead = (n - reach) * (n - reach) + t * t < r * r;
    bool inNeck = n > -0.5 && n < reach && t > -neck && t < neck;
    bool inKnob = inHead || inNeck;
    if (p.side[i] < 0 && inKnob) return false;
    if (p.side[i] > 0 && inKnob && n >= 0) inBody = true;
  }
  return inBody;
}

// A pixel belongs to a piece when most of it lies inside: sampled 4x4, so
// small knobs still come out round.
bool PieceAt(const Piece &p, int x, int y) {
  int inside = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) inside += PieceCovers(p, x + (i + 0.5) / 4, y + (j + 0.5) / 4);
  return inside >= 8;
}

struct Shades {
  uint8_t outline, light, fill, dark;
};

// Draws a piece with a dark outline and a bevel: light along its upper-left
// edges, dark along its lower-right ones.
void DrawPiece(Canvas &c, const Piece &p, const Shades &sh, int bevel) {
  int x1 = (int)floor(p.x0 - p.s * 0.5), x2 = (int)ceil(p.x0 + p.s * 1.5);
  int y1 = (int)floor(p.y0 - p.s * 0.5), y2 = (int)ceil(p.y0 + p.s * 1.5);
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) {
      if (!PieceAt(p, x, y)) continue;
      bool edge = !PieceAt(p, x - 1, y) || !PieceAt(p, x + 1, y) || !PieceAt(p, x, y - 1) || !PieceAt(p, x, y + 1);
      uint8_t colour = sh.fill;
      if (edge) {
        colour = sh.outline;
      } else {
        for (int d = 2; d <= bevel + 1; ++d) {
          if (!PieceAt(p, x - d + 1, y - d + 1) || !PieceAt(p, x, y - d) || !PieceAt(p, x - d, y)) {
            colour = sh.light;
            break;
          }
          if (!PieceAt(p, x + d - 1, y + d - 1) || !PieceAt(p, x, y + d) || !PieceAt(p, x + d, y)) {
            colour = sh.dark;
            break;
          }
        }
      }
      c.set(x, y, colour);
    }
  }
}

// Only the outline of a piece: the empty places of the animation.
void DrawPieceOutline(Canvas &c, const Piece &p, uint8_t colour, bool dashed) {
  int x1 = (int)floor(p.x0 - p.s * 0.5), x2 = (int)ceil(p.x0 + p.s * 1.5);
  int y1 = (int)floor(p.y0 - p.s * 0.5), y2 = (int)ceil(p.y0 + p.s * 1.5);
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) {
      if (!PieceAt(p, x, y)) continue;
      bool edge = !PieceAt(p, x - 1, y) || !PieceAt(p, x + 1, y) || !PieceAt(p, x, y - 1) || !PieceAt(p, x, y + 1);
      if (edge && (!dashed || ((x + y) / 2) % 2 == 0)) c.set(x, y, colour);
    }
}

// 3x5 digits for the piece numbers.
const char *kDigits[10] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                           "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                           "111101111101111", "111101111001111"};

void DrawDigit(Canvas &c, int digit, int x, int y, uint8_t colour, int scale) {
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 3; ++col)
      if (kDigits[digit][row * 3 + col] == '1')
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) c.set(x + col * scale + dx, y + row * scale + dy, colour);
}

bool WriteFile(const std::string &path, const Bytes &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "gen_assets: cannot create %s\n", path.c_str());
    return false;
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "gen_assets: cannot write %s\n", path.c_str());
  return ok;
}

// ---------------------------------------------------------------------------
// Program icon: four jigsaw pieces, the last one sliding into its place.

const Shades kIconRed = {kBlack, kRed, kRed, kMaroon};
const Shades kIconBlue = {kBlack, kBlue, kBlue, kNavy};

const uint8_t kClear = 0xFF;  // transparent pixel while drawing the icon

Canvas DrawIcon32() {
  Canvas c(32, 32, kClear);
  // Sides: top, right, bottom, left. The red piece lies in place; the blue
  // one comes down onto its tab.
  Piece left = {1, 13, 14, {1, 1, 0, 0}};
  Piece right = {18, 13, 14, {1, 0, 0, -1}};
  DrawPiece(c, left, kIconRed, 1);
  DrawPiece(c, right, kIconBlue, 1);
  return c;
}

Canvas DrawIcon16() {
  Canvas c(16, 16, kClear);
  // Too small for two: the red piece of the large icon, alone.
  DrawPiece(c, Piece{1, 6, 9, {1, 1, 0, 0}, 0.28}, kIconRed, 1);
  return c;
}

// One icon image: header with doubled height, table, XOR rows, AND rows.
Bytes IconImage(const Canvas &c) {
  Canvas colour(c.w, c.h, 0), mask(c.w, c.h, 0);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      bool clear = c.at(x, y) == kClear;
      colour.set(x, y, clear ? 0 : c.at(x, y));
      mask.set(x, y, clear ? 1 : 0);
    }
  Bytes rows, maskRows;
  PutRows(rows, colour, 4);
  PutRows(maskRows, mask, 1);
  Bytes b;
  PutInfoHeader(b, c.w, c.h * 2, 4, 0, (uint32_t)(rows.size() + maskRows.size()), 0, 0);
  PutPalette(b, kStandard16, 16);
  b.insert(b.end(), rows.begin(), rows.end());
  b.insert(b.end(), maskRows.begin(), maskRows.end());
  return b;
}

Bytes MakeIcon() {
  Bytes images[2] = {IconImage(DrawIcon16()), IconImage(DrawIcon32())};
  int sizes[2] = {16, 32};
  Bytes f;
  Put16(f, 0);
  Put16(f, 1);  // icon
  Put16(f, 2);
  uint32_t offset = 6 + 16 * 2;
  for (int i = 0; i < 2; ++i) {
    f.push_back((uint8_t)sizes[i]);
    f.push_back((uint8_t)sizes[i]);
    f.push_back(16);  // colours
    f.push_back(0);
    Put16(f, 1);  // planes
    Put16(f, 4);  // bits per pixel
    Put32(f, (uint32_t)images[i].size());
    Put32(f, offset);
    offset += (uint32_t)images[i].size();
  }
  for (const Bytes &img : images) f.insert(f.end(), img.begin(), img.end());
  return f;
}

// ---------------------------------------------------------------------------
// Link cursor: a pointing hand whose fingertip is the hotspot at 0,0.
// '#' black, '.' white, ' ' transparent.

const char *kHand[32] = {
    "##                              ",
    "#..#                            ",
    "#..#                            ",
    "#..#                            ",
    "#..#                            ",
    "#..###                          ",
    "#..#..###                       ",
    "#..#..#..##                     ",
    "#..#..#..#.#                    ",
    "#........#..#                   ",
    "#...........#                   ",
    "#...........#                   ",
    "#...........#                   ",
    "#...........#                   ",
    "#...........#                   ",
    "#..........#                    ",
    " #.........#                    ",
    " #.........#                    ",
    "  #.......#                     ",
    "  #.......#                     ",
    "  #########                     ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                "};

Bytes MakeCursor() {
  Canvas colour(32, 32, 0), mask(32, 32, 1);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      char ch = kHand[y][x];
      if (ch == ' ') continue;
      mask.set(x, y, 0);
      colour.set(x, y, ch == '.' ? 1 : 0);
    }
  Bytes rows, maskRows;
  PutRows(rows, colour, 1);
  PutRows(maskRows, mask, 1);
  Bytes img;
  PutInfoHeader(img, 32, 64, 1, 0, (uint32_t)(rows.size() + maskRows.size()), 0, 0);
  const Rgb mono[2] = {{0, 0, 0}, {255, 255, 255}};
  PutPalette(img, mono, 2);
  img.insert(img.end(), rows.begin(), rows.end());
  img.insert(img.end(), maskRows.begin(), maskRows.end());

  Bytes f;
  Put16(f, 0);
  Put16(f, 2);  // cursor
  Put16(f, 1);
  f.push_back(32);
  f.push_back(32);
  f.push_back(2);
  f.push_back(0);
  Put16(f, 0);  // hotspot x
  Put16(f, 0);  // hotspot y
  Put32(f, (uint32_t)img.size());
  Put32(f, 6 + 16);
  f.insert(f.end(), img.begin(), img.end());
  return f;
}

// ---------------------------------------------------------------------------
// Joining animation: four numbered pieces fall in from above, one after
// another, and lock into a row, each with a twinkle; then a gleam runs over
// the finished row.

const int kAviWidth = 272, kAviHeight = 60, kAviFrames = 34;

enum { kBg = 0, kInk = 1, kGlint = 2, kSlot = 3 };
const Rgb kAviPalette[16] = {
    {192, 192, 192},                                  // background (the top-left pixel: transparent)
    {0, 0, 0},       {255, 255, 255}, {128, 128, 128},  // outline, gleam, empty places
    {255, 140, 130}, {220, 40, 40},   {130, 16, 16},    // red: light, fill, dark
    {255, 240, 140}, {240, 196, 32},  {150, 112, 8},    // yellow
    {150, 230, 150}, {40, 160, 64},   {16, 90, 32},     // green
    {140, 180, 255}, {48, 96, 224},   {20, 40, 120}};   // blue

const Shades kAviShades[4] = {{kInk, 4, 5, 6}, {kInk, 7, 8, 9}, {kInk, 10, 11, 12}, {kInk, 13, 14, 15}};

const double kAviSide = 30, kAviLeft = 24, kAviTop = 15;
// Row of four: each piece takes the tab of the one before in its socket.
Piece AviPlace(int k) {
  return Piece{kAviLeft + k * kAviSide, kAviTop, kAviSide, {0, k < 3 ? 1 : 0, 0, k > 0 ? -1 : 0}, 0.17};
}

// A twinkle on a piece that has just landed: a small cross, a larger star,
// a cross again, four corner dots and a last dot as it fades. It changes a
// few rows only, so a frame that holds one costs a few dozen bytes.
void DrawTwinkle(Canvas &c, int cx, int cy, int stage) {
  if (stage == 4) {
    c.set(cx, cy, kGlint);
    return;
  }
  if (stage == 1 || stage == 3)
    for (int i : {-1, 1})
      for (int j : {-1, 1}) c.set(cx + i, cy + j, kGlint);
  if (stage == 3) return;
  int r = stage == 0 ? 2 : stage == 1 ? 4 : 3;
  for (int i = -r; i <= r; ++i) {
    c.set(cx + i, cy, kGlint);
    c.set(cx, cy + i, kGlint);
  }
}

// Seven frames for each piece, from frame 1 on: one of falling, then it
// lands with its number and a twinkle in five stages, then a plain frame.
// The last five frames carry the gleam over the finished row.
const int kAviPerPiece = 7, kAviFall = 1, kAviTwinkle = 5, kAviGleamStart = 1 + 4 * kAviPerPiece;

Canvas DrawAviFrame(int frame) {
  Canvas c(kAviWidth, kAviHeight, kBg);
  // The empty places first, so that a piece on its way passes over them.
  for (int k = 0; k < 4; ++k)
    if (frame - 1 - kAviPerPiece * k < kAviFall) DrawPieceOutline(c, AviPlace(k), kSlot, false);
  for (int k = 0; k < 4; ++k) {
    Piece home = AviPlace(k);
    int t = frame - 1 - kAviPerPiece * k;
    if (t < 0) continue;
    Piece p = home;
    if (t < kAviFall) {
      // Straight down its own column from above the top edge, on whole
      // pixels: one step showing only its lower edge, then it lands. It
      // falls blank, as a number moving with it would change ten more rows.
      // A step in full view between them would cost some 450 bytes a piece,
      // a twinkle frame costs some 60.
      static const int kDrop[kAviFall] = {42};
      p.y0 = home.y0 - kDrop[t];
    }
    DrawPiece(c, p, kAviShades[k], 1);
    if (t >= kAviFall) {
      DrawDigit(c, k + 1, (int)lround(p.x0 + kAviSide / 2 - 1), (int)lround(p.y0 + kAviSide / 2 - 5), kGlint, 2);
      // In the upper right of the body, clear of the number.
      if (t - kAviFall < kAviTwinkle) DrawTwinkle(c, (int)home.x0 + 22, (int)home.y0 + 5, t - kAviFall);
    }
  }
  int g = frame - kAviGleamStart;
  if (g >= 0) {
    // A diagonal gleam crosses the finished row in five steps; its first
    // frame already touches the first piece, so that it differs from the
    // plain frame before, and its last still lies on the fourth.
    double band = kAviLeft + g * 28.0;
    for (int y = 0; y < kAviHeight; ++y)
      for (int x = 0; x < kAviWidth; ++x) {
        double d = x + (y - kAviTop) * 0.5 - band;
        if (c.at(x, y) >= 4 && d >= 0 && d < 5) c.set(x, y, kGlint);
      }
  }
  return c;
}

// The delta escape (00 02 dx dy) moves right and up the bitmap by at most
// 255 each; longer moves take several.
void PutMove(Bytes &out, int dx, int dy) {
  while (dx > 0 || dy > 0) {
    int sx = dx < 255 ? dx : 255, sy = dy < 255 ? dy : 255;
    out.push_back(0);
    out.push_back(2);
    out.push_back((uint8_t)sx);
    out.push_back((uint8_t)sy);
    dx -= sx;
    dy -= sy;
  }
}
int MoveCost(int dx, int dy) {
  int moves = (dx + 254) / 255 > (dy + 254) / 255 ? (dx + 254) / 255 : (dy + 254) / 255;
  return 4 * moves;
}

// One frame as BI_RLE8. Without 'prev' it is a key frame: every pixel
// written, an end-of-line after each row. With 'prev' it is a delta frame
// over that picture: pixels equal to the previous frame's may be skipped by
// moves and end-of-line, and the stream ends as soon as nothing changes any
// more. The decoder's position is a line (stream order: bottom row first)
// and a column; a cheapest-path search over all positions picks, step by
// step, runs, literal stretches (which may carry unchanged pixels when that
// is cheaper than a four-byte move) and moves.
Bytes EncodeRle8(const Canvas &c, const Canvas *prev) {
  const int w = c.w, h = c.h, states = h * (w + 1);
  auto pixel = [&](int line, int x) { return c.px[(size_t)(h - 1 - line) * w + x]; };
  auto changed = [&](int line, int x) { return !prev || prev->px[(size_t)(h - 1 - line) * w + x] != pixel(line, x); };
  // nextChange[line][x]: first changed column at or after x, or w.
  std::vector<int> nextChange((size_t)states);
  std::vector<int> nextLine(h + 1, h);  // first line at or after l with a change
  for (int l = h - 1; l >= 0; --l) {
    nextChange[(size_t)l * (w + 1) + w] = w;
    for (int x = w - 1; x >= 0; --x)
      nextChange[(size_t)l * (w + 1) + x] = changed(l, x) ? x : nextChange[(size_t)l * (w + 1) + x + 1];
    nextLine[l] = nextChange[(size_t)l * (w + 1)] < w ? l : nextLine[l + 1];
  }
  enum { kRun, kLiteral, kMove, kEndOfLine };
  struct Step {
    int cost = -1, from = -1, kind = 0, length = 0;
  };
  std::vector<Step> best((size_t)states + 1);  // the last one: end of bitmap
  const int done = states;
  auto relax = [&](int from, int to, int cost, int kind, int length) {
    if (best[to].cost < 0 || cost < best[to].cost) best[to] = Step{cost, from, kind, length};
  };
  best[0].cost = 0;
  for (int s = 0; s < states; ++s) {
    if (best[s].cost < 0) continue;
    int l = s / (w + 1), x = s % (w + 1), cost = best[s].cost;
    int change = nextChange[s];
    if (change < w) {
      // Write pixels: a run of one colour, or a literal stretch (padded to a word).
      int run = 1;
      while (x + run < w && run < 255 && pixel(l, x + run) == pixel(l, x)) ++run;
      for (int n = 1; n <= run; ++n) relax(s, s + n, cost + 2, kRun, n);
      for (int n = 3; n <= 255 && x + n <= w; ++n) relax(s, s + n, cost + 2 + n + (n & 1), kLiteral, n);
      // Or move along the line to the next changed pixel.
      if (change > x) relax(s, s + (change - x), cost + MoveCost(change - x, 0), kMove, 0);
      continue;
    }
    // Nothing more changes on this line.
    int next = nextLine[l + 1];
    if (next == h) {
      if (prev || (l == h - 1 && x == w)) relax(s, done, cost + 2, kEndOfLine, 1);
      if (!prev && l == h - 1) continue;
    }
    if (l + 1 < h) relax(s, (l + 1) * (w + 1), cost + 2, kEndOfLine, 0);
    if (prev && next < h) {
      int to = nextChange[(size_t)next * (w + 1)];
      if (to >= x) relax(s, next * (w + 1) + to, cost + MoveCost(to - x, next - l), kMove, 0);
    }
  }
  // Walk back from the end and write the steps in order.
  std::vector<int> path;
  for (int s = done; s != 0; s = best[s].from) path.push_back(s);
  Bytes out;
  for (size_t i = path.size(); i-- > 0;) {
    const Step &st = best[path[i]];
    int fl = st.from / (w + 1), fx = st.from % (w + 1);
    if (st.kind == kRun) {
      out.push_back((uint8_t)st.length);
      out.push_back(pixel(fl, fx));
    } else if (st.kind == kLiteral) {
      out.push_back(0);
      out.push_back((uint8_t)st.length);
      for (int k = 0; k < st.length; ++k) out.push_back(pixel(fl, fx + k));
      if (st.length & 1) out.push_back(0);  // word alignment
    } else if (st.kind == kMove) {
      PutMove(out, path[i] % (w + 1) - fx, path[i] / (w + 1) - fl);
    } else {
      out.push_back(0);
      out.push_back((uint8_t)st.length);  // 0 end of line, 1 end of bitmap
    }
  }
  return out;
}

Bytes MakeAvi() {
  // Frame 0 is the one key frame; every later frame is drawn over the one
  // before it, as the control plays them in order and starts each round at 0.
  std::vector<Bytes> frames;
  uint32_t largest = 0;
  Canvas prev = DrawAviFrame(0);
  frames.push_back(EncodeRle8(prev, nullptr));
  for (int i = 1; i < kAviFrames; ++i) {
    Canvas c = DrawAviFrame(i);
    frames.push_back(EncodeRle8(c, &prev));
    prev = c;
  }
  for (const Bytes &fr : frames)
    if (fr.size() > largest) largest = (uint32_t)fr.size();
  const uint32_t usPerFrame = 100000;

  Bytes f;
  PutFourCC(f, "RIFF");
  Put32(f, 0);  // patched
  PutFourCC(f, "AVI ");

  PutFourCC(f, "LIST");
  size_t hdrlSize = f.size();
  Put32(f, 0);
  PutFourCC(f, "hdrl");
  PutFourCC(f, "avih");
  Put32(f, 56);
  Put32(f, usPerFrame);
  Put32(f, largest * 10);     // max bytes per second
  Put32(f, 0);                // padding granularity
  Put32(f, 0x10);             // AVIF_HASINDEX
  Put32(f, kAviFrames);
  Put32(f, 0);                // initial frames
  Put32(f, 1);                // streams
  Put32(f, largest);          // suggested buffer size
  Put32(f, kAviWidth);
  Put32(f, kAviHeight);
  for (int i = 0; i < 4; ++i) Put32(f, 0);

  PutFourCC(f, "LIST");
  size_t strlSize = f.size();
  Put32(f, 0);
  PutFourCC(f, "strl");
  PutFourCC(f, "strh");
  Put32(f, 56);
  PutFourCC(f, "vids");
  PutFourCC(f, "RLE ");
  Put32(f, 0);                // flags
  Put16(f, 0);                // priority
  Put16(f, 0);                // language
  Put32(f, 0);                // initial frames
  Put32(f, 1);                // scale
  Put32(f, 10);               // rate: 10 frames a second
  Put32(f, 0);                // start
  Put32(f, kAviFrames);       // length
  Put32(f, largest);          // suggested buffer size
  Put32(f, 0xFFFFFFFF);       // quality: default
  Put32(f, 0);                // sample size
  Put16(f, 0);
  Put16(f, 0);
  Put16(f, kAviWidth);
  Put16(f, kAviHeight);
  PutFourCC(f, "strf");
  Put32(f, 40 + 16 * 4);
  PutInfoHeader(f, kAviWidth, kAviHeight, 8, 1 /* BI_RLE8 */, kAviWidth * kAviHeight, 16, 16);
  PutPalette(f, kAviPalette, 16);
  Patch32(f, strlSize, (uint32_t)(f.size() - strlSize - 4));
  Patch32(f, hdrlSize, (uint32_t)(f.size() - hdrlSize - 4));

  PutFourCC(f, "LIST");
  size_t moviSize = f.size();
  Put32(f, 0);
  size_t movi = f.size();
  PutFourCC(f, "movi");
  std::vector<uint32_t> offsets;
  for (const Bytes &fr : frames) {
    offsets.push_back((uint32_t)(f.size() - movi));
    PutFourCC(f, "00dc");
    Put32(f, (uint32_t)fr.size());
    f.insert(f.end(), fr.begin(), fr.end());
    if (fr.size() & 1) f.push_back(0);
  }
  Patch32(f, moviSize, (uint32_t)(f.size() - moviSize - 4));

  PutFourCC(f, "idx1");
  Put32(f, (uint32_t)(16 * frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    PutFourCC(f, "00dc");
    Put32(f, i == 0 ? 0x10 : 0);  // AVIIF_KEYFRAME on the key frame alone
    Put32(f, offsets[i]);
    Put32(f, (uint32_t)frames[i].size());
  }
  Patch32(f, 4, (uint32_t)(f.size() - 8));
  return f;
}

// ---------------------------------------------------------------------------
// Strip pictures: a column of jigsaw pieces embossed in a glowing ramp from
// orange-red to yellow. The 32-colour picture is drawn first; the 16-colour
// one dithers the same picture between red and yellow.

const int kStripWidth = 40, kStripHeight = 186;
const int kRampTop = 29, kStripWhite = 30;

Rgb RampColour(int i) {
  if (i >= 30 && i <= 31) return Rgb{255, 255, 255};
  if (i > 31) return Rgb{0, 0, 0};
  return Rgb{255, (uint8_t)lround(16 + i * (255.0 - 16.0) / 29.0), 0};
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

enum { kStripBackground, kStripFace, kStripLit, kStripShade };

// Draws the 32-colour picture into c and what each pixel shows into role.
void DrawStrip(Canvas &c, Canvas &role) {
  // Background: a diagonal glow from orange-red at the top to yellow below.
  for (int y = 0; y < kStripHeight; ++y)
    for (int x = 0; x < kStripWidth; ++x) {
      double t = (y + x * 0.6) / (kStripHeight + kStripWidth * 0.6);
      c.set(x, y, (uint8_t)Clamp((int)lround(t * 17), 0, kRampTop));
    }
  // Five pieces linked top to bottom, tab into socket; the last one is
  // still arriving.
  const double s = 30, x0 = 5, top = 10;
  for (int k = 0; k < 5; ++k) {
    Piece p = {x0, top + k * s, s, {k > 0 ? -1 : 0, 0, k < 4 ? 1 : 0, 0}};
    if (k == 4) p.y0 += 8;
    for (int y = 0; y < kStripHeight; ++y)
      for (int x = 0; x < kStripWidth; ++x) {
        if (!PieceAt(p, x, y)) continue;
        bool edge = !PieceAt(p, x - 1, y) || !PieceAt(p, x, y - 1) || !PieceAt(p, x + 1, y) || !PieceAt(p, x, y + 1);
        bool upperLeft = !PieceAt(p, x - 1, y) || !PieceAt(p, x, y - 1) || !PieceAt(p, x - 1, y - 1);
        int v = c.at(x, y), r = kStripFace;
        if (edge && upperLeft) {
          v = kStripWhite;
          r = kStripLit;
        } else if (edge) {
          v = 0;
          r = kStripShade;
        } else {
          v = Clamp(v + 11, 0, kRampTop);
        }
        c.set(x, y, (uint8_t)v);
        role.set(x, y, (uint8_t)r);
      }
  }
}

// The 16-colour picture: white and maroon edges, and the ramp dithered
// between red and yellow, the faces of the pieces lighter than the ground.
Canvas To16Colours(const Canvas &c32, const Canvas &role) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Canvas c(c32.w, c32.h, 0);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      int r = role.at(x, y);
      if (r == kStripLit) {
        c.set(x, y, kWhite);
      } else if (r == kStripShade) {
        c.set(x, y, kMaroon);
      } else {
        double t = (RampColour(c32.at(x, y)).g - 16) / 239.0;
        t = r == kStripFace ? 0.35 + 0.65 * t : 0.6 * t;
        c.set(x, y, t * 16 > bayer[y % 4][x % 4] + 0.5 ? kYellow : kRed);
      }
    }
  return c;
}

Bytes MakeBitmapFile(const Canvas &c, int bits, const Rgb *table, int tableSize, int clrUsed) {
  Bytes rows;
  PutRows(rows, c, bits);
  Bytes f;
  uint32_t headers = 14 + 40 + 4 * (uint32_t)tableSize;
  PutFourCC(f, "BM  ");
  f.resize(2);
  Put32(f, headers + (uint32_t)rows.size());
  Put32(f, 0);
  Put32(f, headers);
  PutInfoHeader(f, c.w, c.h, bits, 0, (uint32_t)rows.size(), (uint32_t)clrUsed, (uint32_t)clrUsed);
  PutPalette(f, table, tableSize);
  f.insert(f.end(), rows.begin(), rows.end());
  return f;
}

// The animation's frames as drawn, for the tests to hold the decoded AVI and
// the screen against: one binary PPM, the 34 frames stacked from top to bottom.
Bytes AviFramesPicture() {
  std::string head = "P6\n" + std::to_string(kAviWidth) + " " + std::to_string(kAviHeight * kAviFrames) + "\n255\n";
  Bytes f(head.begin(), head.end());
  for (int i = 0; i < kAviFrames; ++i) {
    Canvas c = DrawAviFrame(i);
    for (uint8_t v : c.px) {
      f.push_back(kAviPalette[v].r);
      f.push_back(kAviPalette[v].g);
      f.push_back(kAviPalette[v].b);
    }
  }
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !strcmp(argv[1], "--frames")) return WriteFile(argv[2], AviFramesPicture()) ? 0 : 1;
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: gen_assets OUTDIR\n       gen_assets --frames FILE.ppm\n");
    return 2;
  }
  std::string dir = argv[1];
  Canvas strip32(kStripWidth, kStripHeight, 0), role(kStripWidth, kStripHeight, kStripBackground);
  DrawStrip(strip32, role);
  Rgb table256[256];
  for (int i = 0; i < 256; ++i) table256[i] = RampColour(i);
  bool ok = WriteFile(dir + "/program.ico", MakeIcon()) && WriteFile(dir + "/link.cur", MakeCursor()) &&
            WriteFile(dir + "/joining.avi", MakeAvi()) &&
            WriteFile(dir + "/strip32.bmp", MakeBitmapFile(strip32, 8, table256, 256, 256)) &&
            WriteFile(dir + "/strip16.bmp", MakeBitmapFile(To16Colours(strip32, role), 4, kStandard16, 16, 16));
  return ok ? 0 : 1;
}
