#pragma once
// Helpers of the TIFF writer tests: test pictures, our write of them, and the
// peers' readings of what we wrote.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/tiff/tiffwrite.h"
#include "tests/codecs/tiff/tiffread_support.h"

enum TPicture { tpPhoto, tpSmooth, tpGreyRamp, tpFewColours, tpPage };

// Test pictures of an odd size: a busy colour picture, a smooth one (for
// JPEG), a grey ramp, five colours, and a bilevel page (lx1g).
inline void MakePicture(TLXBitmap& b, TPicture kind, int w = 67, int h = 45) {
  if (kind == tpPage) {
    b.Allocate(w, h, lx1g);
    for (int y = 0; y < h; ++y) {
      uint8_t* r = b.Scanline(y);
      for (int x = 0; x < w; ++x)
        if (!((x / 5 + y / 3) % 3 == 0 || (x > 20 && x < 30 && y > 10))) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return;
  }
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x, r += 3) {
      TRGB c{};
      switch (kind) {
        case tpPhoto: c = TRGB{uint8_t(x * y), uint8_t(y * 5 + x), uint8_t(x * 7 + y)}; break;
        case tpSmooth: c = TRGB{uint8_t(x * 2), uint8_t(100 + y), uint8_t(200 - x)}; break;
        case tpGreyRamp: { const auto v = uint8_t((x * 3 + y * 2) & 255); c = TRGB{v, v, v}; break; }
        default: {
          static const TRGB kFive[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 40, 40}, {200, 220, 240}};
          c = kFive[(x / 7 + y / 5) % 5];
        }
      }
      r[0] = c.b, r[1] = c.g, r[2] = c.r;
    }
  }
}

struct TWriteResult {
  bool Ok = false;
  int32_t Images = 0;
  std::vector<uint8_t> Bytes;
};

// Our write of b with the record set by `setup`; with insert the stream starts as `existing`.
template <class Setup>
TWriteResult WriteTiff(TLXBitmap& b, Setup setup, bool insert = false, std::vector<uint8_t> existing = {}) {
  TMemoryStream s(std::move(existing));
  TIOParamsVals p(nullptr);
  setup(p);
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  TWriteResult r;
  r.Images = TIFFWriteStream(s, insert, &b, p, progress);
  r.Ok = !abortFlag;
  r.Bytes = s.Data();
  return r;
}

// A Python that has Pillow (Debian's python3-pil sits beside the system
// Python, which a user's PATH may put behind another one); "" when none has it.
inline std::string PillowPython() {
  static const std::string found = [] {
    for (const char* py : {"python3", "/usr/bin/python3"})
      if (RunTool(std::string(py) + " -c 'import PIL'") == 0) return std::string(py);
    return std::string();
  }();
  return found;
}

// Pillow's reading of a file as RGBA (empty when Pillow refuses it or is missing).
inline TRGBAImage PillowRead(const std::string& file, const std::string& dir) {
  const std::string out = dir + "/pillow.ppm";
  std::remove(out.c_str());
  RunTool(PillowPython() + " -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" '" +
          file + "' '" + out + "'");
  return ParseNetpbm(ReadFileBytes(out));
}

// The lines of a tool's output that warn or complain.
inline std::string Complaints(const std::string& command) {
  std::string text;
  const int rc = RunTool(command, &text);
  std::string bad = rc == 0 ? "" : "exit " + std::to_string(rc) + "\n";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find("arning") != std::string::npos || line.find("rror") != std::string::npos ||
        line.find("nknown") != std::string::npos)
      bad += line + "\n";
  return bad;
}
