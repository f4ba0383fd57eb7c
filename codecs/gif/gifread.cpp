// The GIF reader: the header and the colour tables, a walk over every block of
// the file (images counted, comments collected, the wanted image's control
// extension kept), the wanted image's LZW data through the decoder hook, and the
// indexes turned into a bitmap and a transparency mask.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/common/bytereader.h"
#include "codecs/common/imageguard.h"
#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "codecs/gif/gifimage.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// Pixels one byte of LZW data can give: a 12-bit code names a string of up to
// 4095 pixels once the table is full and frozen, so 4096 is a safe ceiling.
constexpr int64_t kLZWPixelsPerByte = 4096;

constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr uint8_t kControlLabel = 0xF9, kCommentLabel = 0xFE;

// Reads a table of 2^(sizeField + 1) entries, converted to blue, green, red.
void ReadTable(TByteReader& r, int sizeField, TGIFTable& t) {
  t.Present = true;
  t.Bits = (sizeField & 7) + 1;
  uint8_t raw[768];
  const int n = 1 << t.Bits;
  r.Read(raw, n * 3);
  for (int i = 0; i < 256; ++i) {
    t.Colours[size_t(i)] = i < n ? TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]} : TRGB{};
  }
}

// Without any table the indexes are taken as grey levels, as mainstream decoders do.
TGIFTable GreyTable() {
  TGIFTable t;
  t.Bits = 8;
  for (int i = 0; i < 256; ++i) t.Colours[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  return t;
}

void SkipSubBlocks(TByteReader& r) {
  for (;;) {
    const uint8_t n = r.U8();
    if (n == 0 || r.Truncated()) return;
    r.Skip(n);
  }
}

// A comment extension's sub-blocks make one comment.
std::string ReadComment(TByteReader& r) {
  std::string text;
  for (;;) {
    const uint8_t n = r.U8();
    if (n == 0 || r.Truncated()) return text;
    const size_t at = text.size();
    text.resize(at + n);
    if (r.Read(text.data() + at, n) < n) {
      text.resize(at);
      return text;
    }
  }
}

// A graphic control extension, read by its own block size: a block shorter
// than 4 bytes gives what it holds.
struct TControl {
  bool Transparent = false;
  int Index = 0;
  int Delay = 0;
  int Disposal = 0;
};

TControl ReadControl(TByteReader& r) {
  TControl c;
  const uint8_t size = r.U8();
  if (size == 0) return c;  // the terminator itself
  uint8_t block[255] = {};
  r.Read(block, size);
  if (size >= 1) {
    c.Transparent = block[0] & 1;
    c.Disposal = (block[0] >> 2) & 7;
  }
  if (size >= 3) c.Delay = block[1] | block[2] << 8;
  if (size >= 4) c.Index = block[3];
  else c.Transparent = false;  // no index to name
  SkipSubBlocks(r);
  return c;
}

struct TDescriptor {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  bool LocalTable = false;
  int TableSize = 0;
};

TDescriptor ReadDescriptor(TByteReader& r) {
  TDescriptor d;
  d.Left = r.U16LE();
  d.Top = r.U16LE();
  d.Width = r.U16LE();
  d.Height = r.U16LE();
  const uint8_t packed = r.U8();
  d.Interlaced = packed & 0x40;
  d.LocalTable = packed & 0x80;
  d.TableSize = packed & 7;
  return d;
}

// The bytes of the image data's sub-blocks at the reader's position (left
// there): what the claimed size is weighed against, not the rest of the file.
int64_t ImageDataBytes(TByteReader& r) {
  const int64_t at = r.Position();
  r.U8();  // the minimum code size
  int64_t bytes = 0;
  for (;;) {
    const uint8_t n = r.U8();
    if (n == 0 || r.Truncated()) break;
    bytes += r.Skip(n) ? n : 0;
  }
  r.Seek(at);
  return bytes;
}

// Decodes the wanted image's data into indexes; false (stream where it was)
// when the claim cannot hold or the decoder refuses the data.
bool DecodeIndexes(TByteReader& r, TStream& stream, const TDescriptor& d, const TIOParamsVals& params,
                   bool mask, int bitmapBits, std::unique_ptr<uint8_t[]>& indexes) {
  const TGIFDecompressor decode = params.GIFDecompressor ? params.GIFDecompressor : DefaultGIFDecompressor;
  if (!decode || d.Width <= 0 || d.Height <= 0) return false;
  const int64_t pixels = int64_t(d.Width) * d.Height;
  const TImageClaim claim{.Width = d.Width, .Height = d.Height, .BitmapBits = bitmapBits, .Mask = mask,
                          .ExtraBytes = pixels * (d.Interlaced ? 2 : 1), .Units = pixels,
                          .CodedBytes = ImageDataBytes(r), .UnitsPerByte = kLZWPixelsPerByte};
  if (!ImageClaimFits(claim)) return false;
  // The built-in decoder writes every pixel (index 0 past the end of the
  // data); another hook might not, and then its gaps read 0, not old memory.
  indexes.reset(new uint8_t[size_t(pixels)]);
  if (decode != GIFLZWDecompress) std::memset(indexes.get(), 0, size_t(pixels));
  r.Release();
  const int64_t before = stream.Position();
  decode(stream, d.Height, d.Width, d.Interlaced, indexes.get());
  return stream.Position() != before;
}

// The record's fields of the wanted image.
void StoreImageFields(TIOParamsVals& params, const TDescriptor& d, const TControl& c, const TGIFTable& t) {
  params.GIFLeft = d.Left;
  params.GIFTop = d.Top;
  params.Width = d.Width;
  params.Height = d.Height;
  params.GIFDelay = c.Delay;
  params.GIFTransparent = c.Transparent;
  params.GIFTransparentColor = t.Colours[size_t(c.Index)];  // black past a short table
  params.GIFInterlaced = d.Interlaced;
  params.GIFDisposal = uint8_t(c.Disposal);
  const int count = 1 << t.Bits;
  params.BitsPerSample = t.Bits;
  params.SetColorMapCount(count);
  std::copy_n(t.Colours.begin(), count, params.ColorMap.begin());
}

// What the walk of the blocks is after.
struct TWalk {
  int32_t Wanted = 0;
  bool ParamsOnly = false;
  int32_t Count = 0;
  bool Found = false;
  bool Failed = false;
};

// One image descriptor: the wanted image is decoded, any other skipped.
void VisitImage(TByteReader& r, TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params,
                TIOProgress& progress, std::unique_ptr<TLXMask>& mask, const TGIFTable& global,
                const TControl& control, TWalk& walk) {
  const TDescriptor d = ReadDescriptor(r);
  TGIFTable local;
  if (d.LocalTable) ReadTable(r, d.TableSize, local);
  if (walk.Count != walk.Wanted || walk.Found) {
    r.U8();  // the minimum code size
    SkipSubBlocks(r);
    return;
  }
  walk.Found = true;
  progress.Report(30);
  if (progress.Aborted()) return;
  const TGIFTable& table = d.LocalTable ? local : global.Present ? global : GreyTable();
  const bool transparent = control.Transparent;
  if (walk.ParamsOnly) {
    StoreImageFields(params, d, control, table);
    r.U8();
    SkipSubBlocks(r);
    return;
  }
  const TLXPixelFormat format = GIFImageFormat(table, params.NativePixelFormat);
  std::unique_ptr<uint8_t[]> indexes;
  if (!DecodeIndexes(r, stream, d, params, transparent, BitCountOf(format), indexes)) {
    walk.Failed = true;
    return;
  }
  progress.Report(70);
  if (progress.Aborted()) return;
  StoreImageFields(params, d, control, table);
  GIFFillBitmap(bitmap, indexes.get(), d.Width, d.Height, table, format);
  if (transparent) {
    if (!mask) mask = std::make_unique<TLXMask>();
    GIFFillMask(*mask, indexes.get(), d.Width, d.Height, control.Index);
  }
}

// Walks the blocks after the screen descriptor to the trailer or the end of
// the data (taken as the trailer).
void WalkBlocks(TByteReader& r, TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                std::unique_ptr<TLXMask>& mask, const TGIFTable& global, TWalk& walk) {
  TControl control;
  while (!walk.Failed && !progress.Aborted()) {
    const uint8_t block = r.U8();
    if (r.Truncated() || block == kTrailer) return;
    if (block == kExtension) {
      const uint8_t label = r.U8();
      if (label == kControlLabel && walk.Count == walk.Wanted) {
        control = ReadControl(r);
      } else if (label == kCommentLabel) {
        std::string text = ReadComment(r);
        if (!text.empty()) params.GIFComments.push_back(std::move(text));
      } else {
        SkipSubBlocks(r);
      }
    } else if (block == kImage) {
      VisitImage(r, stream, bitmap, params, progress, mask, global, control, walk);
      if (r.Truncated() && walk.Count != walk.Wanted) return;  // a descriptor cut short is no image
      ++walk.Count;
    } else {
      return;  // not a block of this format: what follows is not ours
    }
  }
}

}  // namespace

void GIFReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly, std::unique_ptr<TLXMask>& mask, int32_t& imageCount) {
  imageCount = 0;
  progress.step = 1;
  progress.Report(0);
  if (progress.Aborted()) return;
  if (!bitmap && !paramsOnly) {
    progress.Abort();
    return;
  }
  TByteReader r(stream);
  uint8_t header[13];
  r.Read(header, 13);
  if (r.Truncated() || std::memcmp(header, "GIF", 3) != 0) {
    progress.Abort();
    return;
  }
  params.GIFVersion.assign(reinterpret_cast<const char*>(header), 6);
  params.GIFScreenWidth = header[6] | header[7] << 8;
  params.GIFScreenHeight = header[8] | header[9] << 8;
  params.GIFAspect = header[12];
  params.SetDpiX(300);
  params.SetDpiY(300);
  params.SamplesPerPixel = 1;
  TGIFTable global;
  if (header[10] & 0x80) ReadTable(r, header[10] & 7, global);
  // Black when the index lies past the table or there is none: never an
  // earlier file's colour.
  params.GIFBackground = global.Colours[header[11]];
  if (r.Remaining() == 0) {
    progress.Abort();
    return;
  }

  TWalk walk;
  walk.Wanted = params.GIFImageIndex;
  walk.ParamsOnly = paramsOnly;
  WalkBlocks(r, stream, bitmap, params, progress, mask, global, walk);
  params.GIFImageCount = walk.Count;
  imageCount = walk.Count;
  // An image that could not be decoded, or none with the wanted index, is a failure.
  if (walk.Failed || !walk.Found) progress.Abort();
  if (!progress.Aborted()) progress.Report(100);
}

int32_t GIFCountImages(TStream& stream) {
  const int64_t start = stream.Position();
  TIOParamsVals params(nullptr);
  params.GIFImageIndex = INT32_MAX;
  std::atomic<bool> abort{false};
  TIOProgress progress;
  progress.abort = &abort;
  std::unique_ptr<TLXMask> mask;
  int32_t count = 0;
  GIFReadStream(stream, nullptr, params, progress, true, mask, count);
  stream.SetPosition(start);
  return count;
}

int32_t GIFCountImages(const std::string& fileName) {
  try {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    return GIFCountImages(file);
  } catch (const std::exception&) {
    return 0;
  }
}
