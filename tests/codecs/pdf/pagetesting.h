#pragma once
// Helpers of the PostScript and PDF writer tests: pictures to write, a writer
// call on a fresh record, and the renderings of Ghostscript and poppler.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"

// Tests that write documents into a scratch folder of their own (kept when
// KEEP_SCRATCH is set, for a look at the files).
class TDocumentTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = ScratchDir(std::string("doc-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (!std::getenv("KEEP_SCRATCH")) std::filesystem::remove_all(dir);
  }
  // Writes what writer(stream) produced to dir/name; the writer must succeed.
  template <class Writer>
  std::string SaveWith(Writer&& writer, const std::string& name) {
    TMemoryStream s;
    EXPECT_TRUE(writer(s));
    const std::string file = dir + "/" + name;
    WriteFileBytes(file, s.Data());
    return file;
  }
  std::string dir;
};

// A 1-bit picture with blocks, a diagonal and noise, in an odd width so that
// rows end inside a byte; the unused bits at the row ends are set.
inline void MakeBilevel(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx1g);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < (w + 7) / 8 * 8; ++x) {
      seed = seed * 1103515245u + 12345u;
      bool white = true;
      if (x >= w) white = true;
      else if (x > w / 4 && x < w / 2 && y > h / 5 && y < h / 2) white = false;
      else if (std::abs(x - y) < 2) white = false;
      else if (y > h * 2 / 3) white = ((seed >> 16) & 7) != 0;
      if (white) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      else row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    }
  }
}

// A 24-bit picture: smooth gradients with a few sharp squares.
inline void MakeColour(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* s = b.Scanline(y);
    for (int x = 0; x < w; ++x, s += 3) {
      const bool square = (x / 8 + y / 8) % 3 == 0;
      s[2] = uint8_t(x * 255 / std::max(1, w - 1));          // red
      s[1] = uint8_t(y * 255 / std::max(1, h - 1));          // green
      s[0] = square ? 200 : uint8_t((x + y) * 2);            // blue
    }
  }
}

// One writer call on the given stream: true when AbortFlag stayed clear.
template <class Writer>
bool WriteWith(Writer&& writer, TStream& stream, TLXBitmap& b, TIOParamsVals& params) {
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  writer(stream, &b, params, progress);
  return !abortFlag;
}

inline std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Ghostscript's rendering of a file at 72 dpi on a page of w x h points, as RGBA.
inline TRGBAImage GhostscriptRender(const std::string& file, const std::string& dir, int w, int h, bool gray) {
  const std::string out = dir + "/gs.pnm";
  std::remove(out.c_str());
  RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -dFIXEDMEDIA -g" + std::to_string(w) + "x" + std::to_string(h) +
          " -sDEVICE=" + (gray ? "pgmraw" : "ppmraw") + " -sOutputFile='" + out + "' '" + file + "'");
  return ParseNetpbm(ReadFileBytes(out));
}

// pdftoppm's rendering of the first page at 288 dpi, as RGBA. poppler smooths
// images it scales by less than 4, so one point becomes 4 x 4 pixels here.
inline TRGBAImage PopplerRender(const std::string& file, const std::string& dir) {
  const std::string prefix = dir + "/pp";
  std::remove((prefix + ".ppm").c_str());
  RunTool("pdftoppm -r 288 -singlefile '" + file + "' '" + prefix + "'");
  return ParseNetpbm(ReadFileBytes(prefix + ".ppm"));
}

// Each pixel as an s x s block.
inline TRGBAImage Upscale(const TRGBAImage& a, int s) {
  TRGBAImage b;
  b.Width = a.Width * s;
  b.Height = a.Height * s;
  b.Pixels.resize(size_t(b.Width) * b.Height * 4);
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x)
      for (int c = 0; c < 4; ++c) b.Pixels[(size_t(y) * b.Width + x) * 4 + c] = a.At(x / s, y / s)[c];
  return b;
}

// The largest and the mean difference of the colour channels; -1 when the sizes differ.
struct TDiff {
  int max = -1;
  double mean = 0;
};
inline TDiff Compare(const TRGBAImage& a, const TRGBAImage& b) {
  TDiff d;
  if (a.Width != b.Width || a.Height != b.Height || a.Width == 0) return d;
  d.max = 0;
  double sum = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c]));
        d.max = std::max(d.max, diff);
        sum += diff;
      }
  d.mean = sum / (double(a.Width) * a.Height * 3);
  return d;
}
