// The PCX reader and writer, and the format's row of the format table.
//
// The reader trusts nothing in the header: the bytes per plane line must hold
// the pixels the width claims, the plane and bit combination must be one it
// decodes, and the 256-colour palette is taken only behind its 0x0C marker
// (a file without one is read as grey, as other readers do), so image data is
// never taken for colours.
#include "codecs/pcx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/common/bytereader.h"
#include "codecs/common/bytewriter.h"
#include "codecs/common/imageguard.h"
#include "codecs/common/twocolor.h"
#include "image/bitmap.h"
#include "io/format.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/streamheader.h"
#include "platform/stream.h"
#include "proc/quantizer.h"

namespace {

constexpr int kHeaderSize = 128;
constexpr int kEndPaletteSize = 769;  // 0x0C, then 256 (red, green, blue) triples
constexpr uint8_t kEndPaletteMarker = 0x0C;
constexpr int32_t kDefaultDpi = 300;
// Two bytes of run-length code give at most 63 bytes.
constexpr int64_t kPCXRunUnitsPerByte = 32;

// How the plane lines of one row become pixels.
enum class TRowKind : uint8_t { rkNone, rkMono, rkPacked, rkIndexed, rkRGB, rkBitPlanes };

struct THeader {
  uint8_t version = 0, encoding = 0, bits = 0, planes = 0;
  int64_t width = 0, height = 0;
  int bytesPerLine = 0;
  int dpiX = 0, dpiY = 0;
  TRGB palette16[16];
};

THeader ParseHeader(const uint8_t* h) {
  THeader d;
  d.version = h[1];
  d.encoding = h[2];
  d.bits = h[3];
  d.width = int64_t(GetLE16(h + 8)) - GetLE16(h + 4) + 1;
  d.height = int64_t(GetLE16(h + 10)) - GetLE16(h + 6) + 1;
  d.dpiX = GetLE16(h + 12);
  d.dpiY = GetLE16(h + 14);
  for (int i = 0; i < 16; ++i) d.palette16[i] = TRGB{h[16 + 3 * i + 2], h[16 + 3 * i + 1], h[16 + 3 * i]};
  d.planes = h[65];
  d.bytesPerLine = GetLE16(h + 66);
  return d;
}

TRowKind RowKind(const THeader& d) {
  if (d.planes == 1) {
    switch (d.bits) {
      case 1: return TRowKind::rkMono;
      case 2: case 4: return TRowKind::rkPacked;
      case 8: return TRowKind::rkIndexed;
      default: return TRowKind::rkNone;
    }
  }
  if (d.planes == 3 && d.bits == 8) return TRowKind::rkRGB;
  if (d.planes == 4 && d.bits == 1) return TRowKind::rkBitPlanes;
  return TRowKind::rkNone;
}

// The record's description of the file; the palette as the rows will use it.
void FillParams(const THeader& d, const TRGB* palette256, TIOParamsVals& params) {
  const bool noDpi = d.dpiX == 0 || d.dpiY == 0;
  params.SetDpiX(noDpi ? kDefaultDpi : d.dpiX);
  params.SetDpiY(noDpi ? kDefaultDpi : d.dpiY);
  params.BitsPerSample = d.bits;
  params.SamplesPerPixel = d.planes;
  params.Width = int32_t(d.width);
  params.Height = int32_t(d.height);
  params.PCXVersion = d.version;
  params.PCXCompression = d.encoding;
  params.FreeColorMap();
  const TRGB* source = d.palette16;
  int count = 0;
  if (d.planes == 1 && d.bits == 8) {
    source = palette256;
    count = 256;
  } else if (d.planes == 4 && d.bits == 1) {
    params.BitsPerSample = 4;
    params.SamplesPerPixel = 1;
    count = 16;
  } else if (d.bits < 8) {
    count = std::min(16, 1 << d.bits);
  }
  params.SetColorMapCount(count);
  std::copy(source, source + count, params.ColorMap.begin());
}

// Decodes plane lines one after the other from the coded data (the reader's
// window); a run may end in the next line. What the data cannot give is 0.
class TLineDecoder {
public:
  TLineDecoder(TByteReader& r, bool rle) : r_(r), rle_(rle) {}

