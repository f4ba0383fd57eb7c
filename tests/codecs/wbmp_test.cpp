/*
 * Tests the WBMP reader and writer: one-bit rows decoded into a 1-bit grey bitmap, multi-byte size
 * integers, refusal of bad headers and short data, padded rows on write, colour input, agreement
 * with a file corpus and with netpbm and ImageMagick, loading through the controller, and damaged
 * input. TCodec wraps the stream calls around one abort flag, which it clears before each call and
 * reads afterwards as the result. Pattern builds test bitmaps, and the CountOff overloads compare
 * them pixel by pixel through White, which reads the green channel.
 */
#include "codecs/wbmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/controller.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"
#include "tests/support/streams.h"

namespace {

// One params and progress pair shared by every read and write, so a test can inspect the params a
// read filled in.
struct TCodec {
  TIOParamsVals params{nullptr};
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  // The progress only points at the flag, so a codec failure shows up only through abortFlag.
  TCodec() { progress.abort = &abortFlag; }

  bool Read(const std::vector<uint8_t>& file, TLXBitmap& b, bool paramsOnly = false) {
    // Cleared first so a failure in an earlier call on the same codec does not carry over.
    abortFlag = false;
    TMemoryStream s(file);
    WBMPReadStream(s, &b, params, progress, paramsOnly);
    // Success means the reader left the abort flag unset; the bitmap is not checked here.
    return !abortFlag;
  }
  std::vector<uint8_t> Write(TLXBitmap& b) {
    abortFlag = false;
    TMemoryStream s;
    WBMPWriteStream(s, &b, progress);
    return s.Data();
  }
};

// A 1-bit bitmap reads back as black or white, so a green value of 255 is enough to mean white.
bool White(TLXBitmap& b, int x, int y) { return b.GetPixelRGB(x, y).g == 255; }

// A bitmap with a pattern that tells rows and columns apart.
void Pattern(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx1g);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    // Bits are packed most significant first: pixel x lives in byte x >> 3 under mask 0x80 >> (x &
    // 7), e.g. x = 9 gives byte 1, mask 0x40. Bits are only set, never cleared.
    for (int x = 0; x < w; ++x)
      if ((x * 7 + y * 3) % 5 < 2 || x == y) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

int CountOff(TLXBitmap& a, TLXBitmap& b) {
  // A size mismatch gives -1, so a test expecting 0 also fails on wrong dimensions.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int bad = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) bad += White(a, x, y) != White(b, x, y);
  return bad;
}

int CountOff(TLXBitmap& a, const TRGBAImage& ref) {
  // The reference is RGBA: a green value of 128 or more counts as white, which absorbs small grey
  // differences in the PNG.
  if (a.Width() != ref.Width || a.Height() != ref.Height) return -1;
  int bad = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) bad += White(a, x, y) != (ref.At(x, y)[1] >= 128);
  return bad;
}

}  // namespace

TEST(WBMPRead, RowsArePaddedBytesOneWhite) {
  TCodec c;
  TLXBitmap b;
  // Type 0, fixed header 0, width 10, height 2, then two 2-byte rows. Row 0 is 0x80 0x40, so
  // pixels 0 and 9 are white. Row 1 is 0x00 0xFF, so only pixel 9 is white, and the padding bits
  // in 0xFF are ignored.
  ASSERT_TRUE(c.Read({0, 0, 10, 2, 0x80, 0x40, 0x00, 0xFF}, b));
  EXPECT_EQ(b.PixelFormat(), lx1g);
  EXPECT_TRUE(White(b, 0, 0));
  EXPECT_FALSE(White(b, 1, 0));
  EXPECT_TRUE(White(b, 9, 0));
  EXPECT_FALSE(White(b, 0, 1));
  EXPECT_TRUE(White(b, 9, 1));
  EXPECT_EQ(c.params.BitsPerSample, 1);
  EXPECT_EQ(c.params.SamplesPerPixel, 1);
  EXPECT_EQ(c.params.DpiX(), 300);
}

