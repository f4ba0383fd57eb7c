#pragma once
// A decoded GIF image's indexes turned into a bitmap and a transparency mask.
#include <array>
#include <cstdint>

#include "image/types.h"

class TLXBitmap;
class TLXMask;

// A colour table as blue, green, red, always 256 entries: those past the
// table's own 2^Bits are black, so any index names a defined colour.
struct TGIFTable {
  bool Present = false;
  int Bits = 1;
  std::array<TRGB, 256> Colours{};
};

// lx1g for a two-entry table of exactly black then white, lx8p when the
// caller keeps palettes, else lx24RGB.
TLXPixelFormat GIFImageFormat(const TGIFTable& table, bool nativePixelFormat);

// Allocates bitmap at width x height in format and fills it from the indexes
// (row order): lx1g sets the bits of index 1, lx8p copies the indexes with the
// table as palette, lx24RGB takes each index's colour.
void GIFFillBitmap(TLXBitmap* bitmap, const uint8_t* indexes, int width, int height, const TGIFTable& table,
                   TLXPixelFormat format);

// An 8-bit mask of width x height, 255 everywhere but 0 where the index is transparentIndex.
void GIFFillMask(TLXMask& mask, const uint8_t* indexes, int width, int height, int transparentIndex);
