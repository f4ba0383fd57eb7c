// The TGA writer: 1-bit grey, 4- and 8-bit colour-mapped or 8-bit grey, 24-bit
// colour (run-length coded on request) and 32-bit colour with alpha, rows top
// to bottom, then the extension area and the footer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/common/bytewriter.h"
#include "codecs/common/twocolor.h"
#include "codecs/tga/tga.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "proc/quantizer.h"

// Packs count values of unit bytes into TGA run-length packets and returns the bytes written. Each
// row is coded on its own, so no packet runs into the next row. Example with unit 1, row A A A B C
// D D: a repeat packet 0x82 A, then a raw packet 0x01 B C, then a repeat packet 0x81 D, seven
// bytes in all.
int TGAEncodeRow(const uint8_t* row, int count, int unit, uint8_t* out) {
  auto same = [&](int a, int b) { return std::memcmp(row + a * unit, row + b * unit, size_t(unit)) == 0; };
  uint8_t* o = out;
  for (int i = 0; i < count;) {
    // k counts the equal neighbours starting at i, capped at 128 because the count field holds k-1
    // in seven bits.
    int k = 1;
    while (k < 128 && i + k < count && same(i, i + k)) ++k;
    if (k >= 2) {
      *o++ = uint8_t(0x80 | (k - 1));
      std::memcpy(o, row + i * unit, size_t(unit));
      o += unit;
      i += k;
      continue;
    }
    // A raw stretch ends just before the next pair of equal neighbours.
    int j = i + 1;
    while (j < count && j - i < 127 && !(j + 1 < count && same(j, j + 1))) ++j;
    *o++ = uint8_t(j - i - 1);
    std::memcpy(o, row + i * unit, size_t(j - i) * unit);
    o += (j - i) * unit;
    i = j;
  }
  return int(o - out);
}

namespace {

constexpr int kHeaderSize = 18;

// True when the mask makes any pixel less than opaque.
bool HasTransparency(TLXMask* mask, int w, int h) {
  // No mask, a Full mask, a mask of another size or a mask that is not 8-bit each count as fully
  // opaque.
  if (!mask || mask->Full || mask->Width() != w || mask->Height() != h || mask->BitsPerPixel() != 8) return false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = mask->Scanline(y);
    if (std::any_of(m, m + w, [](uint8_t a) { return a != 255; })) return true;
  }
  return false;
}

// The state that Prepare, PutHeader and ConvertRow share. source is either the caller's bitmap or
// copy, which owns a converted bitmap. A non-null quantizer means the file is colour-mapped.
struct TWriteJob {
  int depth = 24;
  int width = 0, height = 0;
  bool rle = false;
  bool grey = false;  // 8-bit grey levels instead of colour-map indexes
  TLXBitmap* source = nullptr;
  TLXMask* mask = nullptr;
  std::unique_ptr<TLXBitmap> copy;
  std::unique_ptr<TLXQuantizer> quantizer;
};

// The file depth the record asks for.
int DepthFor(const TIOParamsVals& params, bool transparent) {
  // Example: three samples with transparency give 32, BitsPerSample 1 gives 1, 2 to 4 give 4, and
  // any other one-sample value gives 8.
  if (params.SamplesPerPixel != 1) return transparent ? 32 : 24;
  if (params.BitsPerSample == 1) return 1;
  return params.BitsPerSample <= 4 ? 4 : 8;
}

// The working bitmap in the layout of the depth (an lx1g bitmap written at
// more than one bit goes through a 24-bit copy).
void Prepare(TWriteJob& job, TLXBitmap* bitmap, TIOParamsVals& params) {
  job.source = bitmap;
  if (job.depth == 1 && bitmap->PixelFormat() != lx1g) {
    job.copy = std::make_unique<TLXBitmap>();
    // A direct two-colour conversion is tried first. If it fails, the fallback is a plain format
    // change after the alpha is dropped.
    if (!TwoColorToMono(*bitmap, *job.copy)) {
      job.copy->Assign(bitmap);
      job.copy->RemoveAlphaChannel();
      job.copy->SetPixelFormat(lx1g);
    }
    job.source = job.copy.get();
  } else if (job.depth != 1 && bitmap->PixelFormat() != lx24RGB) {
    job.copy = std::make_unique<TLXBitmap>();
    job.copy->Assign(bitmap);
    job.copy->RemoveAlphaChannel();
    job.copy->SetPixelFormat(lx24RGB);
    job.source = job.copy.get();
  }
  // The quantizer writes its palette of 2^depth entries into params.ColorMap, which PutHeader then
  // writes out.
  if (job.depth == 4 || (job.depth == 8 && !job.grey)) {
    const int n = 1 << job.depth;
    params.SetColorMapCount(n);
    job.quantizer = std::make_unique<TLXQuantizer>(job.source, params.ColorMap.data(), 134217727, n, -1, 0);
  }
}

