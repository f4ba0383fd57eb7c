/*
 * Turns decoded TIFF sample rows into the bitmap's scanlines and, where there is alpha, into a
 * mask. TiffPixelKind sorts a layout into one of the supported pixel kinds, TiffBitmapFormat picks
 * the bitmap format for that kind, and TiffWantsMask says whether a mask should be made.
 * TTiffPixelWriter is built once per image from the layout, kind, bitmap and colour map. It reads
 * the bitmap's format at construction, so the bitmap must already have the format chosen for it.
 * Write then stores one run of pixels per call, either a whole strip row or a tile's slice of a
 * row, and WritePlanes stores planar rows.
 */
#include "codecs/tiff/tiffpixels.h"

#include <algorithm>
#include <cstring>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/rowconvert.h"

TTiffPixelKind TiffPixelKind(const TTiffLayout& l) {
  // Any SampleFormat other than 1 is rejected, including unknown values.
  if (l.SampleFormat != 1) return tkNone;  // signed and floating-point samples
  const uint32_t s = l.Samples, b = l.Bits;
  switch (l.Photometric) {
    case tpWhiteIsZero:
    case tpBlackIsZero:
      if (s == 1 && b == 1) return tkBilevel;
      if (s == 1 && (b == 4 || b == 8)) return tkGrey;
      if (s == 1 && b == 16) return tkGrey16;
      if (s == 2 && b == 8) return tkGreyAlpha;
      return tkNone;
    case tpPalette:
      if (s == 1 && (b == 1 || b == 2 || b == 4 || b == 8)) return tkPalette;
      if (s == 2 && b == 8) return tkPaletteAlpha;
      return tkNone;
    case tpRGB:
      // With 4 samples, Write treats the fourth as alpha.
      if (s >= 3 && s <= 4 && b == 8) return tkRGB;
      if (s >= 3 && s <= 4 && b == 16) return tkRGB16;
      // A single 16-bit sample per pixel holds 5-5-5 RGB.
      if (s == 1 && b == 16) return tkRGB555;
      return tkNone;
    case tpCMYK:
      return s == 4 && b == 8 ? tkCMYK : tkNone;
    case tpCIELab:
      return s == 3 && b == 8 ? tkLab : tkNone;
    default:
      return tkNone;
  }
}

TLXPixelFormat TiffBitmapFormat(const TTiffLayout& l, TTiffPixelKind kind, bool native) {
  if (kind == tkBilevel) return lx1g;
  // Only when native is set do 8-bit palette and black-is-zero grey keep their own formats.
  // Everything else, including white-is-zero grey, becomes lx24RGB, where the writer can invert
  // and expand.
  if (native && kind == tkPalette && l.Bits == 8) return lx8p;
  if (native && kind == tkGrey && l.Bits == 8 && l.Photometric == tpBlackIsZero) return lx8g;
  if (native && kind == tkGrey16 && l.Photometric == tpBlackIsZero) return lx16g;
  return lx24RGB;
}

bool TiffWantsMask(const TTiffLayout& l) {
  // A mask is wanted for 4 samples with ExtraSamples 2, for any 2-sample 8-bit layout, or for
  // 4-sample RGB.
  return (l.Samples == 4 && l.ExtraSamples == 2) || (l.Samples == 2 && l.Bits == 8) ||
         (l.Samples == 4 && l.Photometric == tpRGB);
}

TTiffPixelWriter::TTiffPixelWriter(const TTiffLayout& l, TTiffPixelKind kind, TLXBitmap& bitmap,
                                   TLXMask* mask, const std::vector<TRGB>& colourMap)
    : layout_(l), kind_(kind), bitmap_(bitmap), mask_(mask), format_(bitmap.PixelFormat()),
      big_(l.BigEndian) {
  // Always 256 entries, so any 8-bit index is in range; entries past the given map stay TRGB{}.
  map_.assign(256, TRGB{});
  std::copy_n(colourMap.begin(), std::min<size_t>(256, colourMap.size()), map_.begin());
  // For bilevel images, inversion depends on photometric and compression together. Example:
  // white-is-zero uncompressed is inverted, white-is-zero tcGroup4 is not.
  if (kind == tkBilevel)
    invert_ = (l.Photometric == tpWhiteIsZero && (l.Compression == tcNone || l.Compression > tcGroup4)) ||
              (l.Photometric == tpBlackIsZero && l.Compression == tcGroup3);
  else
    invert_ = l.Photometric == tpWhiteIsZero;
  // 12-bit grey in 16-bit samples from one known writer.
  // A second sample is alpha when ExtraSamples says so (associated or not).
  alphaSample_ = l.ExtraSamples == 1 || l.ExtraSamples == 2;
  // A Software value starting with this prefix makes grey16 samples shift right by 4 before the
  // clamp to 255.
  if (l.Software.rfind("Look@Molli v1.1", 0) == 0) greyShift_ = 4;
  // Holds one row of CMYK at the wider of image width and tile width, 4 bytes per pixel plus
  // slack.
  if (kind == tkCMYK) work_.resize(size_t(std::max<int64_t>(l.Width, l.TileWidth)) * 4 + 16);
}