  void Line(uint8_t* out, int n) {
    if (!rle_) {
      r_.Read(out, n);
      return;
    }
    int i = std::min(carry_, n);
    std::memset(out, value_, size_t(i));
    carry_ -= i;
    while (i < n) {
      const uint8_t b = r_.U8();
      if (b < 0xC0) {
        out[i++] = b;
        continue;
      }
      value_ = r_.U8();
      const int count = b & 0x3F;
      const int k = std::min(count, n - i);
      std::memset(out + i, value_, size_t(k));
      i += k;
      carry_ = count - k;
    }
  }

private:
  TByteReader& r_;
  bool rle_;
  int carry_ = 0;
  uint8_t value_ = 0;
};

// One image row from its decoded plane lines (each bytesPerLine long).
void ConvertRow(TRowKind kind, const THeader& d, const TRGB* palette, const uint8_t* lines, uint8_t* out) {
  const int w = int(d.width), bpl = d.bytesPerLine;
  switch (kind) {
    case TRowKind::rkMono:
      std::memcpy(out, lines, size_t((w + 7) / 8));
      break;
    case TRowKind::rkPacked: {
      const int bits = d.bits, perByte = 8 / bits, mask = (1 << bits) - 1;
      for (int x = 0; x < w; ++x, out += 3) {
        const int shift = 8 - bits * (x % perByte + 1);
        const TRGB c = palette[(lines[x / perByte] >> shift) & mask];
        out[0] = c.b, out[1] = c.g, out[2] = c.r;
      }
      break;
    }
    case TRowKind::rkIndexed:
      for (int x = 0; x < w; ++x, out += 3) {
        const TRGB c = palette[lines[x]];
        out[0] = c.b, out[1] = c.g, out[2] = c.r;
      }
      break;
    case TRowKind::rkRGB: {
      const uint8_t *r = lines, *g = lines + bpl, *b = lines + 2 * bpl;
      for (int x = 0; x < w; ++x, out += 3) out[0] = b[x], out[1] = g[x], out[2] = r[x];
      break;
    }
    case TRowKind::rkBitPlanes:
      for (int x = 0; x < w; ++x, out += 3) {
        const int byte = x >> 3, bit = 7 - (x & 7);
        int index = 0;
        for (int p = 0; p < 4; ++p) index |= ((lines[p * bpl + byte] >> bit) & 1) << p;
        const TRGB c = palette[index];
        out[0] = c.b, out[1] = c.g, out[2] = c.r;
      }
      break;
    case TRowKind::rkNone:
      break;
  }
}

// The 256-colour palette behind its marker at the end of the data; a grey ramp
// when there is none. Returns the bytes it takes from the data's end.
int64_t ReadEndPalette(TByteReader& r, int64_t start, int64_t available, TRGB* palette) {
  for (int i = 0; i < 256; ++i) palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  if (available < kHeaderSize + kEndPaletteSize) return 0;
  uint8_t p[kEndPaletteSize];
  r.Seek(start + available - kEndPaletteSize);
  r.Read(p, kEndPaletteSize);
  r.Seek(start + kHeaderSize);
  if (p[0] != kEndPaletteMarker) return 0;
  for (int i = 0; i < 256; ++i) palette[i] = TRGB{p[1 + 3 * i + 2], p[1 + 3 * i + 1], p[1 + 3 * i]};
  return kEndPaletteSize;
}

void DecodeRows(TByteReader& r, const THeader& d, TRowKind kind, const TRGB* palette, TLXBitmap* bitmap,
                TIOProgress& progress) {
  TLineDecoder decoder(r, d.encoding == 1);
  std::vector<uint8_t> lines(size_t(d.bytesPerLine) * d.planes + 8, 0);
  const int h = int(d.height);
  progress.step = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    progress.Report(y);
    if (progress.Aborted()) return;
    for (int p = 0; p < d.planes; ++p) decoder.Line(lines.data() + size_t(p) * d.bytesPerLine, d.bytesPerLine);
    ConvertRow(kind, d, palette, lines.data(), bitmap->Scanline(y));
  }
  // A file cut short keeps the rows it has, but does not pass as whole.
  if (r.Truncated()) progress.Abort();
}

}  // namespace

void PCXReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly, int64_t dataSize) {
  TByteReader r(stream);
  const int64_t start = r.Position();
  // A "PCX2" header may claim more than the stream holds.
  const int64_t available = dataSize > 0 ? std::min(dataSize, r.Remaining()) : r.Remaining();
  uint8_t h[kHeaderSize];
  if (available < kHeaderSize || r.Read(h, kHeaderSize) != kHeaderSize || h[0] != 10 || h[3] > 8 || h[2] > 1) {
    progress.Abort();
    return;
  }
  const THeader d = ParseHeader(h);
  if (d.width < 1 || d.height < 1) {  // Xmax below Xmin, Ymax below Ymin
    progress.Abort();
    return;
  }
  const TRowKind kind = RowKind(d);
  TRGB palette256[256];
  const int64_t paletteBytes = kind == TRowKind::rkIndexed ? ReadEndPalette(r, start, available, palette256) : 0;
  FillParams(d, palette256, params);
  // Every plane line must hold the pixels of the width.
  const int64_t neededPerLine = (d.width * d.bits + 7) / 8;
  if (kind == TRowKind::rkNone || d.bytesPerLine < neededPerLine) {
    progress.Abort();
    return;
  }
  if (paramsOnly) return;

  const int64_t coded = available - kHeaderSize - paletteBytes;
  const int64_t lineBytes = int64_t(d.bytesPerLine) * d.planes;
  const bool mono = kind == TRowKind::rkMono;
  const TImageClaim claim{.Width = d.width,
                          .Height = d.height,
                          .BitmapBits = mono ? 1 : 24,
                          .ExtraBytes = lineBytes,
                          .Units = ClaimProduct(lineBytes, d.height),
                          .CodedBytes = coded,
                          .UnitsPerByte = d.encoding == 1 ? kPCXRunUnitsPerByte : kRawUnitsPerByte};
  if (!ImageClaimFits(claim)) {
    progress.Abort();
    return;
  }
  bitmap->Allocate(int(d.width), int(d.height), mono ? lx1g : lx24RGB);
  if (bitmap->Width() != d.width || bitmap->Height() != d.height) {
    progress.Abort();
    return;
  }
  const TRGB* palette = kind == TRowKind::rkIndexed ? palette256 : d.palette16;
  const TByteReader::TWindow window(r, coded);  // not into the end palette
  DecodeRows(r, d, kind, palette, bitmap, progress);
}

// ---------------------------------------------------------------- writing

int PCXEncodeLine(const uint8_t* line, int n, int stride, uint8_t* out) {
  uint8_t* o = out;
  for (int i = 0; i < n;) {
    const uint8_t v = line[size_t(i) * stride];
    int k = 1;
    while (k < 63 && i + k < n && line[size_t(i + k) * stride] == v) ++k;
    if (k > 1 || v >= 0xC0) *o++ = uint8_t(0xC0 | k);
    *o++ = v;
    i += k;
  }
  if (n & 1) *o++ = 0;
  return int(o - out);
}

