#pragma once
// Small GIF files put together block by block for the reader's tests, the
// image data compressed by our LZW encoder (itself checked against giflib and
// ImageMagick in gif_lzw_test.cpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

struct TRgbEntry {
  uint8_t r, g, b;
};

class TGifBuilder {
public:
  // Header and logical screen; table entries (r, g, b) make the global table,
  // padded with black to a power of two.
  TGifBuilder(int screenWidth, int screenHeight, const std::vector<TRgbEntry>& global = {},
              int background = 0, const char* version = "GIF89a") {
    bytes_.assign(version, version + 6);
    Put16(screenWidth);
    Put16(screenHeight);
    const int field = TableField(global);
    bytes_.push_back(uint8_t(global.empty() ? 0 : 0x80 | field << 4 | field));
    bytes_.push_back(uint8_t(background));
    bytes_.push_back(0);
    PutTable(global, field);
  }
  // A graphic control extension with the given block size (4 normally).
  TGifBuilder& Control(bool transparent, int index, int delay = 0, int disposal = 0, int blockSize = 4) {
    std::vector<uint8_t> block = {uint8_t((disposal & 7) << 2 | (transparent ? 1 : 0)), uint8_t(delay),
                                  uint8_t(delay >> 8), uint8_t(index)};
    block.resize(size_t(blockSize), 0);
    bytes_.insert(bytes_.end(), {0x21, 0xF9, uint8_t(blockSize)});
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    bytes_.push_back(0);
    return *this;
  }
  TGifBuilder& Comment(const std::vector<std::string>& subBlocks) {
    bytes_.insert(bytes_.end(), {0x21, 0xFE});
    for (const std::string& s : subBlocks) {
      bytes_.push_back(uint8_t(s.size()));
      bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    bytes_.push_back(0);
    return *this;
  }
  // An image of w x h indexes (row order) at (left, top) with an optional local table.
  TGifBuilder& Image(int left, int top, int w, int h, const std::vector<uint8_t>& indexes,
                     const std::vector<TRgbEntry>& local = {}, bool interlaced = false, int codeBits = 8) {
    bytes_.push_back(0x2C);
    Put16(left);
    Put16(top);
    Put16(w);
    Put16(h);
    const int field = TableField(local);
    bytes_.push_back(uint8_t((local.empty() ? 0 : 0x80 | field) | (interlaced ? 0x40 : 0)));
    PutTable(local, field);
    TMemoryStream data;
    GIFLZWCompress(data, h, w, codeBits, indexes.data(), interlaced);
    bytes_.insert(bytes_.end(), data.Data().begin(), data.Data().end());
    return *this;
  }
  TGifBuilder& Raw(const std::vector<uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> Done() {
    bytes_.push_back(0x3B);
    return bytes_;
  }

private:
  static int TableField(const std::vector<TRgbEntry>& t) {
    int f = 0;
    while ((size_t(2) << f) < t.size()) ++f;
    return f;
  }
  void PutTable(const std::vector<TRgbEntry>& t, int field) {
    if (t.empty()) return;
    for (size_t i = 0; i < (size_t(2) << field); ++i) {
      const TRgbEntry e = i < t.size() ? t[i] : TRgbEntry{0, 0, 0};
      bytes_.insert(bytes_.end(), {e.r, e.g, e.b});
    }
  }
  void Put16(int v) { bytes_.insert(bytes_.end(), {uint8_t(v), uint8_t(v >> 8)}); }

  std::vector<uint8_t> bytes_;
};

// One GIFReadStream call on bytes, with its outcome.
struct TGifRead {
  TLXBitmap bitmap;
  std::unique_ptr<TLXMask> mask;
  TIOParamsVals params{nullptr};
  bool aborted = false;
  int32_t count = 0;
  std::vector<int> percents;
};

inline void RecordPercent(void* context, void*, int percent) {
  static_cast<std::vector<int>*>(context)->push_back(percent);
}

inline void ReadGif(const std::vector<uint8_t>& bytes, TGifRead& r, int index = 0, bool paramsOnly = false,
                    bool native = false) {
  TMemoryStream s(bytes);
  std::atomic<bool> abort{false};
  TIOProgress progress;
  progress.abort = &abort;
  progress.callback = RecordPercent;
  progress.context = &r.percents;
  r.params.GIFImageIndex = index;
  r.params.NativePixelFormat = native;
  GIFReadStream(s, &r.bitmap, r.params, progress, paramsOnly, r.mask, r.count);
  r.aborted = abort;
}

// The colour of a pixel of any of the reader's formats, as r, g, b.
inline TRgbEntry PixelAt(TLXBitmap& b, int x, int y) {
  const TRGB c = b.GetPixelRGB(x, y);
  return {c.r, c.g, c.b};
}

inline bool operator==(const TRgbEntry& a, const TRgbEntry& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
