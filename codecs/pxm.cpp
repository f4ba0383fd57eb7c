// PBM/PGM/PPM: a text header of tokens, then a text ("P1" to "P3") or binary
// ("P4" to "P6") raster. Both directions, the content test and the format's row.
#include "codecs/pxm.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>
#include <string>
#include <vector>

#include "codecs/common/bytereader.h"
#include "codecs/common/bytes.h"
#include "codecs/common/bytewriter.h"
#include "codecs/common/imageguard.h"
#include "image/bitmap.h"
#include "io/format.h"
#include "io/params.h"
#include "io/progress.h"

namespace {

constexpr int32_t kDefaultDpi = 300;
constexpr int64_t kMaxSampleValue = 65535;  // the largest maximum the formats define
// A header or raster number above this is no number for the header and
// saturates (counts as above the maximum) in the raster.
constexpr int64_t kNumberCeiling = int64_t(1) << 31;
// What one header may add to PXMComments: hostile files with millions of
// comment lines must not cost memory out of proportion to their size.
constexpr size_t kMaxCommentChars = 4096;
constexpr size_t kMaxComments = 4096;
// The content test looks no further than this into the stream.
constexpr int64_t kDetectWindow = 64 * 1024;
// Binary rows are read in blocks of about this size.
constexpr int64_t kBlockBytes = 256 * 1024;

bool IsTokenChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The text parts, read a byte at a time: tokens are runs of letters and digits,
// any other byte separates them, and "#" starts a comment that runs to the next
// line feed or carriage return, in the header and among text raster values alike.
class TPxmText {
public:
  explicit TPxmText(TByteReader& r) : r_(r) {}

  // Where comment texts go (nullptr: dropped).
  void CollectComments(std::vector<std::string>* comments) { comments_ = comments; }

  // The next byte, or -1 at the end.
  int Get() {
    const uint8_t c = r_.U8();
    return r_.Truncated() ? -1 : c;
  }

  // Reads the rest of a comment after its "#", the line end included.
  void Comment() {
    std::string text;
    int c = Get();
    while (c >= 0 && c != '\n' && c != '\r') {
      if (comments_ && text.size() < kMaxCommentChars) text += char(c);
      c = Get();
    }
    if (!comments_ || comments_->size() >= kMaxComments) return;
    const auto blank = [](char ch) { return uint8_t(ch) <= ' '; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    comments_->emplace_back(first < last ? std::string(first, last) : std::string());
  }

  // Skips separators and comments and reads one token; false at the end. value
  // is its decimal value (saturated at kNumberCeiling), or -1 when it is not a
  // number; word keeps its first characters. The byte that ends the
  // token is consumed, a comment that ends it whole.
  bool Next(int64_t& value, std::string* word = nullptr) {
    int c = Get();
    while (c >= 0 && !IsTokenChar(c)) {
      if (c == '#') Comment();
      c = Get();
    }
    if (c < 0) return false;
    if (word) word->clear();
    int64_t v = 0;
    bool number = true;
    while (c >= 0 && IsTokenChar(c)) {
      if (word && word->size() < 8) *word += char(c);
      if (c >= '0' && c <= '9') v = std::min(v * 10 + (c - '0'), kNumberCeiling);
      else number = false;
      c = Get();
    }
    if (c == '#') Comment();
    value = number ? v : -1;
    return true;
  }

  // A header number: -1 when missing, not a number or too large.
  int64_t Number() {
    int64_t v = -1;
    return Next(v) && v < kNumberCeiling ? v : -1;
  }

private:
  TByteReader& r_;
  std::vector<std::string>* comments_ = nullptr;
};

struct TPxmKind {
  int Magic = 0;        // 1..6
  bool Bits = false;    // "P1", "P4": lx1g
  bool Plain = false;   // "P1" to "P3": text raster
  int Samples = 1;      // samples per pixel in the file
};

TPxmKind KindOf(const std::string& magic) {
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return {};
  const int m = magic[1] - '0';
  return {.Magic = m, .Bits = m == 1 || m == 4, .Plain = m <= 3, .Samples = (m == 3 || m == 6) ? 3 : 1};
}

struct TPxmHeader {
  TPxmKind Kind;
  int64_t Width = -1, Height = -1, MaxValue = -1;
  int BytesPerSample = 1;  // binary grey and colour rasters: 2 when MaxValue > 255
};

// Tokens up to the raster; the byte after the last one is consumed.
TPxmHeader ReadHeader(TPxmText& text, std::vector<std::string>& comments) {
  TPxmHeader h;
  text.CollectComments(&comments);
  std::string magic;
  int64_t ignored = 0;
  if (!text.Next(ignored, &magic)) return h;
  h.Kind = KindOf(magic);
  if (h.Kind.Bits) h.MaxValue = 1;
  h.Width = text.Number();
  if (h.Width == 0) h.Width = text.Number();  // a 0 stands before the real width in some files
  h.Height = text.Number();
  if (h.MaxValue < 0) h.MaxValue = text.Number();
  text.CollectComments(nullptr);
  h.BytesPerSample = h.MaxValue > 255 ? 2 : 1;
  return h;
}

// Sample value -> 0..255, with an entry for every value the samples' bytes can
// hold: those above the maximum count as the maximum.
std::vector<uint8_t> ScaleTable(int64_t maxValue) {
  std::vector<uint8_t> t(maxValue > 255 ? 65536 : 256, 255);
  for (int64_t v = 0; v <= maxValue; ++v) t[size_t(v)] = uint8_t(v * 255 / maxValue);
  return t;
}

inline uint8_t Scale(const std::vector<uint8_t>& table, int64_t v) {
  return v < int64_t(table.size()) ? table[size_t(v)] : 255;
}

// Copies count pixels of three bytes, the first and third trading places (file
// RGB to bitmap BGR and back). s and d do not overlap.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) void CopySwappingRedBlueSSSE3(const uint8_t* s, uint8_t* d, int count) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int i = 0;
  // Five pixels a step through 16-byte loads and stores: the 16th byte, the
  // next pixel's first, is stored as it is and put right by the next step.
  for (; i + 6 <= count; i += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), _mm_shuffle_epi8(v, order));
  }
  for (; i < count; ++i) {
    d[3 * i] = s[3 * i + 2];
    d[3 * i + 1] = s[3 * i + 1];
    d[3 * i + 2] = s[3 * i];
  }
}
#endif

