// The TGA reader and content test.
//
// Run-length packets are one stream of pixel values across the whole image:
// old writers let a packet run on into the next row, and such files decode as
// their writers meant; the decoder only ever fills the rows of the image. A
// colour map whose entry size the reader does not know is skipped, so the
// pixels are still read from their place. Rows stored right to left are
// mirrored together with their alpha.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/common/bytereader.h"
#include "codecs/common/imageguard.h"
#include "codecs/tga/tga.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

constexpr int kHeaderSize = 18;
constexpr int32_t kDefaultDpi = 300;
constexpr uint8_t kAlphaDepth8 = 0x08, kRightToLeft = 0x10, kTopDown = 0x20;

struct THeader {
  uint8_t idLength = 0, mapType = 0, imageType = 0;
  int mapFirst = 0, mapLength = 0, mapEntryBits = 0;
  int xOrigin = 0, yOrigin = 0;
  int width = 0, height = 0;
  int depth = 0;
  uint8_t descriptor = 0;
};

THeader ParseHeader(const uint8_t* b) {
  THeader h;
  h.idLength = b[0];
  h.mapType = b[1];
  h.imageType = b[2];
  h.mapFirst = GetLE16(b + 3);
  h.mapLength = GetLE16(b + 5);
  h.mapEntryBits = b[7];
  h.xOrigin = GetLE16(b + 8);
  h.yOrigin = GetLE16(b + 10);
  h.width = GetLE16(b + 12);
  h.height = GetLE16(b + 14);
  h.depth = b[16];
  h.descriptor = b[17];
  return h;
}

bool KnownType(int t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11; }
bool KnownDepth(int d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }
bool GreyType(int t) { return t == 3 || t == 11; }

TRGB From16(unsigned v) {
  return TRGB{uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t(((v >> 10) & 31) << 3)};
}

// How the stored values of one row look.
struct TLayout {
  int unit = 1;          // bytes of one coded value
  int rowUnits = 0;      // coded values per row (1- and 4-bit values are whole bytes)
  bool greyAlpha = false;  // 16-bit grey: a grey byte and an alpha byte
  bool alpha = false;    // the file's alpha reaches the mask
};

TLayout LayoutOf(const THeader& h, bool ignoreAlpha) {
  TLayout l;
  l.unit = h.depth <= 8 ? 1 : h.depth / 8;
  l.rowUnits = h.depth == 1 ? (h.width + 7) / 8 : h.depth == 4 ? (h.width + 1) / 2 : h.width;
  // 16-bit grey files are grey with alpha, not 5-5-5 colour.
  l.greyAlpha = h.depth == 16 && GreyType(h.imageType);
  l.alpha = !ignoreAlpha && (h.descriptor & kAlphaDepth8) && (h.depth == 32 || l.greyAlpha);
  return l;
}

// The working palette before any colour map: a 3-3-2 colour cube.
void DefaultPalette(TRGB* p) {
  for (int i = 0; i < 256; ++i)
    p[i] = TRGB{uint8_t(60 + 64 * (i % 4)), uint8_t(28 + 32 * ((i / 4) % 8)), uint8_t(28 + 32 * (i / 32))};
}

TRGB MapEntry(const uint8_t* e, int bits) {
  if (bits <= 16) return From16(GetLE16(e));
  return TRGB{e[0], e[1], e[2]};
}

void ReadColourMap(TByteReader& r, const THeader& h, TRGB* palette, TIOParamsVals& params) {
  const int bits = h.mapEntryBits, entryBytes = (bits + 7) / 8;
  const bool known = bits == 15 || bits == 16 || bits == 24 || bits == 32;
  if (!known) {
    r.Skip(int64_t(h.mapLength) * entryBytes);
  } else {
    uint8_t e[4];
    for (int i = 0; i < h.mapLength; ++i) {
      r.Read(e, entryBytes);
      if (h.mapFirst + i < 256) palette[h.mapFirst + i] = MapEntry(e, bits);
    }
  }
  const int count = std::min(256, h.mapFirst + h.mapLength);
  params.SetColorMapCount(count);
  std::copy(palette, palette + count, params.ColorMap.begin());
  params.TGAGrayLevel = false;
}