uint32_t TTiffPixelWriter::Sample(const uint8_t* src, int64_t i) const {
  switch (layout_.Bits) {
    // Bits are taken most significant first; for example, 1-bit sample 5 is bit 2 of byte 0.
    case 1: return (src[i >> 3] >> (7 - (i & 7))) & 1;
    case 2: return (src[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    // An even index takes the high nibble and an odd index the low one.
    case 4: return (src[i >> 1] >> ((i & 1) ? 0 : 4)) & 15;
    case 16: return Get16(src + 2 * i);
    default: return src[i];
  }
}

// Packs count 1-bit pixels from src into the row starting at pixel x0, flipping every bit when
// invert_ is set.
void TTiffPixelWriter::WriteBits(const uint8_t* src, uint8_t* dst, int64_t x0, int64_t count) const {
  const uint8_t flip = invert_ ? 0xFF : 0;
  if ((x0 & 7) == 0) {
    uint8_t* d = dst + (x0 >> 3);
    const int64_t whole = count >> 3;
    if (flip)
      for (int64_t i = 0; i < whole; ++i) d[i] = uint8_t(~src[i]);
    else
      std::memcpy(d, src, size_t(whole));
    if (const int rest = int(count & 7)) {
      // Example: count 13 gives 1 whole byte and 5 bits; keep = 0x07 saves the row's low 3 bits
      // and takes the top 5 from src.
      const uint8_t keep = uint8_t(0xFF >> rest);
      d[whole] = uint8_t((d[whole] & keep) | ((src[whole] ^ flip) & ~keep));
    }
    return;
  }
  // A tile whose width is not a multiple of 8: bit by bit.
  for (int64_t i = 0; i < count; ++i) {
    const int64_t x = x0 + i;
    const bool bit = (((src[i >> 3] >> (7 - (i & 7))) & 1) != 0) != invert_;
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    dst[x >> 3] = uint8_t(bit ? dst[x >> 3] | m : dst[x >> 3] & ~m);
  }
}

void TTiffPixelWriter::Write(const uint8_t* src, int64_t y, int64_t x0, int64_t count) {
  uint8_t* row = bitmap_.Scanline(int(y));
  uint8_t* alpha = mask_ ? mask_->Scanline(int(y)) + x0 : nullptr;
  const int64_t s = layout_.Samples;
  switch (kind_) {
    case tkBilevel:
      WriteBits(src, row, x0, count);
      return;
    case tkGrey:
    case tkGrey16:
    case tkGreyAlpha: {
      // lx16g only comes from black-is-zero grey16, so samples are copied without inversion.
      if (format_ == lx16g) {
        auto* d = reinterpret_cast<uint16_t*>(row) + x0;
        for (int64_t i = 0; i < count; ++i) d[i] = Get16(src + 2 * i);
        return;
      }
      uint8_t* d = row + x0 * (format_ == lx8g ? 1 : 3);
      uint32_t prev = 0;  // the stored value of the pixel before, for accumulation
      for (int64_t i = 0; i < count; ++i) {
        uint32_t v;
        if (kind_ == tkGrey16)
          v = std::min<uint32_t>(255, Get16(src + 2 * i) >> greyShift_);
        else if (kind_ == tkGreyAlpha)
          v = src[2 * i];
        else if (accumulate_)
          v = uint8_t((i > 0 ? prev : 0) + src[i]);
        else
          v = layout_.Bits == 4 ? Sample(src, i) * 16 : src[i];
        prev = v;
        if (invert_) v = 255 - v;
        if (format_ == lx8g) {
          d[i] = uint8_t(v);
        } else {
          d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = uint8_t(v);
        }
        // Alpha goes to the mask only when a mask exists and ExtraSamples marks the second sample
        // as alpha.
        if (kind_ == tkGreyAlpha && alpha && alphaSample_) alpha[i] = src[2 * i + 1];
      }
      return;
    }
    case tkPalette:
    case tkPaletteAlpha: {
      const int64_t step = kind_ == tkPaletteAlpha ? 2 : 1;
      if (format_ == lx8p) {
        // lx8p keeps the stored index as it is.
        for (int64_t i = 0; i < count; ++i) row[x0 + i] = uint8_t(Sample(src, i));
        return;
      }
      uint8_t* d = row + 3 * x0;
      for (int64_t i = 0; i < count; ++i, d += 3) {
        // With alpha, every other sample is a palette index.
        const TRGB c = map_[Sample(src, i * step) & 0xFF];
        d[0] = c.b, d[1] = c.g, d[2] = c.r;
        if (step == 2 && alpha && alphaSample_) alpha[i] = src[2 * i + 1];
      }
      return;
    }
    case tkRGB: {
      uint8_t* d = row + 3 * x0;
      if (accumulate_) {
        uint8_t r = 0, g = 0, b = 0, a = 0;
        for (int64_t i = 0; i < count; ++i, d += 3, src += s) {
          // Each channel, and alpha when there are 4 samples, accumulates separately with 8-bit
          // wrap.
          r = uint8_t(r + src[0]), g = uint8_t(g + src[1]), b = uint8_t(b + src[2]);
          d[0] = b, d[1] = g, d[2] = r;
          if (s == 4) {
            a = uint8_t(a + src[3]);
            if (alpha) alpha[i] = a;
          }
        }
      } else if (s == 3) {
        for (int64_t i = 0; i < count; ++i, d += 3, src += 3) d[0] = src[2], d[1] = src[1], d[2] = src[0];
      } else {
        for (int64_t i = 0; i < count; ++i, d += 3, src += s) {
          d[0] = src[2], d[1] = src[1], d[2] = src[0];
          // Here the fourth sample goes to the mask whenever one exists, whatever ExtraSamples
          // says.
          if (alpha) alpha[i] = src[3];
        }
      }
      return;
    }
    case tkRGB16: {
      uint8_t* d = row + 3 * x0;
      // Only the high byte of each sample is kept; for example, 0x1234 stored little-endian as 34
      // 12 gives 0x12.
      const int hi = big_ ? 0 : 1;  // the high byte of a stored sample
      for (int64_t i = 0; i < count; ++i, d += 3, src += 2 * s) {
        d[0] = src[4 + hi], d[1] = src[2 + hi], d[2] = src[hi];
        if (s == 4 && alpha) alpha[i] = src[6 + hi];
      }
      return;
    }
    case tkRGB555: {
      uint8_t* d = row + 3 * x0;
      for (int64_t i = 0; i < count; ++i, d += 3) {
        const uint16_t v = Get16(src + 2 * i);
        // Each 5-bit field is multiplied by 8, so 31 becomes 248; red comes from bits 10 to 14.
        d[2] = uint8_t(((v >> 10) & 31) * 8), d[1] = uint8_t(((v >> 5) & 31) * 8), d[0] = uint8_t((v & 31) * 8);
      }
      return;
    }
    case tkCMYK: {
      // Stored CMYK is inverted into the converter's (Adobe) form first.
      for (int64_t i = 0; i < 4 * count; ++i) work_[size_t(i)] = uint8_t(~src[i]);
      // work_ holds 4 bytes per pixel for the row, sized in the constructor.
      CMYKRowConverter(work_.data(), rkCMYK, row + 3 * x0, rkBGR, int(count));
      return;
    }
    case tkLab:
      CMYKRowConverter(src, rkCIELab, row + 3 * x0, rkBGR, int(count));
      return;
    case tkNone:
      return;
  }
}

// Planar rows: planes 0 to 2 are red, green and blue 8-bit samples, so at least three planes are
// needed. A fourth plane is copied to the mask when there is one.
void TTiffPixelWriter::WritePlanes(const uint8_t* const* planes, int planeCount, int64_t y, int64_t count) {
  uint8_t* d = bitmap_.Scanline(int(y));
  const uint8_t *r = planes[0], *g = planes[1], *b = planes[2];
  for (int64_t i = 0; i < count; ++i, d += 3) d[0] = b[i], d[1] = g[i], d[2] = r[i];
  if (planeCount > 3 && mask_) std::memcpy(mask_->Scanline(int(y)), planes[3], size_t(count));
}