void CopySwappingRedBlue(const uint8_t* s, uint8_t* d, int count) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return CopySwappingRedBlueSSSE3(s, d, count);
#endif
  for (int i = 0; i < count; ++i, s += 3, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

// "P1": '0' white (bit set), '1' black, anything else skipped.
bool ReadPlainBits(TPxmText& text, TLXBitmap* b, int w, int h, TIOProgress& progress) {
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return true;
    uint8_t* row = b->Scanline(y);
    std::memset(row, 0, size_t(w + 7) / 8);
    for (int x = 0; x < w;) {
      const int c = text.Get();
      if (c < 0) return false;
      if (c == '#') text.Comment();
      if (c != '0' && c != '1') continue;
      if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      ++x;
    }
    progress.Report(y + 1);
  }
  return true;
}

// "P2" and "P3": one or three decimal values per pixel, red first.
bool ReadPlainSamples(TPxmText& text, TLXBitmap* b, int w, int h, int samples,
                      const std::vector<uint8_t>& table, TIOProgress& progress) {
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return true;
    uint8_t* p = b->Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      uint8_t rgb[3];
      for (int s = 0; s < samples; ++s) {
        int64_t v = 0;
        if (!text.Next(v)) return false;
        rgb[s] = Scale(table, std::max<int64_t>(v, 0));
      }
      if (samples == 1) rgb[1] = rgb[2] = rgb[0];
      p[0] = rgb[2];
      p[1] = rgb[1];
      p[2] = rgb[0];
    }
    progress.Report(y + 1);
  }
  return true;
}

// "P4": packed rows, 1 black; the bitmap's 1 is white.
void ReadRawBits(TByteReader& r, TLXBitmap* b, int w, int h, TIOProgress& progress) {
  const int64_t rowBytes = (int64_t(w) + 7) / 8;
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return;
    uint8_t* row = b->Scanline(y);
    r.Read(row, rowBytes);
    for (int64_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~row[i]);
    progress.Report(y + 1);
  }
}

