// The JPEG 2000 writer, read back by opj_decompress, Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/codecs/jpeg2000/j2kpeers.h"
#include "tests/support/corpus.h"
#include "tests/support/streams.h"

namespace {

// Fills a 24-bit RGB picture with different content in each channel. Red is a smooth sine-cosine
// wave between 28 and 228, green is a diagonal ramp that wraps every 256, and blue is a
// checkerboard of 9-by-6 cells at 220 or 35. This way both lossless and lossy coding meet
// gradients and hard edges.
void Photo(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x, r += 3) {
      r[0] = uint8_t(128 + 100 * std::sin(x * 0.11) * std::cos(y * 0.07));
      r[1] = uint8_t((x * 3 + y * 2) & 0xFF);
      r[2] = uint8_t(((x / 9 + y / 6) & 1) ? 220 : 35);
    }
  }
}

// The samples the writer must store: Trunc(v / 255 * maxval), grey from the luminance.
int Expected(TLXBitmap& b, int x, int y, int plane, bool grey, int bits) {
  const TRGB c = b.GetPixelRGB(x, y);
  const int maxval = (1 << bits) - 1;
  // A 1-bit bitmap yields its bit unchanged, black as 0 and anything else as 1, whatever bits
  // says.
  if (b.PixelFormat() == lx1g) return c.r ? 1 : 0;
  // Grey uses integer weights 21, 71 and 8, which sum to 100, so the division keeps v within 0 to
  // 255.
  const int v = grey ? (21 * c.r + 71 * c.g + 8 * c.b) / 100 : plane == 0 ? c.r : plane == 1 ? c.g : c.b;
  // Scaling truncates: at 3 bits maxval is 7, so v = 200 gives 1400 / 255 = 5.
  return v * maxval / 255;
}

std::string Save(const std::vector<uint8_t>& bytes, const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  WriteFileBytes(path, bytes);
  return path;
}

// Lossless settings store exactly the expected samples, in both file forms, at
// any depth, as opj_decompress reads them.
TEST(J2KWrite, LosslessReadBackByOpjDecompress) {
  REQUIRE_TOOL("opj_decompress");
  const std::string dir = ScratchDir("j2kwrite");
  TLXBitmap rgb;
  Photo(rgb, 45, 31);
  TLXBitmap mono;
  mono.Allocate(37, 9, lx1g);
  // Sets pixel x of row y when x * (y + 1) is a multiple of 3, so column 0 is set in every row.
  // Eight pixels are packed per byte, with pixel 0 of each byte in the high bit.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 37; ++x)
      if ((x * y + x) % 3 == 0) mono.Scanline(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  struct Case { TLXBitmap* bitmap; int space; int bits; TJ2KFileFormat format; const char* ext; };
  // Colour space 0 is the grey case, with one plane, and the others give three planes. Depths 3,
  // 12 and 16 check the scaling away from 8 bits.
  const Case cases[] = {
      {&rgb, 1, 8, j2kJP2, "jp2"},  {&rgb, 1, 8, j2kCodeStream, "j2k"}, {&rgb, 2, 12, j2kJP2, "jp2"},
      {&rgb, 0, 8, j2kJP2, "jp2"},  {&rgb, 0, 16, j2kCodeStream, "j2c"}, {&rgb, 1, 3, j2kCodeStream, "j2k"},
      {&mono, 1, 8, j2kJP2, "jp2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.space) + " " + std::to_string(c.bits) + " " + c.ext);
    TJ2KParams p;
    p.J2KColorSpace = uint8_t(c.space);
    p.BitsPerSample = c.bits;
    bool ok = false;
    const std::vector<uint8_t> bytes = J2KEncodeBytes(*c.bitmap, p, c.format, &ok);
    ASSERT_TRUE(ok);
    // For a 1-bit source the encoder is expected to rewrite p to 1 bit and colour space 0, so
    // every later check reads p rather than the case's values.
    const bool isMono = c.bitmap == &mono;
    if (isMono) {
      EXPECT_EQ(p.BitsPerSample, 1);
      EXPECT_EQ(p.J2KColorSpace, 0);
    }
    TMemoryStream s(bytes);
    // Each file form must be recognised only as itself.
    EXPECT_EQ(c.format == j2kJP2, IsJP2Stream(s));
    EXPECT_EQ(c.format == j2kCodeStream, IsJ2KStream(s));
    TJ2KReference ref;
    ASSERT_TRUE(OpjDecompress(Save(bytes, dir, std::string("w.") + c.ext), dir, ref));
    const bool grey = p.J2KColorSpace == 0;
    ASSERT_EQ(ref.Planes.size(), grey ? 1u : 3u);
    ASSERT_EQ(ref.Width, c.bitmap->Width());
    int bad = 0;
    for (size_t k = 0; k < ref.Planes.size(); ++k) {
      // The decoded maximum shows the depth that was stored: 12 bits give 4095 and 3 bits give 7.
      EXPECT_EQ(ref.Planes[k].Max, (1 << p.BitsPerSample) - 1);
      for (int y = 0; y < ref.Height; ++y)
        for (int x = 0; x < ref.Width; ++x)
          bad += ref.Planes[k].Samples[size_t(y) * ref.Width + x] !=
                 Expected(*c.bitmap, x, y, int(k), grey, p.BitsPerSample);
    }
    EXPECT_EQ(bad, 0);
    TLXBitmap back;
    TJ2KParams q;
    // The codec's own decoder brings back 1-bit for the mono source and 24-bit RGB otherwise, and
    // reports the stored depth in q.
    ASSERT_TRUE(J2KDecodeBytes(bytes, back, q));
    EXPECT_EQ(back.PixelFormat(), isMono ? lx1g : lx24RGB);
    EXPECT_EQ(q.BitsPerSample, p.BitsPerSample);
  }
}

// Pillow and ImageMagick read both file forms to the very pixels written.
TEST(J2KWrite, PillowAndImageMagickReadWhatWeWrite) {
  // Pillow counts as present only if its JPEG 2000 plugin imports, judged by exit code 0.
  const bool pillow = RunTool("/usr/bin/python3 -c 'import PIL.Jpeg2KImagePlugin'") == 0;
  const bool magick = HaveTool("convert");
  if (!pillow && !magick) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed (make deps)";
  const std::string dir = ScratchDir("j2kpeers");
  TLXBitmap src;
  Photo(src, 40, 28);
  for (TJ2KFileFormat f : {j2kJP2, j2kCodeStream}) {
    TJ2KParams p;
    // The default parameters must code losslessly here, since the peers' pixels are compared
    // exactly.
    const std::string file = Save(J2KEncodeBytes(src, p, f), dir, f == j2kJP2 ? "p.jp2" : "p.j2k");
    std::vector<TRGBAImage> seen;
    if (pillow) {
      ASSERT_EQ(RunTool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + file +
                        "').convert('RGB').save('" + dir + "/pil.ppm')\""), 0);
      seen.push_back(ParseNetpbm(ReadFileBytes(dir + "/pil.ppm")));
    }
    if (magick) seen.push_back(MagickRead(file, dir));
    const TRGBAImage want = FromBitmap(src);
    for (const TRGBAImage& got : seen) {
      ASSERT_EQ(got.Width, want.Width);
      ASSERT_EQ(got.Height, want.Height);
      EXPECT_EQ(got.Pixels, want.Pixels);
    }
  }
}

// Lossy rates: J2KRate is the coded size as a share of the raw samples; the
// picture comes back from opj_decompress within a stated PSNR.
TEST(J2KWrite, LossyRatesKeepTheirSizeAndQuality) {
  REQUIRE_TOOL("opj_decompress");
  const std::string dir = ScratchDir("j2klossy");
  TLXBitmap src;
  Photo(src, 128, 96);
  // The raw size is 36864 bytes, so rate 0.25 allows 9216 bytes and rate 0.1 allows 3686, each
  // with 64 bytes of slack in the check below.
  const int64_t raw = 128 * 96 * 3;
  struct Case { double rate; double minPsnr; };
  for (const Case& c : {Case{0.25, 34}, Case{0.1, 28}}) {
    SCOPED_TRACE(c.rate);
    TJ2KParams p;
    p.J2KRate = c.rate;
    const std::vector<uint8_t> bytes = J2KEncodeBytes(src, p, j2kCodeStream);
    EXPECT_LE(int64_t(bytes.size()), int64_t(raw * c.rate) + 64);
    TJ2KReference ref;
    ASSERT_TRUE(OpjDecompress(Save(bytes, dir, "l.j2k"), dir, ref));
    double se = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 128; ++x)
        for (int k = 0; k < 3; ++k) {
          const double d = ref.Planes[size_t(k)].Samples[size_t(y) * 128 + x] - Expected(src, x, y, k, false, 8);
          se += d * d;
        }
    // MSE is the squared error averaged over all 36864 samples; an MSE of 26 gives 10 *
    // log10(65025 / 26), about 34 dB.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(raw)));
    // Named by the rate in hundredths, so the measured quality appears in the test report.
    RecordProperty("psnr_" + std::to_string(int(c.rate * 100)), int(psnr));
    EXPECT_GE(psnr, c.minPsnr);
  }
}

