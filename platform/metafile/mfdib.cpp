/*
 * Turns a device-independent bitmap header plus its pixel bytes into a cairo image surface.
 * ReadHeader parses the header, the bit-field masks and the colour table into a TDibHeader.
 * DecodeDib then checks size, depth and compression, and hands JPEG and PNG payloads to the
 * caller's decoder. For every other bitmap it creates an RGB24 or ARGB32 surface and writes
 * top-down rows into it through DecodeRows (uncompressed and bit-field data) or DecodeRle
 * (run-length coded 8 and 4 bit). The writes sit between cairo_surface_flush and
 * cairo_surface_mark_dirty, and the surface is destroyed when DecodeRows fails.
 */
#include "platform/metafile/mfdib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/bytes.h"

namespace mf {

namespace {

// Pixels a run-length coded byte may stand for at most (a run of 255 from 2
// bytes, with room for deltas and early line ends that leave areas at index 0).
constexpr int64_t kRleUnitsPerByte = 4096;

// Height keeps its sign, and a negative value means rows are stored top-down. Compression holds
// the BI_* code. For 1 to 8 bits, ReadHeader fills Palette to exactly 1 << Bits entries.
struct TDibHeader {
  int64_t Width = 0, Height = 0;
  int Bits = 0;
  uint32_t Compression = 0;
  uint32_t Masks[4] = {0, 0, 0, 0};
  std::vector<uint32_t> Palette;  // 0x00RRGGBB
};

uint32_t Pack(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// Accepts the 12-byte core header, which has 16-bit dimensions and 3-byte colour triples. It also
// accepts any info header of at least 40 bytes that fits in size. The colour table starts right
// after the header, except that a 40-byte header with bit fields stores its masks there first and
// pushes the table back by 12 or 16 bytes.
bool ReadHeader(const uint8_t* bmi, size_t size, TDibHeader& h) {
  if (size < 12) return false;
  const uint32_t headerSize = GetLE32(bmi);
  size_t colours = 0, entryBytes = 4, tableAt = headerSize;
  if (headerSize == 12) {  // BITMAPCOREHEADER
    h.Width = GetLE16(bmi + 4);
    h.Height = GetLE16(bmi + 6);
    h.Bits = GetLE16(bmi + 10);
    entryBytes = 3;
  } else {
    if (headerSize < 40 || headerSize > size) return false;
    h.Width = int32_t(GetLE32(bmi + 4));
    h.Height = int32_t(GetLE32(bmi + 8));
    h.Bits = GetLE16(bmi + 14);
    h.Compression = GetLE32(bmi + 16);
    colours = GetLE32(bmi + 32);
    // Masks start at offset 40 inside headers of 52 bytes or more, and otherwise right after the
    // header. Four masks (alpha included) are read for BI_ALPHABITFIELDS or for headers of 56
    // bytes or more; otherwise three are read.
    if (h.Compression == 3 || h.Compression == 6) {
      const size_t at = headerSize >= 52 ? 40 : headerSize;
      const int count = h.Compression == 6 || headerSize >= 56 ? 4 : 3;
      if (at + size_t(count) * 4 > size) return false;
      for (int i = 0; i < count; ++i) h.Masks[i] = GetLE32(bmi + at + 4 * i);
      if (headerSize == 40) tableAt += size_t(count) * 4;
    }
  }
  // The table is padded to 1 << Bits entries, so any pixel index, such as 0..255 at 8 bits, is in
  // range. A count of 0, or one above that size, means a full table. A table cut short by size
  // stops early. Padding is black, except that in a 1-bit table every entry after the first is
  // white.
  if (h.Bits <= 8 && h.Bits > 0) {
    const size_t full = size_t(1) << h.Bits;
    if (colours == 0 || colours > full) colours = full;
    for (size_t i = 0; i < colours; ++i) {
      const size_t at = tableAt + i * entryBytes;
      if (at + 3 > size) break;
      h.Palette.push_back(Pack(bmi[at + 2], bmi[at + 1], bmi[at]));
    }
    while (h.Palette.size() < full) h.Palette.push_back(h.Palette.empty() || h.Bits != 1 ? 0 : 0xFFFFFF);
  }
  return true;
}

// Value of a masked field scaled to 0..255.
uint8_t Field(uint32_t v, uint32_t mask) {
  // Scales the masked bits by the field's maximum. For mask 0x3E0 the shift is 5 and max is 31, so
  // a field value of 31 gives 255 and 16 gives 4080 / 31 = 131.
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  return uint8_t(((v & mask) >> shift) * 255 / max);
}

// Rows of an uncompressed DIB into the surface rows (top-down).
bool DecodeRows(const TDibHeader& h, const uint8_t* bits, size_t size, uint32_t* out, int stride, bool alpha) {
  // Rows are padded to 4 bytes. Width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes.
  const int64_t rowBytes = (h.Width * h.Bits + 31) / 32 * 4;
  const int64_t rows = h.Height < 0 ? -h.Height : h.Height;
  // Every row must fit in size before any pixel is read, so the loop below indexes src without
  // further checks.
  if (rowBytes * rows > int64_t(size)) return false;
  uint32_t masks[3] = {h.Masks[0], h.Masks[1], h.Masks[2]};
  // Plain 16- and 32-bit data use fixed masks: 5-5-5 for 16 bits and 8-8-8 for 32 bits.
  if (h.Compression != 3 && h.Compression != 6) {
    if (h.Bits == 16) masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
    if (h.Bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  for (int64_t r = 0; r < rows; ++r) {
    // A positive height stores the bottom row first, so output row r reads source row rows - 1 -
    // r. A negative height is already top-down.
    const uint8_t* src = bits + rowBytes * (h.Height < 0 ? r : rows - 1 - r);
    uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + r * stride);
    for (int64_t x = 0; x < h.Width; ++x) {
      uint32_t px = 0;
      switch (h.Bits) {
        case 1: px = h.Palette[src[x >> 3] >> (7 - (x & 7)) & 1]; break;
        case 4: px = h.Palette[src[x >> 1] >> ((x & 1) ? 0 : 4) & 15]; break;
        case 8: px = h.Palette[src[x]]; break;
        case 16: {
          const uint32_t v = GetLE16(src + 2 * x);
          px = Pack(Field(v, masks[0]), Field(v, masks[1]), Field(v, masks[2]));
          break;
        }
        case 24: px = Pack(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
        case 32: {
          const uint32_t v = GetLE32(src + 4 * x);
          px = Pack(Field(v, masks[0]), Field(v, masks[1]), Field(v, masks[2]));
          // Each channel is multiplied by alpha / 255. For example, a = 128 with red 255 stores
          // red 128.
          if (alpha) {  // premultiplied for cairo
            const uint32_t a = v >> 24;
            const uint32_t r = (px >> 16 & 255) * a / 255, g = (px >> 8 & 255) * a / 255, b = (px & 255) * a / 255;
            px = a << 24 | r << 16 | g << 8 | b;
          }
          break;
        }
        default: return false;
      }
      dst[x] = alpha && h.Bits == 32 ? px : (0xFF000000u | px);
    }
  }
  return true;
}

// Run-length coded 8- or 4-bit data; missing pixels keep palette entry 0.
void DecodeRle(const TDibHeader& h, const uint8_t* bits, size_t size, uint32_t* out, int stride) {
  // Run-length bitmaps are bottom-up, so y counts from the bottom and put maps it to surface row
  // rows - 1 - y. Pixels outside the bitmap, which deltas or overlong runs can produce, are
  // dropped.
  const int64_t rows = h.Height;
  const bool four = h.Compression == 2;
  auto put = [&](int64_t x, int64_t y, int index) {
    if (x < 0 || x >= h.Width || y < 0 || y >= rows) return;
    auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + (rows - 1 - y) * stride);
    row[x] = 0xFF000000u | h.Palette[size_t(index) & (four ? 15 : 255)];
  };
  int64_t x = 0, y = 0;
  size_t i = 0;
  // Each unit is two bytes. A nonzero count repeats value, alternating the high and low nibbles in
  // 4-bit mode. A zero count is an escape: 0 ends the line, 1 ends the bitmap, 2 reads a dx, dy
  // delta, and 3..255 starts an absolute run of that many pixels.
  while (i + 1 < size && y < rows) {
    const int count = bits[i], value = bits[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k, ++x) put(x, y, four ? (k & 1 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (i + 1 >= size) break;
      x += bits[i], y += bits[i + 1];
      i += 2;
    } else {
      const size_t bytes = four ? (size_t(value) + 1) / 2 : size_t(value);
      if (i + bytes > size) break;
      for (int k = 0; k < value; ++k, ++x) {
        const int v = four ? (k & 1 ? bits[i + k / 2] & 15 : bits[i + k / 2] >> 4) : bits[i + k];
        put(x, y, v);
      }
      // Absolute data is padded to a 16-bit boundary. At 8 bits, 3 pixels use 3 bytes and skip 4;
      // at 4 bits, 5 pixels use 3 bytes and also skip 4.
      i += (bytes + 1) & ~size_t(1);
    }
  }
}

}  // namespace

cairo_surface_t* DecodeDib(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits, size_t bitsSize,
                           bool withAlpha, const TImageDecoder& decoder) {
  TDibHeader h;
  if (!bmi || !ReadHeader(bmi, bmiSize, h)) return nullptr;
  // BI_JPEG and BI_PNG payloads go to the decoder whole, and the header's width and height are not
  // checked for them.
  if (h.Compression == 4 || h.Compression == 5) {
    if (!decoder.Decode || !bits || bitsSize == 0) return nullptr;
    return decoder.Decode(decoder.Context, h.Compression == 5, bits, bitsSize);
  }
  const int64_t rows = h.Height < 0 ? -h.Height : h.Height;
  // The dimensions must fit cairo's int sizes, and their product must stay within kMaxDibPixels.
  if (h.Width <= 0 || rows <= 0 || h.Width > 0x7FFF'FFFF || rows > 0x7FFF'FFFF) return nullptr;
  if (h.Width * rows > kMaxDibPixels || !bits) return nullptr;
  const bool rle = h.Compression == 1 || h.Compression == 2;
  // Run-length data must be bottom-up, with 8 bits for BI_RLE8 and 4 bits for BI_RLE4.
  if (rle && (h.Height < 0 || h.Bits != (h.Compression == 1 ? 8 : 4))) return nullptr;
  // A short stream that claims a huge bitmap is refused before any surface is allocated. For
  // example, 100 bytes allow at most 164 * 4096 = 671744 pixels.
  if (rle && h.Width * rows > (int64_t(bitsSize) + 64) * kRleUnitsPerByte) return nullptr;
  if (!rle && h.Compression != 0 && h.Compression != 3 && h.Compression != 6) return nullptr;
  if (h.Bits != 1 && h.Bits != 4 && h.Bits != 8 && h.Bits != 16 && h.Bits != 24 && h.Bits != 32) return nullptr;

  // Alpha is kept only for 32-bit data; every other depth is drawn opaque.
  const bool alpha = withAlpha && h.Bits == 32;
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, int(h.Width),
                                                  int(rows));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Pixel data is written directly, so the surface is flushed first and marked dirty once writing
  // ends.
  cairo_surface_flush(s);
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s);
  bool ok = true;
  if (rle) {
    // DecodeRle leaves skipped pixels untouched, so every row is first filled with opaque palette
    // entry 0.
    for (int64_t r = 0; r < rows; ++r) {
      auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(data) + r * stride);
      std::fill(row, row + h.Width, 0xFF000000u | h.Palette[0]);
    }
    DecodeRle(h, bits, bitsSize, data, stride);
  } else {
    ok = DecodeRows(h, bits, bitsSize, data, stride, alpha);
  }
  if (!ok) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace mf
