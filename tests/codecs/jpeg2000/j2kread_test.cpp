// The JPEG 2000 reader judged by opj_decompress over the corpus and over files
// opj_compress makes here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/codecs/jpeg2000/j2kpeers.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

// A picture with edges and gradients in every channel.
void Photo(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x, r += 3) {
      r[0] = uint8_t(x * 255 / std::max(1, w - 1));
      r[1] = uint8_t(((x / 7 + y / 5) & 1) ? 210 : 30);
      r[2] = uint8_t((y * 255 / std::max(1, h - 1)) ^ (x & 0x1F));
    }
  }
}

void WritePPM(TLXBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelRGB(x, y);
      f.put(char(c.r)).put(char(c.g)).put(char(c.b));
    }
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const char* sub : {"jpeg2000/oxideav", "jpeg2000/pillow"})
    for (const auto& e : fs::directory_iterator(CorpusPath(sub))) {
      const std::string ext = e.path().extension().string();
      if (ext == ".j2k" || ext == ".jp2") files.push_back(e.path().string());
    }
  std::sort(files.begin(), files.end());
  return files;
}

// Every corpus file OpenJPEG decodes gives opj_decompress's pixels (YCbCr ones
// within the rounding of its own colour conversion); every file it refuses
// fails with AbortFlag and leaves the bitmap as it was.
TEST(J2KRead, CorpusMatchesOpjDecompress) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("opj_decompress");
  const std::string dir = ScratchDir("j2kcorpus");
  int compared = 0, refused = 0;
  for (const std::string& file : CorpusFiles()) {
    SCOPED_TRACE(file);
    TJ2KReference ref;
    const bool opj = OpjDecompress(file, dir, ref);
    TLXBitmap b;
    b.Allocate(3, 2, lx8g);
    TJ2KParams p;
    const bool ok = J2KDecodeBytes(ReadFileBytes(file), b, p);
    if (!opj) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(b.Width(), 3);
      EXPECT_EQ(b.PixelFormat(), lx8g);
      ++refused;
      continue;
    }
    if (!ok) {
      // Only precisions beyond 16 bits are ours to refuse.
      bool deep = false;
      for (const auto& plane : ref.Planes) deep |= plane.Max > 65535 || plane.Max == 0;
      EXPECT_TRUE(deep || file.find("crash-") != std::string::npos) << "refused a file OpenJPEG reads";
      continue;
    }
    int worst = 0;
    EXPECT_EQ(J2KCompare(b, p, ref, p.J2KColorSpace == 2 ? 2 : 0, &worst), 0) << "worst " << worst;
    ++compared;
  }
  RecordProperty("compared", compared);
  RecordProperty("refused", refused);
  EXPECT_GE(compared, 50);
  EXPECT_GE(refused, 5);
}