// J2KProgression 0 and 1 are LRCP and RLCP in the code stream's COD marker.
TEST(J2KWrite, ProgressionOrderInTheCodStyle) {
  TLXBitmap src;
  Photo(src, 16, 16);
  for (int order : {0, 1}) {
    TJ2KParams p;
    p.J2KProgression = uint8_t(order);
    const std::vector<uint8_t> b = J2KEncodeBytes(src, p, j2kCodeStream);
    size_t at = 0;
    while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] == 0x52)) ++at;
    ASSERT_LT(at + 5, b.size());
    EXPECT_EQ(b[at + 5], order);  // FF52, length, Scod, then the order: 0 LRCP, 1 RLCP
  }
}

// Settings nothing sound can come from, and a stream that fills up: AbortFlag.
TEST(J2KWrite, RefusedSettingsAndShortWrites) {
  TLXBitmap src;
  Photo(src, 20, 20);
  struct Case { int bits; int space; double rate; };
  // Zero bits, 17 bits, colour space 3, and rates of zero, below zero and NaN must each be refused
  // with no output bytes.
  const Case cases[] = {{0, 1, 1}, {17, 1, 1}, {8, 3, 1}, {8, 1, 0}, {8, 1, -1},
                        {8, 1, std::numeric_limits<double>::quiet_NaN()}};
  for (const Case& c : cases) {
    TJ2KParams p;
    p.BitsPerSample = c.bits, p.J2KColorSpace = uint8_t(c.space), p.J2KRate = c.rate;
    // ok starts true so the check shows that the encoder cleared it.
    bool ok = true;
    EXPECT_TRUE(J2KEncodeBytes(src, p, j2kJP2, &ok).empty());
    EXPECT_FALSE(ok);
  }
  // Streams that accept 0, 20 or 200 bytes before refusing must each raise the job's abort flag.
  for (int64_t room : {0, 20, 200}) {
    TShortStream s(room);
    TJ2KJob j;
    TJ2KParams p;
    J2KWriteStream(s, &src, p, j.prog, j2kJP2);
    EXPECT_TRUE(j.abort) << room;
  }
  // An unallocated bitmap must fail as well.
  TLXBitmap empty;
  TJ2KParams p;
  bool ok = true;
  J2KEncodeBytes(empty, p, j2kJP2, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
