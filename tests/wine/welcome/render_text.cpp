// Test helper: draws a text the way a left-aligned static control of a
// dialog draws it, in a font made with CreateFontA from the given height,
// weight and face, and prints which pixels differ from the background:
//   render_text <width> <height> <font height> <weight> <face> <text>
// prints "<width> <height>" and then one line of '#' and '.' per row.
// Under Wine another process's font cannot be read back, so the tests
// compare a control's pixels on screen with this rendering instead.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: render_text width height font-height weight face text\n");
    return 2;
  }
  int width = atoi(argv[1]), height = atoi(argv[2]);
  HDC screen = GetDC(NULL);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void *bits = NULL;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  if (!bitmap) return 1;
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  COLORREF back = GetSysColor(COLOR_3DFACE);
  HBRUSH brush = CreateSolidBrush(back);
  RECT rect = {0, 0, width, height};
  FillRect(dc, &rect, brush);
  HFONT font = CreateFontA(atoi(argv[3]), 0, 0, 0, atoi(argv[4]), FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, argv[5]);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkColor(dc, back);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextA(dc, argv[6], -1, &rect, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK);
  GdiFlush();
  printf("%d %d\n", width, height);
  const DWORD *pixels = (const DWORD *)bits;
  DWORD background = pixels[(height - 1) * width + (width - 1)];
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) putchar(pixels[y * width + x] == background ? '.' : '#');
    putchar('\n');
  }
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(brush);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(NULL, screen);
  return 0;
}