void FillSampleLayout(const THeader& h, TIOParamsVals& params) {
  switch (h.depth) {
    case 1: params.BitsPerSample = 1, params.SamplesPerPixel = 1; break;
    case 4: params.BitsPerSample = 4, params.SamplesPerPixel = 1; break;
    case 8: params.BitsPerSample = 8, params.SamplesPerPixel = 1; break;
    case 16:
      if (GreyType(h.imageType)) params.BitsPerSample = 8, params.SamplesPerPixel = 1;
      else params.BitsPerSample = 5, params.SamplesPerPixel = 3;
      break;
    case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
    default: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
  }
}

// Coded values of the rows, raw or from run-length packets that may carry on
// from one row into the next.
class TValueReader {
public:
  TValueReader(TByteReader& r, int unit, bool rle) : r_(r), unit_(unit), rle_(rle) {}

  // Fills units values (units x unit bytes); what the data cannot give is 0.
  void Row(uint8_t* out, int64_t units) {
    if (!rle_) {
      r_.Read(out, units * unit_);
      return;
    }
    for (int64_t i = 0; i < units;) {
      if (left_ == 0 && !NextPacket()) {
        std::memset(out + i * unit_, 0, size_t((units - i) * unit_));
        return;
      }
      const int64_t k = std::min<int64_t>(left_, units - i);
      uint8_t* o = out + i * unit_;
      if (!run_) r_.Read(o, k * unit_);
      else if (unit_ == 1) std::memset(o, value_[0], size_t(k));
      else for (int64_t j = 0; j < k; ++j, o += unit_) std::memcpy(o, value_, size_t(unit_));
      i += k;
      left_ -= int(k);
    }
  }
  bool RanOut() const { return ranOut_ || r_.Truncated(); }

private:
  bool NextPacket() {
    if (r_.Remaining() <= 0) return !(ranOut_ = true);
    const uint8_t h = r_.U8();
    left_ = (h & 0x7F) + 1;
    run_ = (h & 0x80) != 0;
    if (run_) r_.Read(value_, unit_);
    return true;
  }

  TByteReader& r_;
  int unit_;
  bool rle_;
  int left_ = 0;
  bool run_ = false;
  uint8_t value_[4] = {};
  bool ranOut_ = false;
};

void PutColour(uint8_t* o, TRGB c) { o[0] = c.b, o[1] = c.g, o[2] = c.r; }

// One row of coded values into the bitmap row (and the alpha row).
void ConvertRow(const THeader& h, const TLayout& l, const TRGB* palette, const uint8_t* in, uint8_t* out,
                uint8_t* alpha) {
  const int w = h.width;
  switch (h.depth) {
    case 1: std::memcpy(out, in, size_t(l.rowUnits)); break;
    case 4:
      for (int x = 0; x < w; ++x, out += 3) PutColour(out, palette[(in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]);
      break;
    case 8:
      for (int x = 0; x < w; ++x, out += 3) PutColour(out, palette[in[x]]);
      break;
    case 16:
      for (int x = 0; x < w; ++x, out += 3, in += 2) {
        if (!l.greyAlpha) {
          PutColour(out, From16(GetLE16(in)));
          continue;
        }
        out[0] = out[1] = out[2] = in[0];
        if (alpha) alpha[x] = in[1];
      }
      break;
    case 24: if (out != in) std::memcpy(out, in, size_t(w) * 3); break;
    default:
      for (int x = 0; x < w; ++x, out += 3, in += 4) {
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
        if (alpha) alpha[x] = in[3];
      }
      break;
  }
}

void MirrorRow(uint8_t* row, uint8_t* alpha, int w, bool mono) {
  if (mono) {
    for (int a = 0, b = w - 1; a < b; ++a, --b) {
      const int bitA = (row[a >> 3] >> (7 - (a & 7))) & 1, bitB = (row[b >> 3] >> (7 - (b & 7))) & 1;
      if (bitA == bitB) continue;
      row[a >> 3] ^= uint8_t(0x80 >> (a & 7));
      row[b >> 3] ^= uint8_t(0x80 >> (b & 7));
    }
    return;
  }
  for (int a = 0, b = w - 1; a < b; ++a, --b) std::swap_ranges(row + 3 * a, row + 3 * a + 3, row + 3 * b);
  if (alpha) std::reverse(alpha, alpha + w);
}

void DecodeRows(TByteReader& r, const THeader& h, const TLayout& l, const TRGB* palette, TLXBitmap* bitmap,
                TLXMask* mask, TIOProgress& progress) {
  TValueReader values(r, l.unit, h.imageType >= 9);
  std::vector<uint8_t> coded(size_t(l.rowUnits) * l.unit);
  std::vector<uint8_t> alpha(mask ? size_t(h.width) : 0);
  const bool direct = h.depth == 24;  // the stored values are the bitmap's bytes
  const bool topDown = (h.descriptor & kTopDown) != 0, mirror = (h.descriptor & kRightToLeft) != 0;
  progress.step = 100.0 / h.height;
  for (int i = 0; i < h.height; ++i) {
    if (progress.Aborted()) return;
    const int y = topDown ? i : h.height - 1 - i;
    uint8_t* row = bitmap->Scanline(y);
    values.Row(direct ? row : coded.data(), l.rowUnits);
    uint8_t* a = mask ? alpha.data() : nullptr;
    ConvertRow(h, l, palette, direct ? row : coded.data(), row, a);
    if (mirror) MirrorRow(row, a, h.width, h.depth == 1);
    if (a) std::memcpy(mask->Scanline(y), a, size_t(h.width));
    progress.Report(i + 1);
  }
  // A file cut short keeps the rows it has, but does not pass as whole.
  if (values.RanOut()) progress.Abort();
}

}  // namespace

