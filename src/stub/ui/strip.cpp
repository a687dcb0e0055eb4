// The picture down the left side of the welcome dialog. On palette displays
// (and above) the 32-colour picture is drawn through a palette of its own
// colours; below 8 bits per pixel the 16-colour picture is drawn as it is.
// Nothing is kept between paints.
#include "dialogs.h"

#include <stdlib.h>

static const DWORD StripPaletteSize = 32;

static void PaintThroughPalette(HDC paintDC, HDC memoryDC) {
  HBITMAP bitmap = LoadBitmapA(Instance, "Bitmap32");
  HRSRC found = FindResourceA(Instance, "Bitmap32", (LPCSTR)RT_BITMAP);
  HGLOBAL loaded = found ? LoadResource(Instance, found) : NULL;
  const BITMAPINFOHEADER *header = loaded ? (const BITMAPINFOHEADER *)LockResource(loaded) : NULL;
  // A missing picture leaves the class's grey background.
  if (bitmap && header) {
    DWORD colours = header->biClrUsed;
    if (colours == 0) colours = header->biBitCount <= 8 ? (1u << header->biBitCount) : 0;
    DWORD entries = colours < StripPaletteSize ? colours : StripPaletteSize;
    const RGBQUAD *table = (const RGBQUAD *)((const BYTE *)header + header->biSize);
    const BYTE *rows = (const BYTE *)header + header->biSize + colours * sizeof(RGBQUAD);

    struct {
      LOGPALETTE head;
      PALETTEENTRY more[StripPaletteSize - 1];
    } record;
    record.head.palVersion = 0x300;
    record.head.palNumEntries = (WORD)entries;
    PALETTEENTRY *entry = record.head.palPalEntry;
    for (DWORD i = 0; i < entries; i++) {
      entry[i].peRed = table[i].rgbRed;
      entry[i].peGreen = table[i].rgbGreen;
      entry[i].peBlue = table[i].rgbBlue;
      entry[i].peFlags = PC_NOCOLLAPSE;
    }
    HPALETTE palette = CreatePalette(&record.head);
    HPALETTE previous = SelectPalette(paintDC, palette, FALSE);
    RealizePalette(paintDC);
    // Set every row anew, matched through the palette just realised.
    SetDIBits(paintDC, bitmap, 0, (UINT)abs(header->biHeight), rows, (const BITMAPINFO *)header, DIB_RGB_COLORS);
    SelectObject(memoryDC, bitmap);
    BitBlt(paintDC, 0, 0, header->biWidth, abs(header->biHeight), memoryDC, 0, 0, SRCCOPY);
    FreeResource(loaded);
    HPALETTE own = SelectPalette(paintDC, previous, FALSE);
    DeleteObject(own);
  }
  DeleteDC(memoryDC);
  if (bitmap) DeleteObject(bitmap);
}

static void PaintDirect(HDC paintDC, HDC memoryDC) {
  HBITMAP bitmap = LoadBitmapA(Instance, "Bitmap16");
  if (bitmap) {
    SelectObject(memoryDC, bitmap);
    BitBlt(paintDC, 0, 0, 40, 186, memoryDC, 0, 0, SRCCOPY);
  }
  DeleteDC(memoryDC);
  if (bitmap) DeleteObject(bitmap);
}

LRESULT CALLBACK BitmapSplitBackgroundProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC paintDC = BeginPaint(window, &paint);
    HDC memoryDC = CreateCompatibleDC(paintDC);
    if (GetDeviceCaps(paintDC, BITSPIXEL) >= 8) {
      PaintThroughPalette(paintDC, memoryDC);
    } else {
      PaintDirect(paintDC, memoryDC);
    }
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_PALETTECHANGED) {
    // Re-map what is on screen to the new system palette without a repaint.
    HDC dc = GetWindowDC(window);
    UpdateColors(dc);
    ReleaseDC(window, dc);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
