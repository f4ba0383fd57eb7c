#pragma once
// Device-independent bitmaps inside metafile records (BitBlt, StretchBlt,
// StretchDIBits, SetDIBitsToDevice, DIB pattern brushes) turned into cairo
// surfaces: every depth (1, 4, 8, 16, 24, 32), run-length coded 4 and 8 bit,
// bit fields, and embedded JPEG and PNG through a decoder the caller supplies.
#include <cairo.h>

#include <cstddef>
#include <cstdint>

namespace mf {

// Decodes an embedded JPEG (png false) or PNG picture into a surface, or nullptr.
struct TImageDecoder {
  cairo_surface_t* (*Decode)(void* context, bool png, const uint8_t* data, size_t size) = nullptr;
  void* Context = nullptr;
};

// The most pixels one record's bitmap may have.
inline constexpr int64_t kMaxDibPixels = int64_t(1) << 26;

// bmi: the header and colour table, bmiSize bytes readable; bits: the pixels,
// bitsSize bytes readable. withAlpha keeps a 32-bit bitmap's alpha (AlphaBlend);
// otherwise the result is opaque. nullptr for anything that cannot be decoded.
cairo_surface_t* DecodeDib(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits, size_t bitsSize,
                           bool withAlpha, const TImageDecoder& decoder);

}  // namespace mf