// Files opj_compress makes with each coding option decode to its partner's pixels.
TEST(J2KRead, OpjCompressFilesMatchOpjDecompress) {
  REQUIRE_TOOL("opj_compress");
  REQUIRE_TOOL("opj_decompress");
  const std::string dir = ScratchDir("j2kopj");
  TLXBitmap src;
  Photo(src, 61, 47);
  WritePPM(src, dir + "/src.ppm");
  {  // a 12-bit grey picture
    std::ofstream f(dir + "/grey12.pgm", std::ios::binary);
    f << "P5\n61 47\n4095\n";
    for (int i = 0; i < 61 * 47; ++i) f.put(char((i * 37 % 4096) >> 8)).put(char(i * 37 % 4096 & 0xFF));
  }
  {  // 4:2:0 YUV: Y 64x48, U and V 32x24
    std::ofstream f(dir + "/yuv.raw", std::ios::binary);
    for (int i = 0; i < 64 * 48; ++i) f.put(char(i % 64 * 3 + i / 64));
    for (int i = 0; i < 32 * 24; ++i) f.put(char(128 + (i % 32) - 16));
    for (int i = 0; i < 32 * 24; ++i) f.put(char(128 - (i / 32) + 12));
  }
  struct Case { const char* input; const char* options; const char* ext; int tolerance; };
  const Case cases[] = {
      {"src.ppm", "-r 1", "j2k", 0},
      {"src.ppm", "-r 1", "jp2", 0},
      {"src.ppm", "-r 20", "jp2", 0},
      {"src.ppm", "-r 40,10 -p RLCP", "j2k", 0},
      {"src.ppm", "-I -r 10", "j2k", 0},
      {"src.ppm", "-t 16,16 -n 3", "jp2", 0},
      {"src.ppm", "-d 5,3 -p CPRL -c [32,32],[16,16]", "j2k", 0},
      {"grey12.pgm", "-r 1", "j2k", 0},
      {"grey12.pgm", "-I -r 5", "jp2", 0},
      {"yuv.raw", "-F 64,48,3,8,u@1x1:2x2:2x2", "j2k", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options + " ." + c.ext);
    const std::string out = dir + "/made." + c.ext;
    std::remove(out.c_str());
    const std::string command = std::string("opj_compress ") + c.options + " -i " + dir + "/" + c.input + " -o " + out;
    ASSERT_EQ(RunTool(command + " >/dev/null"), 0);
    TJ2KReference ref;
    ASSERT_TRUE(OpjDecompress(out, dir, ref));
    TLXBitmap b;
    TJ2KParams p;
    ASSERT_TRUE(J2KDecodeBytes(ReadFileBytes(out), b, p));
    int worst = 0;
    EXPECT_EQ(J2KCompare(b, p, ref, c.tolerance, &worst), 0) << "worst " << worst;
    if (std::string(c.input) == "grey12.pgm") {
      EXPECT_EQ(p.BitsPerSample, 12);
      EXPECT_EQ(p.J2KColorSpace, 0);
    }
    if (std::string(c.input) == "yuv.raw") {
      EXPECT_EQ(p.J2KColorSpace, 2);
    }
  }
}

// A small result asked for decodes the smallest level that still gives it: the
// pixels of opj_decompress -r at that level; the full-size load stays whole.
TEST(J2KRead, ReducedLevelForSmallResults) {
  REQUIRE_TOOL("opj_compress");
  REQUIRE_TOOL("opj_decompress");
  const std::string dir = ScratchDir("j2kreduce");
  TLXBitmap src;
  Photo(src, 203, 131);
  WritePPM(src, dir + "/src.ppm");
  const std::string file = dir + "/big.jp2";
  ASSERT_EQ(RunTool("opj_compress -r 1 -i " + dir + "/src.ppm -o " + file + " >/dev/null"), 0);
  struct Case { int wantW, wantH, scale, levels, w, h; };
  const Case cases[] = {
      {48, 32, 0, 2, 51, 33},    // 51 x 33 still covers 48 x 32; 26 x 17 would not
      {26, 17, 0, 3, 26, 17},    // exactly the size of level 3
      {27, 17, 0, 2, 51, 33},
      {1, 1, 0, 5, 7, 5},        // never below the coarsest level there is
      {48, 32, 1, 0, 203, 131},  // J2KScale 1: the whole picture
      {300, 300, 0, 0, 203, 131},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wantW) + "x" + std::to_string(c.wantH));
    TLXBitmap b;
    TJ2KParams p;
    p.Width = c.wantW, p.Height = c.wantH, p.J2KScale = uint8_t(c.scale);
    ASSERT_TRUE(J2KDecodeBytes(ReadFileBytes(file), b, p));
    EXPECT_EQ(b.Width(), c.w);
    EXPECT_EQ(b.Height(), c.h);
    EXPECT_EQ(p.Width, c.w);
    EXPECT_EQ(p.J2KOriginalWidth, 203);
    EXPECT_EQ(p.J2KOriginalHeight, 131);
    TJ2KReference ref;
    ASSERT_TRUE(OpjDecompress(file, dir, ref, "-r " + std::to_string(c.levels)));
    EXPECT_EQ(J2KCompare(b, p, ref, 0), 0);
  }
}

