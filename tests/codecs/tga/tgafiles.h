#pragma once
// The TGA tests' file builder, codec wrapper and comparisons.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tga/tga.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"

namespace tgatest {

// A TGA file put together byte by byte.
struct TTgaFile {
  std::string id;
  uint8_t mapType = 0, imageType = 2;
  int mapFirst = 0, mapLength = 0, mapBits = 0;
  int width = 1, height = 1, depth = 24;
  uint8_t descriptor = 0;
  std::vector<uint8_t> map, data;
  std::vector<uint8_t> extension;  // with a footer pointing at it when not empty

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> v(18, 0);
    v[0] = uint8_t(id.size()); v[1] = mapType; v[2] = imageType;
    Put16(v, 3, uint32_t(mapFirst)); Put16(v, 5, uint32_t(mapLength)); v[7] = uint8_t(mapBits);
    Put16(v, 8, 3); Put16(v, 10, 4);
    Put16(v, 12, uint32_t(width)); Put16(v, 14, uint32_t(height));
    v[16] = uint8_t(depth); v[17] = descriptor;
    for (char ch : id) v.push_back(uint8_t(ch));
    v.insert(v.end(), map.begin(), map.end());
    v.insert(v.end(), data.begin(), data.end());
    if (extension.empty()) return v;
    const size_t at = v.size();
    v.insert(v.end(), extension.begin(), extension.end());
    std::vector<uint8_t> footer(26, 0);
    Put32(footer, 0, uint32_t(at));
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    v.insert(v.end(), footer.begin(), footer.end());
    return v;
  }
};

struct TCodec {
  TIOParamsVals params{nullptr};
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  std::unique_ptr<TLXMask> mask;
  TCodec() { progress.abort = &abortFlag; }

  bool Read(const std::vector<uint8_t>& file, TLXBitmap& b, bool paramsOnly = false) {
    abortFlag = false;
    mask.reset();
    TMemoryStream s(file);
    TGAReadStream(s, &b, params, false, mask, paramsOnly, progress);
    return !abortFlag;
  }
  std::vector<uint8_t> Write(TLXBitmap& b, TLXMask* alpha = nullptr) {
    abortFlag = false;
    TMemoryStream s;
    TGAWriteStream(s, &b, params, alpha, progress);
    return s.Data();
  }
};

inline TRGB Px(TLXBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }

inline TRGB Photo(int x, int y) { return TRGB{uint8_t(x * 13 + y), uint8_t(y * 29), uint8_t((x ^ y) * 7)}; }

// How a comparison with a peer's picture goes.
enum : int {
  kRGBOnly = 1,  // the peer's alpha is not this reader's (32-bit files of alpha depth 0)
  // 5-bit samples become v x 8 here (0x7FFF is 248, 248, 248); peers repeat
  // the top bits below (255): only the five bits are compared.
  kFiveBits = 2,
};

inline int Differences(TLXBitmap& b, const TRGBAImage& ref, const TLXMask* mask, int how) {
  return CountDifferences(b, ref, mask, (how & kRGBOnly) != 0, how & kFiveBits ? 0xF8 : 0xFF);
}

// kFiveBits for files whose pixels or colour map hold 5-bit samples.
inline int HowOf(const std::vector<uint8_t>& file) {
  if (file.size() < 18) return 0;
  const bool grey = file[2] == 3 || file[2] == 11;
  return (file[16] == 16 && !grey) || (file[1] == 1 && (file[7] == 15 || file[7] == 16)) ? kFiveBits : 0;
}

inline std::vector<uint8_t> Extension() { return std::vector<uint8_t>(kTGAExtensionSize, 0); }

}  // namespace tgatest