bool IsTGAStream(TStream& stream) {
  uint8_t b[kHeaderSize];
  if (stream.Read(b, kHeaderSize) != kHeaderSize) return false;
  return KnownType(b[2]) && KnownDepth(b[16]) && b[1] <= 1;
}

void TGAReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha,
                   std::unique_ptr<TLXMask>& mask, bool paramsOnly, TIOProgress& progress) {
  const int64_t start = stream.Position();
  TGAReadExtension(stream, start, params);
  stream.SetPosition(start);
  TByteReader r(stream);
  uint8_t b[kHeaderSize];
  r.Read(b, kHeaderSize);
  const THeader h = ParseHeader(b);
  params.TGAXPosition = h.xOrigin;
  params.TGAYPosition = h.yOrigin;
  if (r.Truncated() || !KnownType(h.imageType) || !KnownDepth(h.depth)) {
    progress.Abort();
    return;
  }
  std::string id(h.idLength, '\0');
  r.Read(id.data(), h.idLength);
  // The zero that ends the text is no part of it (our writer adds one).
  id.erase(id.find_last_not_of('\0') + 1);
  params.TGADescriptor = id;

  TRGB palette[256];
  DefaultPalette(palette);
  if (h.mapType == 1) {
    ReadColourMap(r, h, palette, params);
  } else if (h.depth == 8) {
    for (int i = 0; i < 256; ++i) palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    params.TGAGrayLevel = true;
  } else if (h.depth == 1) {
    palette[0] = TRGB{0, 0, 0};
    palette[1] = TRGB{255, 255, 255};
  }
  params.TGACompressed = h.imageType >= 9;
  params.Width = h.width;
  params.Height = h.height;
  params.SetDpiX(kDefaultDpi);
  params.SetDpiY(kDefaultDpi);
  FillSampleLayout(h, params);
  if (r.Truncated() || h.width == 0 || h.height == 0) {
    progress.Abort();
    return;
  }
  if (paramsOnly) return;

  const TLayout l = LayoutOf(h, ignoreAlpha);
  const bool rle = h.imageType >= 9;
  const int64_t rowBytes = int64_t(l.rowUnits) * l.unit;
  const TImageClaim claim{.Width = h.width,
                          .Height = h.height,
                          .BitmapBits = h.depth == 1 ? 1 : 24,
                          .Mask = l.alpha,
                          .ExtraBytes = rowBytes + h.width,
                          .Units = rle ? ClaimProduct(l.rowUnits, h.height) : ClaimProduct(rowBytes, h.height),
                          .CodedBytes = r.Remaining(),
                          .UnitsPerByte = rle ? kPackBitsUnitsPerByte : kRawUnitsPerByte};
  if (!ImageClaimFits(claim)) {
    progress.Abort();
    return;
  }
  bitmap->Allocate(h.width, h.height, h.depth == 1 ? lx1g : lx24RGB);
  if (bitmap->Width() != h.width || bitmap->Height() != h.height) {
    progress.Abort();
    return;
  }
  TLXMask* m = nullptr;
  if (l.alpha) {
    if (!mask) mask = std::make_unique<TLXMask>();
    mask->Allocate(h.width, h.height, 8);
    mask->Fill(255);
    mask->Full = false;
    m = mask.get();
    if (m->Width() != h.width) {
      progress.Abort();
      return;
    }
  }
  DecodeRows(r, h, l, palette, bitmap, m, progress);
}