// Parameter reads give the full size and the model without filling the bitmap.
TEST(J2KRead, ParamsOnlyAndDetection) {
  REQUIRE_CORPUS();
  const std::vector<uint8_t> pal = ReadFileBytes(CorpusPath("jpeg2000/oxideav/pal-32x24.jp2"));
  TLXBitmap b;
  TJ2KParams p;
  ASSERT_TRUE(J2KDecodeBytes(pal, b, p, true));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(p.Width, 32);
  EXPECT_EQ(p.Height, 24);
  EXPECT_EQ(p.SamplesPerPixel, 3);  // the palette makes it RGB
  EXPECT_EQ(p.J2KColorSpace, 1);
  EXPECT_EQ(p.DpiX(), 300);

  TMemoryStream jp2(pal);
  jp2.SetPosition(0);
  EXPECT_TRUE(IsJP2Stream(jp2));
  EXPECT_FALSE(IsJ2KStream(jp2));
  EXPECT_EQ(jp2.Position(), 0);
  TMemoryStream j2k(ReadFileBytes(CorpusPath("jpeg2000/oxideav/gray-17x13-53.j2k")));
  EXPECT_TRUE(IsJ2KStream(j2k));
  EXPECT_FALSE(IsJP2Stream(j2k));
  EXPECT_EQ(j2k.Position(), 0);
  TMemoryStream shortStream(std::vector<uint8_t>{0xFF, 0x4F, 0xFF});
  EXPECT_FALSE(IsJ2KStream(shortStream));
}

// Neither signature, or a damaged file: AbortFlag, and the bitmap untouched.
TEST(J2KRead, RefusedInputsLeaveTheBitmap) {
  REQUIRE_CORPUS();
  const std::vector<uint8_t> good = ReadFileBytes(CorpusPath("jpeg2000/oxideav/rgb-48x32.jp2"));
  std::vector<uint8_t> noSignature = good;
  noSignature[4] = 'X';
  std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 60);
  const std::vector<uint8_t> cases[] = {{}, noSignature, headerOnly, {0xFF, 0x4F, 0xFF, 0x51, 0, 0}};
  for (const auto& bytes : cases) {
    TLXBitmap b;
    b.Allocate(5, 4, lx8g);
    TJ2KParams p;
    EXPECT_FALSE(J2KDecodeBytes(bytes, b, p));
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.PixelFormat(), lx8g);
  }
}

// What a file may claim that the colour models cannot take: an RGB or YCbCr
// colour box over fewer than three components reads the one there is as grey;
// CMYK and e-sYCC, and samples of more than 16 bits, are refused.
TEST(J2KRead, ClaimsBeyondTheComponents) {
  TLXBitmap grey;
  grey.Allocate(9, 7, lx24RGB);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) std::fill_n(grey.Scanline(y) + x * 3, 3, uint8_t(x * 20 + y));
  TJ2KParams wp;
  wp.J2KColorSpace = 0;
  const std::vector<uint8_t> jp2 = J2KEncodeBytes(grey, wp, j2kJP2);
  const std::vector<uint8_t> j2k = J2KEncodeBytes(grey, wp, j2kCodeStream);
  auto find = [](const std::vector<uint8_t>& v, std::initializer_list<uint8_t> what) {
    return size_t(std::search(v.begin(), v.end(), what.begin(), what.end()) - v.begin());
  };
  const size_t colr = find(jp2, {'c', 'o', 'l', 'r'});
  ASSERT_LT(colr + 11, jp2.size());
  ASSERT_EQ(jp2[colr + 10], 17);  // greyscale
  struct Case { uint8_t enumcs; bool ok; };
  for (const Case c : {Case{16, true}, Case{18, true}, Case{12, false}, Case{24, false}}) {
    SCOPED_TRACE(int(c.enumcs));
    std::vector<uint8_t> v = jp2;
    v[colr + 10] = c.enumcs;
    TLXBitmap b;
    TJ2KParams p;
    ASSERT_EQ(J2KDecodeBytes(v, b, p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.J2KColorSpace, 0);
    EXPECT_EQ(b.GetPixelRGB(4, 3), grey.GetPixelRGB(4, 3));
  }
  const size_t siz = find(j2k, {0xFF, 0x51});
  ASSERT_LT(siz + 40, j2k.size());
  ASSERT_EQ(j2k[siz + 40], 7);  // unsigned, 8 bits
  for (uint8_t ssiz : {uint8_t(16), uint8_t(23), uint8_t(0x80 | 20)}) {
    std::vector<uint8_t> v = j2k;
    v[siz + 40] = ssiz;
    TLXBitmap b;
    b.Allocate(2, 2, lx8g);
    TJ2KParams p;
    EXPECT_FALSE(J2KDecodeBytes(v, b, p)) << int(ssiz);
    EXPECT_EQ(b.Width(), 2);
  }
}