// "P5" and "P6": one or three samples per pixel of one or two (big-endian) bytes.
// Rows come in blocks straight from the stream; 8-bit colour rows are copied
// into the bitmap with red and blue trading places in the same pass.
void ReadRawSamples(TByteReader& r, TLXBitmap* b, int w, int h, const TPxmHeader& hd,
                    const std::vector<uint8_t>& table, TIOProgress& progress) {
  const int samples = hd.Kind.Samples;
  const int64_t values = int64_t(w) * samples;
  const int64_t rowBytes = values * hd.BytesPerSample;
  const int blockRows = int(std::clamp<int64_t>(kBlockBytes / rowBytes, 1, h));
  std::vector<uint8_t> block(static_cast<size_t>(rowBytes * blockRows));
  const bool identity = hd.MaxValue == 255;
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return;
    const int inBlock = y % blockRows;
    if (inBlock == 0) r.Read(block.data(), rowBytes * std::min(blockRows, h - y));
    const uint8_t* s = block.data() + inBlock * rowBytes;
    uint8_t* row = b->Scanline(y);
    if (samples == 3 && hd.BytesPerSample == 1) {
      CopySwappingRedBlue(s, row, w);
      if (!identity)
        for (int64_t i = 0; i < values; ++i) row[i] = table[row[i]];
    } else if (samples == 3) {
      for (int x = 0; x < w; ++x, s += 6, row += 3) {
        row[0] = table[GetBE16(s + 4)];
        row[1] = table[GetBE16(s + 2)];
        row[2] = table[GetBE16(s)];
      }
    } else {
      for (int x = 0; x < w; ++x, row += 3) {
        const unsigned v = hd.BytesPerSample == 2 ? GetBE16(s + 2 * x) : s[x];
        row[0] = row[1] = row[2] = table[v];
      }
    }
    progress.Report(y + 1);
  }
}

// The least the raster needs, in bytes of the stream (text: one byte per
// pixel or value, the shortest a value can be written).
int64_t RasterUnits(const TPxmHeader& h) {
  const TPxmKind& k = h.Kind;
  if (k.Magic == 4) return ClaimProduct((h.Width + 7) / 8, h.Height);
  const int64_t values = ClaimProduct(ClaimProduct(h.Width, h.Height), k.Samples);
  return k.Plain ? values : ClaimProduct(values, h.BytesPerSample);
}

void ReadRaster(TByteReader& r, TPxmText& text, TLXBitmap* b, const TPxmHeader& h,
                TIOProgress& progress) {
  const int w = int(h.Width), ht = int(h.Height);
  const std::vector<uint8_t> table = h.Kind.Bits ? std::vector<uint8_t>() : ScaleTable(h.MaxValue);
  bool complete = true;
  switch (h.Kind.Magic) {
    case 1: complete = ReadPlainBits(text, b, w, ht, progress); break;
    case 2: case 3: complete = ReadPlainSamples(text, b, w, ht, h.Kind.Samples, table, progress); break;
    case 4: ReadRawBits(r, b, w, ht, progress); break;
    default: ReadRawSamples(r, b, w, ht, h, table, progress); break;
  }
  // The text kinds meet the end while reading their last value.
  if (!complete || (!h.Kind.Plain && r.Truncated())) progress.Abort();
}

}  // namespace

void PXMReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly) {
  TByteReader r(stream);
  TPxmText text(r);
  params.PXMComments.clear();
  const TPxmHeader h = ReadHeader(text, params.PXMComments);
  if (h.Width <= 0 || h.Height <= 0) {
    progress.Abort();
    return;
  }
  params.FreeColorMap();
  params.Width = int32_t(h.Width);
  params.Height = int32_t(h.Height);
  params.SetDpiX(kDefaultDpi);
  params.SetDpiY(kDefaultDpi);
  progress.step = 100.0 / double(h.Height);
  // Maxima outside 1..65535 have no scale: refused, as the other readers do.
  if (h.Kind.Magic == 0 || h.MaxValue < 1 || h.MaxValue > kMaxSampleValue) {
    progress.Abort();
    return;
  }
  params.BitsPerSample = h.Kind.Bits ? 1 : 8;
  params.SamplesPerPixel = h.Kind.Samples;
  const int64_t tableBytes = h.Kind.Bits ? 0 : 65536;
  const TImageClaim claim{.Width = h.Width,
                          .Height = h.Height,
                          .BitmapBits = h.Kind.Bits ? 1 : 24,
                          .ExtraBytes = tableBytes + kBlockBytes + ClaimProduct(h.Width, 6),
                          .Units = paramsOnly ? 0 : RasterUnits(h),
                          .CodedBytes = r.Remaining(),
                          .UnitsPerByte = kRawUnitsPerByte,
                          .SlackBytes = h.Kind.Plain ? 64 : 0};
  if (!ImageClaimFits(claim)) {
    progress.Abort();
    return;
  }
  if (paramsOnly) return;
  bitmap->Allocate(int(h.Width), int(h.Height), h.Kind.Bits ? lx1g : lx24RGB);
  if (bitmap->Width() != h.Width || bitmap->Height() != h.Height) {
    progress.Abort();
    return;
  }
  ReadRaster(r, text, bitmap, h, progress);
}