// Sizes are multi-byte integers: 0x82 0x2C is 300; one byte below 128.
TEST(WBMPRead, SizesAreMultiByteIntegers) {
  std::vector<uint8_t> f = {0, 0, 0x82, 0x2C, 0x81, 0x00};
  // 300 pixels need 38 bytes per row (37 full bytes plus 4 bits), and 0x81 0x00 is 128 rows.
  f.resize(f.size() + 38 * 128, 0xFF);
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f, b));
  EXPECT_EQ(b.Width(), 300);
  EXPECT_EQ(b.Height(), 128);
  // A params-only read must succeed on the header alone, with no pixel data behind it.
  ASSERT_TRUE(c.Read({0, 0, 0x82, 0x2C, 0x81, 0x00}, b, true));
  EXPECT_EQ(c.params.Width, 300);
  EXPECT_EQ(c.params.Height, 128);
}

TEST(WBMPRead, BadHeadersAndShortDataAreRefused) {
  for (const std::vector<uint8_t>& f : std::vector<std::vector<uint8_t>>{
           {0, 1, 1, 1, 0},                          // fixed-header byte 1
           {1, 0, 1, 1, 0},                          // type 1
           {0, 0, 0, 1, 0},                          // width 0
           {0, 0, 1, 0},                             // height 0
           {0, 0, 0x81},                             // cut inside the width
           {0, 0, 0x81, 0x81, 0x81, 0x81, 0x81, 1, 1},  // six bytes: beyond any size
           {0, 0, 0x88, 0x80, 0x80, 0x80, 0x00, 1},  // 2^31: beyond int32
           {0, 0, 0x90, 0x00, 0x90, 0x00},           // 2048 x 2048 from no data
           {0, 0, 9, 2, 0, 0, 0},                    // one byte short
           {0},
       }) {
    // A fresh codec and bitmap per case, so no state from an earlier refusal hides a later one.
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(f, b)) << f.size();
  }
}

TEST(WBMPWrite, FullSizeWithMultiByteIntegers) {
  TLXBitmap b;
  Pattern(b, 300, 100);
  TCodec c;
  const std::vector<uint8_t> f = c.Write(b);
  ASSERT_FALSE(c.abortFlag);
  // A 5-byte header (0, 0, two bytes for 300, one byte for 100) plus 100 rows of 38 bytes.
  ASSERT_EQ(f.size(), 5u + 38 * 100);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 5), (std::vector<uint8_t>{0, 0, 0x82, 0x2C, 100}));
  TLXBitmap back;
  ASSERT_TRUE(c.Read(f, back));
  EXPECT_EQ(CountOff(b, back), 0);
  // Padding bits are written as 0.
  EXPECT_EQ(f[5 + 37] & 0x0F, 0);
}

TEST(WBMPWrite, ColourGoesThroughACopyAndFailuresSetAbortFlag) {
  TLXBitmap colour;
  colour.Allocate(3, 1, lx24RGB);
  // Bytes 3 to 5 are the second pixel's RGB, so only pixel 1 is white and the written row byte is
  // 0x40.
  std::fill_n(colour.Scanline(0) + 3, 3, 255);  // black, white, black
  TCodec c;
  EXPECT_EQ(c.Write(colour), (std::vector<uint8_t>{0, 0, 3, 1, 0x40}));
  // The writer converts a copy, so the caller's bitmap keeps its 24-bit format.
  EXPECT_EQ(colour.PixelFormat(), lx24RGB);
  TLXBitmap big;
  Pattern(big, 64, 64);
  TShortStream s(100);
  // The stream is constructed with 100, while this write needs 4 header bytes plus 64 rows of 8
  // bytes; the test expects the write to fail.
  WBMPWriteStream(s, &big, c.progress);
  EXPECT_TRUE(c.abortFlag);
  TLXBitmap empty;
  // An unallocated bitmap yields no bytes at all and counts as a failure.
  EXPECT_TRUE(c.Write(empty).empty());
  EXPECT_TRUE(c.abortFlag);
}

TEST(WBMPCorpus, ImageExtrasFilesMatchTheirReferences) {
  REQUIRE_CORPUS();
  for (const std::string name : {"shane_face", "shane_house"}) {
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.Read(ReadFileBytes(CorpusPath("wbmp/image-extras/" + name + ".wbmp")), b)) << name;
    // The reference PNG is compared through the green-channel threshold of the second CountOff.
    EXPECT_EQ(CountOff(b, PNGFileRead(CorpusPath("wbmp/image-extras/" + name + ".png"))), 0) << name;
  }
}