void PutHeader(TByteWriter& w, const TWriteJob& job, const TIOParamsVals& params, const std::string& id) {
  const bool mapped = job.quantizer != nullptr;
  uint8_t h[kHeaderSize] = {};
  // The length counts the terminating zero written after the text, and the caller caps the text at
  // 254 bytes so the length fits in one byte.
  h[0] = uint8_t(id.size() + 1);
  h[1] = mapped ? 1 : 0;
  // Type 1 is colour-mapped, 2 is true colour (24 or 32 bits) and 3 is grey (1 bit, or 8-bit grey
  // levels); run-length coding adds 8, so 24-bit RLE gives 10.
  h[2] = uint8_t((mapped ? 1 : job.depth >= 24 ? 2 : 3) + (job.rle ? 8 : 0));
  if (mapped) {
    // The first map index (bytes 3-4) stays 0; the map holds 2^depth entries of 24 bits each.
    PutLE16(h + 5, 1u << job.depth);
    h[7] = 24;
  }
  PutLE16(h + 8, uint32_t(params.TGAXPosition));
  PutLE16(h + 10, uint32_t(params.TGAYPosition));
  PutLE16(h + 12, uint32_t(job.width));
  PutLE16(h + 14, uint32_t(job.height));
  h[16] = uint8_t(job.depth);
  // 0x20 marks top-down rows, matching the loop's order. 32-bit files add 0x08 for eight alpha
  // bits.
  h[17] = job.depth == 32 ? 0x28 : 0x20;
  w.Put(h, kHeaderSize);
  w.Put(id.data(), int64_t(id.size()));
  w.Put8(0);
  if (!mapped) return;
  for (int i = 0; i < (1 << job.depth); ++i) {
    const TRGB c = params.ColorMap[size_t(i)];
    // Colour-map entries are stored blue, green, red.
    w.Put8(c.b), w.Put8(c.g), w.Put8(c.r);
  }
}

uint8_t IndexOf(TLXQuantizer& q, const uint8_t* p) {
  // A negative index from the quantizer is written as 0.
  return uint8_t(std::max(0, q.ColorToIndex(TRGB{p[0], p[1], p[2]})));
}

// Row y in the file's layout; returns its length in bytes.
int64_t ConvertRow(TWriteJob& job, int y, uint8_t* out) {
  const uint8_t* s = job.source->Scanline(y);
  const int w = job.width;
  switch (job.depth) {
    case 1: {
      const int n = (w + 7) / 8;
      std::memcpy(out, s, size_t(n));
      // Clears the padding bits of the last byte. Example: w=10 gives n=2, and 0xFF00>>2 truncated
      // to a byte is 0xC0, which keeps the two real pixels.
      if (w & 7) out[n - 1] &= uint8_t(0xFF00 >> (w & 7));
      return n;
    }
    case 4:
      // Two indexes go in each byte, with even x in the high nibble; for an odd width the last low
      // nibble stays 0.
      std::memset(out, 0, size_t(w + 1) / 2);
      for (int x = 0; x < w; ++x, s += 3) out[x >> 1] |= uint8_t(IndexOf(*job.quantizer, s) << ((x & 1) ? 0 : 4));
      return (w + 1) / 2;
    case 8:
      for (int x = 0; x < w; ++x, s += 3)
        out[x] = job.grey ? uint8_t((s[2] * 21 + s[1] * 71 + s[0] * 8) / 100) : IndexOf(*job.quantizer, s);
      return w;
    case 24:
      std::memcpy(out, s, size_t(w) * 3);
      return int64_t(w) * 3;
    default: {
      // Depth 32 is chosen only when HasTransparency accepted the mask, so the mask's size and
      // 8-bit rows match.
      const uint8_t* a = job.mask->Scanline(y);
      for (int x = 0; x < w; ++x, s += 3, out += 4) out[0] = s[0], out[1] = s[1], out[2] = s[2], out[3] = a[x];
      return int64_t(w) * 4;
    }
  }
}

}  // namespace

void TGAWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TLXMask* mask,
                    TIOProgress& progress) {
  TWriteJob job;
  const TLXPixelFormat f = bitmap ? bitmap->PixelFormat() : lxNone;
  job.width = bitmap ? bitmap->Width() : 0;
  job.height = bitmap ? bitmap->Height() : 0;
  // The 16-bit header fields limit both sides to 65535.
  if ((f != lx24RGB && f != lx1g) || job.width < 1 || job.height < 1 || job.width > 65535 || job.height > 65535) {
    progress.Abort();
    return;
  }
  const bool transparent = params.SamplesPerPixel != 1 && HasTransparency(mask, job.width, job.height);
  job.depth = DepthFor(params, transparent);
  job.mask = mask;
  // The record is updated too, so it shows that 1-, 4- and 32-bit files are stored raw. That
  // leaves run-length coding to 8-bit (unit 1) and 24-bit (unit 3) rows.
  if (job.depth == 1 || job.depth == 4 || job.depth == 32) params.TGACompressed = false;
  job.rle = params.TGACompressed;
  job.grey = job.depth == 8 && params.TGAGrayLevel;
  Prepare(job, bitmap, params);

  TByteWriter w(stream, progress);
  const int64_t start = w.Position();
  // The ID length is one byte, and the text takes its terminating zero.
  const std::string id = params.TGADescriptor.substr(0, 254);
  PutHeader(w, job, params, id);
  // Room for 4 bytes a pixel, the widest layout (32-bit).
  std::vector<uint8_t> row(size_t(job.width) * 4 + 8);
  std::vector<uint8_t> coded(job.rle ? size_t(TGAEncodeBound(job.width, 3)) : 0);
  const int unit = job.depth == 24 ? 3 : 1;
  progress.step = 100.0 / job.height;
  // The loop stops at the first write failure.
  for (int y = 0; y < job.height && !w.Failed(); ++y) {
    const int64_t n = ConvertRow(job, y, row.data());
    if (job.rle) w.Put(coded.data(), TGAEncodeRow(row.data(), job.width, unit, coded.data()));
    else w.Put(row.data(), n);
    progress.Report(y + 1);
  }
  uint8_t area[kTGAExtensionSize];
  TGAMakeExtension(params, area);
  const int64_t areaAt = w.Position();
  w.Put(area, kTGAExtensionSize);
  uint8_t footer[kTGAFooterSize];
  // The footer's extension offset counts from where this TGA began in the stream, not from the
  // stream's start.
  TGAMakeFooter(uint32_t(areaAt - start), footer);
  w.Put(footer, kTGAFooterSize);
  w.Flush();
}
