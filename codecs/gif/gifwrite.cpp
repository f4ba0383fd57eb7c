// The GIF writer: one image with a global table, a graphic control extension
// and the comments, its pixels reduced to indexes (two colours kept as they are,
// 1-bit pictures as their bits, palettes kept, anything else through the
// quantizer) and compressed through the encoder hook.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/common/bytewriter.h"
#include "codecs/gif/gif.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "proc/quantizer.h"

namespace {

constexpr int kMaxSide = 65535;

std::unique_ptr<TLXBitmap> CopyAs(TLXBitmap* src, TLXPixelFormat format) {
  auto copy = std::make_unique<TLXBitmap>();
  copy->Assign(src);
  copy->SetPixelFormat(format);
  return copy;
}

// The first of the nearest table entries (sum of absolute differences).
int Nearest(const TRGB* table, int count, TRGB c) {
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const int d = std::abs(table[i].r - c.r) + std::abs(table[i].g - c.g) + std::abs(table[i].b - c.b);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// The two colours of an lx24RGB bitmap that has exactly two, the darker first.
bool TwoColours(TLXBitmap* src, TRGB& dark, TRGB& light) {
  int found = 0;
  TRGB c0{}, c1{};
  for (int y = 0; y < src->Height() && found <= 2; ++y) {
    const uint8_t* s = src->Scanline(y);
    for (int x = 0; x < src->Width(); ++x, s += 3) {
      const TRGB c{s[0], s[1], s[2]};
      if (found == 0) { c0 = c; found = 1; }
      else if (c == c0) continue;
      else if (found == 1) { c1 = c; found = 2; }
      else if (!(c == c1)) { found = 3; break; }
    }
  }
  if (found != 2) return false;
  const auto lum = [](TRGB c) { return 21 * c.r + 71 * c.g + 8 * c.b; };
  const bool swap = lum(c1) < lum(c0);
  dark = swap ? c1 : c0;
  light = swap ? c0 : c1;
  return true;
}

// The picture as indexes with its table.
struct TIndexed {
  int Depth = 1;
  int Colours = 2;  // entries the pixels use; the transparent one is Colours
  bool Alpha = false;
  std::vector<TRGB> Table;  // 2^Depth entries
  std::vector<uint8_t> Indexes;
  std::unique_ptr<TLXQuantizer> Quantizer;  // set for depths above 1
  std::unique_ptr<TLXBitmap> Working;       // a converted copy, when one was needed
  TLXBitmap* Source = nullptr;
  // The index of a colour given in the record (background, transparent colour);
  // -1 when the table has no such colour.
  int IndexOf(TRGB c, bool nearestWhenMissing) const;
};

int TIndexed::IndexOf(TRGB c, bool nearestWhenMissing) const {
  if (Quantizer && Source->PixelFormat() == lx24RGB) {
    const int i = Quantizer->ColorToIndex(c);
    if (i >= 0 && i < Colours) return i;
    if (!nearestWhenMissing) return -1;
  }
  const int i = Nearest(Table.data(), Colours, c);
  if (!nearestWhenMissing && !(Table[size_t(i)] == c)) return -1;
  return i;
}

// 1 bit: the bits of an lx1g picture, or the two colours of a picture that has exactly two.
void IndexMono(TLXBitmap* bitmap, TIndexed& out) {
  TRGB dark{}, light{};
  out.Source = bitmap;
  if (bitmap->PixelFormat() == lx24RGB && TwoColours(bitmap, dark, light)) {
    out.Table = {dark, light};
    for (int y = 0; y < bitmap->Height(); ++y) {
      const uint8_t* s = bitmap->Scanline(y);
      uint8_t* d = out.Indexes.data() + size_t(y) * size_t(bitmap->Width());
      for (int x = 0; x < bitmap->Width(); ++x, s += 3) d[x] = TRGB{s[0], s[1], s[2]} == dark ? 0 : 1;
    }
    return;
  }
  if (bitmap->PixelFormat() != lx1g) {
    out.Working = CopyAs(bitmap, lx1g);
    out.Source = out.Working.get();
  }
  out.Table = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  for (int y = 0; y < out.Source->Height(); ++y) {
    const uint8_t* s = out.Source->Scanline(y);
    uint8_t* d = out.Indexes.data() + size_t(y) * size_t(out.Source->Width());
    for (int x = 0; x < out.Source->Width(); ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// 2 to 8 bits through the quantizer; a palette picture keeps its indexes where
// they fit the table.
// The largest index an lx8p picture uses.
int LargestIndex(TLXBitmap* bitmap) {
  int largest = 0;
  for (int y = 0; y < bitmap->Height(); ++y) {
    const uint8_t* s = bitmap->Scanline(y);
    largest = std::max<int>(largest, *std::max_element(s, s + bitmap->Width()));
  }
  return largest;
}

void IndexColour(TLXBitmap* bitmap, TIndexed& out) {
  out.Source = bitmap;
  // A palette picture whose indexes fit the table keeps them; one that uses
  // more colours than the depth holds is reduced like any colour picture.
  const bool keepIndexes = bitmap->PixelFormat() == lx8p && LargestIndex(bitmap) < out.Colours;
  if (bitmap->PixelFormat() != lx24RGB && !keepIndexes) {
    out.Working = CopyAs(bitmap, lx24RGB);
    out.Source = out.Working.get();
  }
  TLXBitmap* src = out.Source;
  out.Table.assign(256, TRGB{});
  out.Quantizer = std::make_unique<TLXQuantizer>(src, out.Table.data(), 255, out.Colours, -1, 0);
  const int width = src->Width();
  if (src->PixelFormat() == lx8p) {
    for (int y = 0; y < src->Height(); ++y) std::memcpy(out.Indexes.data() + size_t(y) * size_t(width), src->Scanline(y), size_t(width));
    return;
  }
  // Neighbouring pixels repeat colours: a small cache spares most searches.
  constexpr size_t kCache = 4096;
  std::vector<int32_t> keys(kCache, -1);
  std::vector<uint8_t> values(kCache, 0);
  for (int y = 0; y < src->Height(); ++y) {
    const uint8_t* s = src->Scanline(y);
    uint8_t* d = out.Indexes.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x, s += 3) {
      const int32_t key = s[0] | s[1] << 8 | s[2] << 16;
      const size_t slot = (uint32_t(key) * 2654435761u) >> 20;
      if (keys[slot] != key) {
        const TRGB c{s[0], s[1], s[2]};
        const int i = out.Quantizer->ColorToIndex(c);
        keys[slot] = key;
        values[slot] = uint8_t(i >= 0 && i < out.Colours ? i : Nearest(out.Table.data(), out.Colours, c));
      }
      d[x] = values[slot];
    }
  }
}

// Indexes and table of the picture at the record's depth; alpha below 255 takes
// the extra transparent entry.
TIndexed IndexPicture(TLXBitmap* bitmap, int depth) {
  TIndexed out;
  out.Alpha = bitmap->HasAlphaChannel();
  // One bit leaves no entry for transparency beside black and white: two bits.
  out.Depth = out.Alpha ? std::max(depth, 2) : depth;
  out.Colours = (1 << out.Depth) - (out.Alpha ? 1 : 0);
  out.Indexes.assign(size_t(bitmap->Width()) * size_t(bitmap->Height()), 0);
  if (out.Depth == 1) {
    IndexMono(bitmap, out);
  } else {
    IndexColour(bitmap, out);
  }
  out.Table.resize(size_t(1) << out.Depth);
  if (out.Alpha) {
    TLXBitmap* alpha = bitmap->AlphaChannel();
    const int width = bitmap->Width();
    for (int y = 0; y < bitmap->Height(); ++y) {
      const uint8_t* a = alpha->Scanline(y);
      uint8_t* d = out.Indexes.data() + size_t(y) * size_t(width);
      for (int x = 0; x < width; ++x)
        if (a[x] < 255) d[x] = uint8_t(out.Colours);
    }
  }
  return out;
}

// Passes everything to the stream and remembers a write it took short: the
// encoder hook writes to the stream itself.
class TWriteCheck : public TStream {
public:
  explicit TWriteCheck(TStream& stream) : stream_(stream) {}
  int64_t Read(void* buffer, int64_t count) override { return stream_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = stream_.Write(buffer, count);
    if (n < count) failed_ = true;
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return stream_.Seek(offset, origin); }
  int64_t Size() override { return stream_.Size(); }
  void SetSize(int64_t size) override { stream_.SetSize(size); }
  bool Failed() const { return failed_; }

private:
  TStream& stream_;
  bool failed_ = false;
};

// Each comment its own extension, in sub-blocks of up to 255 bytes. Empty ones
// are left out: an empty sub-block would end the extension.
void PutComments(TByteWriter& w, const std::vector<std::string>& comments) {
  for (const std::string& text : comments) {
    if (text.empty()) continue;
    w.Put8(0x21);
    w.Put8(0xFE);
    for (size_t at = 0; at < text.size(); at += 255) {
      const size_t n = std::min<size_t>(255, text.size() - at);
      w.Put8(uint8_t(n));
      w.Put(text.data() + at, int64_t(n));
    }
    w.Put8(0);
  }
}

}  // namespace

void GIFWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress) {
  progress.step = 1;
  progress.Report(0);
  if (progress.Aborted()) return;
  const int width = bitmap ? bitmap->Width() : 0, height = bitmap ? bitmap->Height() : 0;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || bitmap->PixelFormat() == lxNone) {
    progress.Abort();
    return;
  }
  const int depth = std::clamp(params.BitsPerSample, 1, 8);
  TIndexed picture = IndexPicture(bitmap, depth);
  const int d = picture.Depth;
  if (picture.Alpha) params.GIFTransparent = true;
  int transparentIndex = 0;
  if (picture.Alpha) {
    transparentIndex = picture.Colours;
  } else if (params.GIFTransparent) {
    // A colour the table does not hold marks no pixel: no transparency then.
    transparentIndex = picture.IndexOf(params.GIFTransparentColor, false);
    if (transparentIndex < 0) params.GIFTransparent = false;
    transparentIndex = std::max(transparentIndex, 0);
  }
  const int background = picture.IndexOf(params.GIFBackground, true);
  progress.Report(30);
  if (progress.Aborted()) return;

  // The image sits inside its own screen: the screen grows to hold it at
  // its position, or the image moves to the corner when that cannot be.
  int left = std::max(params.GIFLeft, 0), top = std::max(params.GIFTop, 0);
  if (left + width > kMaxSide || top + height > kMaxSide) left = top = 0;

  TByteWriter w(stream, progress);
  std::string version = params.GIFVersion.substr(0, 6);
  if (version.size() < 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
  w.Put(version.data(), 6);
  w.Put16LE(uint32_t(left + width));
  w.Put16LE(uint32_t(top + height));
  w.Put8(uint8_t(0x80 | (d - 1) << 4 | (d - 1)));
  w.Put8(uint8_t(background));
  w.Put8(0);
  for (const TRGB& c : picture.Table) {
    const uint8_t rgb[3] = {c.r, c.g, c.b};
    w.Put(rgb, 3);
  }
  // The comments go before the image: Pillow and ImageMagick give a file's
  // comments with the image they precede, and drop those after the last one.
  PutComments(w, params.GIFComments);
  const uint8_t control[] = {0x21, 0xF9, 0x04, uint8_t((params.GIFTransparent ? 1 : 0) | 0x08),
                             uint8_t(params.GIFDelay), uint8_t(params.GIFDelay >> 8), uint8_t(transparentIndex), 0};
  w.Put(control, sizeof control);
  w.Put8(0x2C);
  w.Put16LE(uint32_t(left));
  w.Put16LE(uint32_t(top));
  w.Put16LE(uint32_t(width));
  w.Put16LE(uint32_t(height));
  w.Put8(params.GIFInterlaced ? 0x40 : 0);
  if (!w.Flush()) return;
  progress.Report(70);
  if (progress.Aborted()) return;

  const TGIFCompressor encode = params.GIFCompressor ? params.GIFCompressor : DefaultGIFCompressor;
  if (!encode) {
    progress.Abort();
    return;
  }
  TWriteCheck checked(stream);
  encode(checked, height, width, d, picture.Indexes.data(), params.GIFInterlaced);
  if (checked.Failed()) {
    progress.Abort();
    return;
  }
  TByteWriter tail(stream, progress);
  tail.Put8(0x3B);
  if (tail.Flush()) progress.Report(100);
}

void GIFWriteFile(const std::string& fileName, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress) {
  TFileStream file(fileName, TFileMode::fmCreate);
  GIFWriteStream(file, bitmap, params, progress);
}
