#include "codecs/gif/gifimage.h"

#include <cstring>

#include "image/bitmap.h"
#include "image/mask.h"

TLXPixelFormat GIFImageFormat(const TGIFTable& table, bool nativePixelFormat) {
  if (table.Bits == 1 && table.Colours[0] == TRGB{0, 0, 0} && table.Colours[1] == TRGB{255, 255, 255})
    return lx1g;
  return nativePixelFormat ? lx8p : lx24RGB;
}

void GIFFillBitmap(TLXBitmap* bitmap, const uint8_t* indexes, int width, int height, const TGIFTable& table,
                   TLXPixelFormat format) {
  bitmap->Allocate(width, height, format);
  const size_t w = size_t(width);
  if (format == lx1g) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = indexes + size_t(y) * w;
      uint8_t* d = bitmap->Scanline(y);
      std::memset(d, 0, (w + 7) / 8);
      for (size_t x = 0; x < w; ++x)
        if (s[x] == 1) d[x >> 3] |= uint8_t(0x80 >> (x & 7));  // other indexes lie past the table: black
    }
    return;
  }
  if (format == lx8p) {
    // The bitmap's palette has 256 entries; those past the table stay black.
    TRGB* palette = bitmap->Palette();
    for (int i = 0; i < (1 << table.Bits); ++i) palette[i] = table.Colours[size_t(i)];
    for (int y = 0; y < height; ++y) std::memcpy(bitmap->Scanline(y), indexes + size_t(y) * w, w);
    return;
  }
  // Each colour as a 4-byte word stored 3 bytes apart: the fourth byte is
  // overwritten by the next pixel, and the last pixel of a row is stored as 3
  // bytes so as not to touch the next row.
  uint32_t words[256];
  for (int i = 0; i < 256; ++i) {
    const TRGB c = table.Colours[size_t(i)];
    words[i] = uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = indexes + size_t(y) * w;
    uint8_t* d = bitmap->Scanline(y);
    for (size_t x = 0; x + 1 < w; ++x, d += 3) std::memcpy(d, &words[s[x]], 4);
    std::memcpy(d, &table.Colours[s[w - 1]], 3);
  }
}

void GIFFillMask(TLXMask& mask, const uint8_t* indexes, int width, int height, int transparentIndex) {
  mask.Allocate(width, height, 8);
  mask.Full = false;
  const size_t w = size_t(width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = indexes + size_t(y) * w;
    uint8_t* a = mask.Scanline(y);
    for (size_t x = 0; x < w; ++x) a[x] = s[x] == transparentIndex ? 0 : 255;
  }
}
