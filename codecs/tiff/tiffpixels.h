#pragma once
// Photometric conversion: decoded TIFF rows into the bitmap's pixels (and the
// transparency mask), one row or a piece of a row (a tile's) at a time.
#include <cstdint>
#include <vector>

#include "codecs/tiff/tifftags.h"
#include "image/types.h"

class TLXBitmap;
class TLXMask;

enum TTiffPixelKind : uint8_t {
  tkNone,        // outside the conversion table
  tkBilevel,     // 1-bit grey into lx1g
  tkGrey,        // 4- or 8-bit grey
  tkGrey16,      // 16-bit grey
  tkGreyAlpha,   // 8-bit grey with a second (alpha) sample
  tkPalette,     // 1- to 8-bit palette indexes
  tkPaletteAlpha,// 8-bit palette with a second (alpha) sample
  tkRGB,         // 8-bit RGB, 3 or more samples
  tkRGB16,       // 16-bit RGB, 3 or more samples
  tkRGB555,      // 16-bit one-sample 5-5-5
  tkCMYK,        // 8-bit CMYK
  tkLab,         // 8-bit CIELab
};

// The conversion for a layout (photometric, samples, bits), or tkNone.
TTiffPixelKind TiffPixelKind(const TTiffLayout& layout);
// The bitmap format the reader allocates for it.
TLXPixelFormat TiffBitmapFormat(const TTiffLayout& layout, TTiffPixelKind kind, bool native);
// Whether the reader delivers a transparency mask for the layout.
bool TiffWantsMask(const TTiffLayout& layout);

class TTiffPixelWriter {
public:
  // colourMap: the record's colour map (used for palette layouts).
  TTiffPixelWriter(const TTiffLayout& layout, TTiffPixelKind kind, TLXBitmap& bitmap, TLXMask* mask,
                   const std::vector<TRGB>& colourMap);
  // Converts `count` pixels of a decoded row (its first pixel is pixel x0 of
  // image row y) into the bitmap from x0 on.
  void Write(const uint8_t* src, int64_t y, int64_t x0, int64_t count);
  // Rows whose 8-bit samples are horizontal differences: the writer adds them up.
  void SetAccumulate(bool accumulate) { accumulate_ = accumulate; }
  // Whether decoded rows go into the bitmap bit for bit (bilevel, not inverted).
  bool CopiesBits() const { return kind_ == tkBilevel && !invert_; }
  // The same from separate planes of 8-bit RGB: red, green, blue (and alpha).
  void WritePlanes(const uint8_t* const* planes, int planeCount, int64_t y, int64_t count);

private:
  void WriteBits(const uint8_t* src, uint8_t* dst, int64_t x0, int64_t count) const;
  uint32_t Sample(const uint8_t* src, int64_t index) const;
  uint16_t Get16(const uint8_t* p) const { return big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }

  const TTiffLayout& layout_;
  TTiffPixelKind kind_;
  TLXBitmap& bitmap_;
  TLXMask* mask_;
  TLXPixelFormat format_;
  std::vector<TRGB> map_;  // 256 entries, black past the colour map
  bool invert_ = false;    // grey and bilevel inversion
  bool big_ = false;
  bool alphaSample_ = false;
  bool accumulate_ = false;
  int greyShift_ = 8;      // 16-bit grey into 8 bits
  std::vector<uint8_t> work_;
};
