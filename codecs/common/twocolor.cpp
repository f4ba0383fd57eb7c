/*
 * Checks that a picture holds exactly two colours, then packs it into one bit per pixel. A first
 * pass finds the colours, and a second sets the bits of the lighter one.
 */
#include "codecs/common/twocolor.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "image/bitmap.h"

bool TwoColorToMono(TLXBitmap& src, TLXBitmap& out, TRGB* colours) {
  if (src.PixelFormat() != lx24RGB && src.PixelFormat() != lx8p && src.PixelFormat() != lx8g) return false;
  const int w = src.Width(), h = src.Height();
  TRGB c[2];
  int found = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRGB v = src.GetPixelRGB(x, y);
      if (found > 0 && v == c[0]) continue;
      if (found > 1 && v == c[1]) continue;
      // A third colour ends the scan at once, without reading the rest.
      if (found == 2) return false;
      c[found++] = v;
    }
  }
  if (found != 2) return false;
  // The weights sum to 100, so white maps to 255.
  auto lum = [](TRGB v) { return int(std::nearbyint((21.0 * v.r + 71.0 * v.g + 8.0 * v.b) / 100.0)); };
  const TRGB one = lum(c[1]) < lum(c[0]) ? c[0] : c[1];
  out.Allocate(w, h, lx1g);
  if (out.Width() != w) return false;
  if (colours) {
    colours[0] = one == c[0] ? c[1] : c[0];
    colours[1] = one;
  }
  std::vector<TRGB> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[size_t(x)] = src.GetPixelRGB(x, y);
    uint8_t* d = out.Scanline(y);
    // With the row cleared, the loop only sets bits, high bit first; for example, x = 9 sets 0x40
    // in byte 1.
    std::memset(d, 0, size_t(out.RowLength()));
    for (int x = 0; x < w; ++x)
      if (row[size_t(x)] == one) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return true;
}