// netpbm's files decode to netpbm's pixels, at sizes below and above 127, and
// what we write reads back the same in netpbm and ImageMagick.
TEST(WBMPTools, NetpbmAndImageMagickAgree) {
  // The test is skipped unless both tool sets are installed.
  REQUIRE_TOOL("pbmtowbmp");
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("wbmp-tools");
  // 13 x 7 fits single-byte sizes, 300 x 130 needs two bytes for both, and 128 x 1 is the smallest
  // width that needs two bytes.
  for (const std::string size : {"13 7", "300 130", "128 1"}) {
    const std::string pbm = dir + "/src.pbm", wbmp = dir + "/n.wbmp";
    // A diagonal grey ramp thresholded to black and white gives a pattern that differs along both
    // axes.
    ASSERT_EQ(RunTool("pgmramp -diagonal " + size + " | pgmtopbm -threshold > '" + pbm + "'"), 0);
    ASSERT_EQ(RunTool("pbmtowbmp '" + pbm + "' > '" + wbmp + "'"), 0);
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.Read(ReadFileBytes(wbmp), b)) << size;
    EXPECT_EQ(CountOff(b, MagickRead(pbm, dir)), 0) << size;

    const std::string ours = dir + "/ours.wbmp", back = dir + "/back.pbm";
    // The bitmap netpbm produced is written back and read by both tools, so the writer is judged
    // by readers other than ours.
    WriteFileBytes(ours, c.Write(b));
    ASSERT_EQ(RunTool("wbmptopbm '" + ours + "' > '" + back + "'"), 0) << size;
    EXPECT_EQ(CountOff(b, MagickRead(back, dir)), 0) << size;
    EXPECT_EQ(CountOff(b, MagickRead("wbmp:" + ours, dir)), 0) << size;
  }
}

TEST(WBMPController, LoadsByExtensionAndCodeAndMakesAnIcon) {
  const std::string dir = ScratchDir("wbmp-controller");
  TTalvexIO io;
  // 150 pixels need two size bytes and 19 bytes per row with padding.
  Pattern(*io.Bitmap(), 150, 20);
  io.SaveFile(dir + "/a.wbmp");
  ASSERT_FALSE(io.AbortFlag);
  TTalvexIO back;
  back.LoadFile(dir + "/a.wbmp");
  ASSERT_FALSE(back.AbortFlag);
  EXPECT_EQ(back.Params().FileType, ioWBMP);
  EXPECT_EQ(CountOff(*io.Bitmap(), *back.Bitmap()), 0);
  TMemoryStream s(ReadFileBytes(dir + "/a.wbmp"));
  // The same file loads again when the format code is named instead of taken from the extension.
  back.LoadStreamAs(s, ioWBMP);
  EXPECT_FALSE(back.AbortFlag);
  // The icon size and bit count are set before saving, and the reloaded icon must be 32 pixels
  // wide.
  back.Params().IconSizes[0] = {32, 32};
  back.Params().IconBitCounts[0] = 32;
  back.SaveIconFile(dir + "/a.ico");
  EXPECT_FALSE(back.AbortFlag);
  TTalvexIO icon;
  icon.LoadFile(dir + "/a.ico");
  EXPECT_FALSE(icon.AbortFlag);
  EXPECT_EQ(icon.Bitmap()->Width(), 32);
}

TEST(WBMPRead, CorruptedFilesNeverCrash) {
  TLXBitmap b0;
  Pattern(b0, 200, 9);
  TCodec w;
  // One written file, plus a corpus file when the corpus is present, serve as seeds.
  std::vector<std::vector<uint8_t>> seeds = {w.Write(b0)};
  if (CorpusAvailable()) seeds.push_back(ReadFileBytes(CorpusPath("wbmp/image-extras/shane_face.wbmp")));
  uint32_t seed = 3;
  for (const auto& file : seeds) {
    // Prefixes are taken at steps of 1 + size / 40, so each seed is cut about forty times whatever
    // its length.
    for (size_t cut = 0; cut < file.size(); cut += 1 + file.size() / 40) {
      TCodec c;
      TLXBitmap b;
      c.Read(std::vector<uint8_t>(file.begin(), file.begin() + cut), b);
    }
    for (int n = 0; n < 300; ++n) {
      std::vector<uint8_t> f = file;
      seed = seed * 1664525u + 1013904223u;
      // Only the first eight bytes are overwritten, which covers the type, fixed header and size
      // integers. Each step of the linear congruential seed picks the place and the value.
      f[(seed >> 8) % 8] = uint8_t(seed >> 24);
      TCodec c;
      TLXBitmap b;
      c.Read(f, b);
    }
  }
}