// A YCbCr picture (sYCC colour box) converts with the BT.601 tables rounded
// half to even, clamped to 0..255.
TEST(J2KRead, YCbCrConversion) {
  struct Case { uint8_t y, cb, cr; TRGB want; };
  const Case cases[] = {{200, 0, 255, {0, 153, 255}}, {100, 255, 0, {255, 147, 0}}, {128, 100, 150, {78, 122, 159}},
                        {128, 128, 128, {128, 128, 128}}};
  TLXBitmap src;
  src.Allocate(int(std::size(cases)), 1, lx24RGB);
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint8_t* px = src.Scanline(0) + i * 3;
    px[2] = cases[i].y, px[1] = cases[i].cb, px[0] = cases[i].cr;  // stored as the R, G, B components
  }
  TJ2KParams wp;
  std::vector<uint8_t> jp2 = J2KEncodeBytes(src, wp, j2kJP2);
  const uint8_t colr[] = {'c', 'o', 'l', 'r'};
  const size_t at = size_t(std::search(jp2.begin(), jp2.end(), std::begin(colr), std::end(colr)) - jp2.begin());
  ASSERT_LT(at + 11, jp2.size());
  ASSERT_EQ(jp2[at + 10], 16);  // sRGB
  jp2[at + 10] = 18;            // sYCC
  TLXBitmap b;
  TJ2KParams p;
  ASSERT_TRUE(J2KDecodeBytes(jp2, b, p));
  EXPECT_EQ(p.J2KColorSpace, 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TRGB got = b.GetPixelRGB(int(i), 0);
    EXPECT_EQ(got, cases[i].want) << i << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
  }
}

// Progress after every row, Trunc(y * 100 / height); a stop asked for from the
// callback ends the loop at that row.
TEST(J2KRead, ProgressPerRowAndStop) {
  TLXBitmap src;
  Photo(src, 8, 25);
  TJ2KParams wp;
  const std::vector<uint8_t> bytes = J2KEncodeBytes(src, wp, j2kCodeStream);
  struct Seen {
    std::vector<int> percents;
    int stopAt = -1;
    std::atomic<bool>* abort = nullptr;
  };
  for (int stopAt : {-1, 40}) {
    Seen seen;
    seen.stopAt = stopAt;
    TJ2KJob j;
    seen.abort = &j.abort;
    j.prog.context = &seen;
    j.prog.callback = [](void* context, void*, int percent) {
      auto* s = static_cast<Seen*>(context);
      s->percents.push_back(percent);
      if (s->stopAt >= 0 && percent >= s->stopAt) *s->abort = true;
    };
    TMemoryStream s(bytes);
    TLXBitmap b;
    TJ2KParams p;
    J2KReadStream(s, &b, p, j.prog, false);
    std::vector<int> want;
    for (int y = 0; y < 25 && (want.empty() || stopAt < 0 || want.back() < stopAt); ++y) want.push_back(y * 100 / 25);
    EXPECT_EQ(seen.percents, want);
  }
}

// Every corpus file cut short or with flipped bytes loads or fails, never more.
TEST(J2KRead, DamagedCorpusFilesFailCleanly) {
  REQUIRE_CORPUS();
  uint32_t seed = 12345;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
  for (const std::string& file : CorpusFiles()) {
    const std::vector<uint8_t> good = ReadFileBytes(file);
    if (good.size() > 20000) continue;  // the big test cards add time, not cases
    for (int i = 1; i <= 3; ++i) {
      TLXBitmap b;
      TJ2KParams p;
      J2KDecodeBytes(std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() * i / 4)), b, p);
    }
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> bad = good;
      for (int k = 0; k < 3; ++k) bad[next() % bad.size()] ^= uint8_t(1 << (next() % 8));
      TLXBitmap b;
      TJ2KParams p;
      J2KDecodeBytes(bad, b, p);
    }
  }
}

}  // namespace