namespace {

// What the writer puts out, and the bitmap it takes the rows from.
struct TWriteJob {
  int depth = 24;
  int width = 0, height = 0;
  int lineBytes = 0;     // bytes of one plane line before padding
  int bytesPerLine = 0;  // lineBytes made even
  bool rle = true;
  TLXBitmap* source = nullptr;
  std::unique_ptr<TLXBitmap> copy;
  std::unique_ptr<TLXQuantizer> quantizer;
  TRGB palette16[16];
  TRGB palette256[256];
};

TLXBitmap* CopyAs(TWriteJob& job, TLXBitmap* bitmap, TLXPixelFormat format) {
  job.copy = std::make_unique<TLXBitmap>();
  job.copy->Assign(bitmap);
  job.copy->RemoveAlphaChannel();
  job.copy->SetPixelFormat(format);
  return job.copy.get();
}

// The working bitmap and the palettes of the depth.
void Prepare(TWriteJob& job, TLXBitmap* bitmap) {
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  if (job.depth == 1) {
    job.palette16[0] = black;
    job.palette16[1] = white;
    job.source = bitmap;
    if (bitmap->PixelFormat() != lx1g) {
      job.copy = std::make_unique<TLXBitmap>();
      if (TwoColorToMono(*bitmap, *job.copy, job.palette16)) job.source = job.copy.get();
      else job.source = CopyAs(job, bitmap, lx1g);
    }
    return;
  }
  job.source = bitmap->PixelFormat() == lx24RGB ? bitmap : CopyAs(job, bitmap, lx24RGB);
  if (job.depth == 4) job.quantizer = std::make_unique<TLXQuantizer>(job.source, job.palette16, 15, 16, -1, 0);
  if (job.depth == 8) job.quantizer = std::make_unique<TLXQuantizer>(job.source, job.palette256, 255, 256, -1, 0);
}

void PutPalette(uint8_t* out, const TRGB* palette, int count) {
  for (int i = 0; i < count; ++i, out += 3) out[0] = palette[i].r, out[1] = palette[i].g, out[2] = palette[i].b;
}

void PutHeader(TByteWriter& w, const TWriteJob& job, const TIOParamsVals& params) {
  uint8_t h[kHeaderSize] = {};
  h[0] = 10;
  h[1] = uint8_t(params.PCXVersion);
  h[2] = job.rle ? 1 : 0;
  h[3] = job.depth == 24 ? 8 : uint8_t(job.depth);
  PutLE16(h + 8, uint32_t(job.width - 1));
  PutLE16(h + 10, uint32_t(job.height - 1));
  PutLE16(h + 12, uint32_t(params.DpiX()) & 0xFFFF);
  PutLE16(h + 14, uint32_t(params.DpiY()) & 0xFFFF);
  if (job.depth == 1) PutPalette(h + 16, job.palette16, 2);
  if (job.depth == 4) PutPalette(h + 16, job.palette16, 16);
  h[65] = job.depth == 24 ? 3 : 1;
  PutLE16(h + 66, uint32_t(job.bytesPerLine));
  PutLE16(h + 68, job.depth == 24 ? 0 : 1);
  w.Put(h, kHeaderSize);
}

uint8_t IndexOf(TLXQuantizer& q, const uint8_t* pixel) {
  return uint8_t(std::max(0, q.ColorToIndex(TRGB{pixel[0], pixel[1], pixel[2]})));
}

// The plane lines of one row, side by side in lines (bytesPerLine apart, the
// padding 0); returns how many there are.
int RowLines(TWriteJob& job, int y, uint8_t* lines) {
  const uint8_t* s = job.source->Scanline(y);
  const int w = job.width, bpl = job.bytesPerLine;
  std::memset(lines, 0, size_t(bpl) * (job.depth == 24 ? 3 : 1));
  switch (job.depth) {
    case 1:
      std::memcpy(lines, s, size_t(job.lineBytes));
      if (w & 7) lines[w >> 3] &= uint8_t(0xFF00 >> (w & 7));
      return 1;
    case 4:
      for (int x = 0; x < w; ++x, s += 3) lines[x >> 1] |= uint8_t(IndexOf(*job.quantizer, s) << ((x & 1) ? 0 : 4));
      return 1;
    case 8:
      for (int x = 0; x < w; ++x, s += 3) lines[x] = IndexOf(*job.quantizer, s);
      return 1;
    default:
      for (int x = 0; x < w; ++x, s += 3) lines[x] = s[2], lines[bpl + x] = s[1], lines[2 * bpl + x] = s[0];
      return 3;
  }
}

}  // namespace

void PCXWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress) {
  TWriteJob job;
  job.depth = params.BitsPerSample == 1 ? 1 : params.BitsPerSample * params.SamplesPerPixel;
  job.width = bitmap ? bitmap->Width() : 0;
  job.height = bitmap ? bitmap->Height() : 0;
  // Depths without a PCX layout, and sizes the 16-bit corner fields cannot
  // hold, would give a file no reader can use.
  const bool known = job.depth == 1 || job.depth == 4 || job.depth == 8 || job.depth == 24;
  if (!known || job.width < 1 || job.height < 1 || job.width > 65536 || job.height > 65536) {
    progress.Abort();
    return;
  }
  job.rle = params.PCXCompression != 0;
  job.lineBytes = job.depth == 1 ? (job.width + 7) / 8 : job.depth == 4 ? (job.width + 1) / 2 : job.width;
  job.bytesPerLine = job.lineBytes + (job.lineBytes & 1);
  Prepare(job, bitmap);

  TByteWriter w(stream, progress);
  PutHeader(w, job, params);
  const int planes = job.depth == 24 ? 3 : 1;
  std::vector<uint8_t> lines(size_t(job.bytesPerLine) * planes);
  std::vector<uint8_t> coded(size_t(PCXEncodeBound(job.lineBytes)));
  progress.step = 100.0 / job.height;
  for (int y = 0; y < job.height; ++y) {
    progress.Report(y);
    if (progress.Aborted()) return;
    RowLines(job, y, lines.data());
    for (int p = 0; p < planes; ++p) {
      const uint8_t* line = lines.data() + size_t(p) * job.bytesPerLine;
      if (job.rle) w.Put(coded.data(), PCXEncodeLine(line, job.lineBytes, 1, coded.data()));
      else w.Put(line, job.bytesPerLine);
    }
    if (w.Failed()) return;
  }
  if (job.depth == 8) {
    uint8_t end[kEndPaletteSize];
    end[0] = kEndPaletteMarker;
    PutPalette(end + 1, job.palette256, 256);
    w.Put(end, kEndPaletteSize);
  }
  w.Flush();
}

// ---------------------------------------------------------------- format row

namespace {

bool HasPCX2Header(TStream& s) { return IOStreamTagIs(s, "PCX2"); }
bool HasOldPCXHeader(TStream& s) { return IOStreamStartsWith(s, "PCX", 4); }

// A PCX file: manufacturer byte 10 and a version of at most 5.
bool HasPCXFileHeader(TStream& s) {
  uint8_t b[2] = {};
  s.Read(b, 2);
  return b[0] == 10 && b[1] <= 5;
}

std::string PCXDetail(const TIOParamsVals& p) { return p.PCXCompression == 0 ? " Uncompressed" : ""; }

}  // namespace

const TIOFormat& PCXFormat() {
  static const TIOFormat row{
      .FileType = ioPCX,
      .DisplayName = "PaintBrush",
      .RegistryExtensions = "PCX",
      .DialogPages = ppPCX,
      .Readable = true,
      .Writable = true,
      .Extensions = "pcx",
      .Routes = iorLoad | iorSave,
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        PCXReadStream(s, b, p, pr, c.ParamsOnly, c.DataSize);
      },
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall&) {
        PCXWriteStream(s, b, p, pr);
      },
      .Signatures = {{30, 12, HasPCX2Header}, {40, 4, HasOldPCXHeader}, {60, 128, HasPCXFileHeader}},
      .ViewDpiFile = true,
      .ViewDpiStream = true,
      .RGBOrMono = true,
      .StreamHeader = {.Tag = "PCX2",
                       .OldTag = "PCX",
                       .LengthIsDataSize = true,
                       .LeaveAfterBlock = true,
                       .WriteOnlyOnSuccess = true},
      .Detail = PCXDetail,
  };
  return row;
}