bool IsPXMStream(TStream& stream) {
  TByteReader r(stream);
  TByteReader::TWindow window(r, kDetectWindow);
  TPxmText text(r);
  std::string magic;
  int64_t ignored = 0;
  if (!text.Next(ignored, &magic) || KindOf(magic).Magic == 0) return false;
  return text.Number() > 0 && text.Number() > 0;
}

// ---- writing ----

namespace {

std::unique_ptr<TLXBitmap> CopyAs(TLXBitmap* bitmap, TLXPixelFormat format) {
  auto copy = std::make_unique<TLXBitmap>();
  copy->Assign(bitmap);
  copy->RemoveAlphaChannel();
  copy->SetPixelFormat(format);
  return copy;
}

// One comment per line; line breaks inside a text would end the comment early
// and turn the rest into header tokens, so they become blanks.
std::string HeaderText(int magic, int w, int h, const std::vector<std::string>& comments) {
  std::string s = "P" + std::to_string(magic) + " ";
  for (std::string c : comments) {
    std::replace_if(c.begin(), c.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
    s += "\n# " + c + "\n";
  }
  s += std::to_string(w) + " " + std::to_string(h);
  if (magic != 4) s += " 255";
  return s + "\n";
}

// One bitmap row as the file stores it.
void EncodeRow(int magic, const uint8_t* src, int w, uint8_t* out) {
  if (magic == 4) {
    const int n = (w + 7) / 8;
    for (int i = 0; i < n; ++i) out[i] = uint8_t(~src[i]);
    if (w & 7) out[n - 1] &= uint8_t(0xFF00 >> (w & 7));
  } else if (magic == 5) {
    for (int x = 0; x < w; ++x, src += 3) out[x] = uint8_t((src[2] * 21 + src[1] * 71 + src[0] * 8) / 100);
  } else {
    CopySwappingRedBlue(src, out, w);
  }
}

}  // namespace

void PXMWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params,
                    TIOProgress& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort();
    return;
  }
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* src = bitmap;
  // The kinds read lx1g or lx24RGB rows; any other format goes through a colour copy.
  if (src->PixelFormat() != lx1g && src->PixelFormat() != lx24RGB) {
    copy = CopyAs(src, lx24RGB);
    src = copy.get();
  }
  int magic = 6;
  if ((params.BitsPerSample == 1 && params.SamplesPerPixel == 1) || src->PixelFormat() == lx1g) {
    magic = 4;
    if (src->PixelFormat() != lx1g) {
      copy = CopyAs(src, lx1g);
      src = copy.get();
    }
  } else if (params.BitsPerSample == 8 && params.SamplesPerPixel == 1) {
    magic = 5;
  }
  const int w = src->Width(), h = src->Height();
  TByteWriter out(stream, progress);
  const std::string header = HeaderText(magic, w, h, params.PXMComments);
  out.Put(header.data(), int64_t(header.size()));
  const int64_t rowBytes = magic == 4 ? (int64_t(w) + 7) / 8 : magic == 5 ? w : int64_t(w) * 3;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  progress.step = 100.0 / h;
  for (int y = 0; y < h && !out.Failed(); ++y) {
    EncodeRow(magic, src->Scanline(y), w, row.data());
    out.Put(row.data(), rowBytes);
    progress.Report(y + 1);
  }
  out.Flush();
}

// ---- the format's row ----

const TIOFormat& PXMFormat() {
  static const TIOFormat row{
      .FileType = ioPXM,
      .DisplayName = "Portable Pixmap, GrayMap, BitMap",
      .RegistryExtensions = "PXM;PPM;PGM;PBM",
      .Readable = true,
      .Writable = true,
      .Extensions = "pxm;ppm;pgm;pbm",
      .Routes = iorLoad | iorSave,
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        PXMReadStream(s, b, p, pr, c.ParamsOnly);
      },
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall&) {
        PXMWriteStream(s, b, p, pr);
      },
      .Content = {130, -1, IsPXMStream},
      .RGBOrMono = true,
  };
  return row;
}
