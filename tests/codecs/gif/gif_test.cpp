// The GIF reader's rules on small files made here, and the faults it mends:
// tables too short for the indexes they meet, control extensions of other
// sizes, empty and missing images, decoder failures.
#include "codecs/gif/gif.h"

#include <gtest/gtest.h>

#include "tests/codecs/gif/gifbuild.h"

namespace {

// Index 0 is black and index 1 white. With this order the reader returns the 1-bit grey format
// that the first test expects. The four colours of kFour are all distinct, so every index can be
// told apart from the pixel it produces.
const std::vector<TRgbEntry> kBlackWhite = {{0, 0, 0}, {255, 255, 255}};
const std::vector<TRgbEntry> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

// Returns n indexes that cycle through 0 to modulo-1. For example, Ramp(5, 2) gives {0, 1, 0, 1,
// 0}. modulo must not be zero.
std::vector<uint8_t> Ramp(int n, int modulo) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(i % modulo);
  return v;
}

// Width 9 is not a multiple of 8, so each 1-bit row needs a second, partly used byte. The loop
// checks every pixel, the ninth of each row included.
TEST(GifRead, BlackAndWhiteWidthNineIsOneBitWithEveryPixelAndOpaque) {
  const auto idx = Ramp(9 * 3, 2);
  TGifRead r;
  ReadGif(TGifBuilder(9, 3, kBlackWhite).Image(0, 0, 9, 3, idx, {}, false, 1).Done(), r);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bitmap.PixelFormat(), lx1g);
  ASSERT_EQ(r.bitmap.Width(), 9);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(PixelAt(r.bitmap, x, y).r, idx[size_t(y * 9 + x)] ? 255 : 0) << x << "," << y;
  EXPECT_EQ(r.mask, nullptr) << "no control extension: fully opaque";
  EXPECT_EQ(r.params.BitsPerSample, 1);
  EXPECT_EQ(r.params.ColorMapCount, 2);
  EXPECT_EQ(r.count, 1);
  // The reader reports progress at 0, 30, 70 and 100 percent, and at no other points.
  EXPECT_EQ(r.percents, (std::vector<int>{0, 30, 70, 100}));
}

TEST(GifRead, WhiteThenBlackOrNativeFormatKeepsTheTable) {
  const auto idx = Ramp(8, 2);
  TGifRead rgb;
  // The table here is white then black, not black then white, so the reader does not pick the
  // 1-bit grey format. Pixel (0,0) has index 0 and comes back white.
  ReadGif(TGifBuilder(4, 2, {{255, 255, 255}, {0, 0, 0}}).Image(0, 0, 4, 2, idx).Done(), rgb);
  EXPECT_EQ(rgb.bitmap.PixelFormat(), lx24RGB);
  EXPECT_EQ(PixelAt(rgb.bitmap, 0, 0).r, 255);
  TGifRead native;
  // The fifth argument asks for the native format. The fourth, false here, is the parameters-only
  // switch set in the parameters-only test.
  ReadGif(TGifBuilder(4, 2, kFour).Image(0, 0, 4, 2, Ramp(8, 4)).Done(), native, 0, false, true);
  ASSERT_EQ(native.bitmap.PixelFormat(), lx8p);
  // Row 1, pixel 3 sits at position 7 of Ramp(8, 4), which holds 7 % 4 = 3.
  EXPECT_EQ(native.bitmap.Scanline(1)[3], 3);
  // TRGB lists its components in the reverse order of TRgbEntry. So kFour[3] = {255, 255, 0}
  // appears as {0, 255, 255}.
  EXPECT_EQ(native.bitmap.Palette()[3], (TRGB{0, 255, 255}));
  EXPECT_EQ(native.bitmap.Palette()[4], (TRGB{})) << "past the table: black";
}

TEST(GifRead, LocalTableWinsForPixelsAndColorMap) {
  TGifRead r;
  // The two-entry local table replaces the four-entry global one. Pixel colours and ColorMapCount
  // both come from it.
  ReadGif(TGifBuilder(2, 1, kFour).Image(0, 0, 2, 1, {0, 1}, {{9, 8, 7}, {6, 5, 4}}).Done(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(PixelAt(r.bitmap, 0, 0), (TRgbEntry{9, 8, 7}));
  EXPECT_EQ(r.params.ColorMapCount, 2);
  // The local entry {6, 5, 4} reads back as TRGB {4, 5, 6}, in reversed component order.
  EXPECT_EQ(r.params.ColorMap[1], (TRGB{4, 5, 6}));
}

// Image 2 of 3: the count and the comments come from the whole file, the
// control extensions of the other images change nothing.
TEST(GifRead, ThirdOfThreeImagesWalksTheWholeFile) {
  // Control arguments are: transparent, index, delay, disposal. The first control belongs to image
  // 0, image 1 has none, and the second belongs to image 2. The third control follows the last
  // image and no image comes after it.
  const auto bytes = TGifBuilder(3, 1, kFour)
                         .Comment({"first"})
                         .Control(true, 1, 50, 2)
                         .Image(0, 0, 3, 1, {0, 1, 2})
                         .Image(0, 0, 3, 1, {1, 1, 1})
                         .Control(false, 0, 7, 1)
                         .Image(0, 0, 2, 1, {3, 2})
                         .Comment({"after", "two"})
                         .Control(true, 2, 99, 3)
                         .Done();
  TGifRead r;
  ReadGif(bytes, r, 2);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.params.GIFImageCount, 3);
  // The two sub-blocks of one comment extension join into the single string "aftertwo".
  EXPECT_EQ(r.params.GIFComments, (std::vector<std::string>{"first", "aftertwo"}));
  EXPECT_EQ(r.params.GIFDelay, 7);
  EXPECT_FALSE(r.params.GIFTransparent);
  EXPECT_EQ(r.params.GIFDisposal, 1);
  EXPECT_EQ(r.bitmap.Width(), 2);
  // Image 2 is only 2 wide, and its first index is 3.
  EXPECT_EQ(PixelAt(r.bitmap, 0, 0), kFour[3]);

  TGifRead second;
  ReadGif(bytes, second, 1);
  // Image 1 has no control extension before it, so its delay stays 0.
  EXPECT_EQ(second.params.GIFDelay, 0) << "image 0's extension is not image 1's";
  EXPECT_FALSE(second.params.GIFTransparent);

  TGifRead first;
  ReadGif(bytes, first, 0);
  EXPECT_TRUE(first.params.GIFTransparent);
  EXPECT_EQ(first.params.GIFDelay, 50);
  // Transparent index 1 names kFour[1], which is green.
  EXPECT_EQ(first.params.GIFTransparentColor, (TRGB{0, 255, 0}));
  ASSERT_NE(first.mask, nullptr);
  // Image 0's indexes are {0, 1, 2}, so pixel 0 is opaque and pixel 1, which has index 1, is
  // transparent.
  EXPECT_EQ(first.mask->Scanline(0)[0], 255);
  EXPECT_EQ(first.mask->Scanline(0)[1], 0);

  TMemoryStream s(bytes);
  EXPECT_EQ(GIFCountImages(s), 3);
  // Counting images leaves the stream where it started.
  EXPECT_EQ(s.Position(), 0);
}

TEST(GifRead, IndexesAndTransparencyPastAShortTableTakeBlack) {
  // A two-entry table, data of 2-bit codes naming indexes 2 and 3.
  TGifRead r;
  // The builder's fourth argument, 3, is the background index. The control marks index 200 as
  // transparent.
  ReadGif(TGifBuilder(4, 1, {{10, 20, 30}, {40, 50, 60}}, 3).Control(true, 200).Image(0, 0, 4, 1, {0, 1, 2, 3}, {}, false, 2).Done(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(PixelAt(r.bitmap, 1, 0), (TRgbEntry{40, 50, 60}));
  EXPECT_EQ(PixelAt(r.bitmap, 2, 0), (TRgbEntry{0, 0, 0}));
  EXPECT_EQ(PixelAt(r.bitmap, 3, 0), (TRgbEntry{0, 0, 0}));
  // Index 200 lies past the two-entry table, so the transparent colour is black.
  EXPECT_EQ(r.params.GIFTransparentColor, (TRGB{}));
  EXPECT_EQ(r.params.GIFBackground, (TRGB{})) << "background index 3 lies past the table";
  ASSERT_NE(r.mask, nullptr);
  // No pixel has index 200, so the whole mask stays opaque.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(r.mask->Scanline(0)[x], 255);
}

TEST(GifRead, NoTableAtAllReadsIndexesAsGreys) {
  TGifRead r;
  TIOParamsVals& p = r.params;
  // This value is set first so the test can show that the reader overwrites it.
  p.GIFBackground = TRGB{1, 2, 3};  // an earlier file's
  // With no colour table, each index byte is read as a grey level.
  ReadGif(TGifBuilder(3, 1).Image(0, 0, 3, 1, {0, 128, 255}).Done(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(PixelAt(r.bitmap, 1, 0), (TRgbEntry{128, 128, 128}));
  EXPECT_EQ(PixelAt(r.bitmap, 2, 0), (TRgbEntry{255, 255, 255}));
  EXPECT_EQ(p.GIFBackground, (TRGB{}));
  EXPECT_EQ(p.BitsPerSample, 8);
}

TEST(GifRead, ControlExtensionIsReadByItsOwnSize) {
  // The fifth Control argument sets the extension's block size. Delay and disposal must still be
  // read at sizes 3, 4 and 6, and the reader must then find the image that follows.
  for (int size : {4, 6, 3}) {
    TGifRead r;
    ReadGif(TGifBuilder(2, 1, kFour).Control(true, 1, 300, 2, size).Image(0, 0, 2, 1, {0, 1}).Done(), r);
    ASSERT_FALSE(r.aborted) << size;
    EXPECT_EQ(r.params.GIFDelay, 300) << size;
    EXPECT_EQ(r.params.GIFDisposal, 2) << size;
    EXPECT_EQ(PixelAt(r.bitmap, 1, 0), kFour[1]) << size << ": the image after it still reads";
    // Three bytes hold no transparent index: no transparency.
    EXPECT_EQ(r.params.GIFTransparent, size >= 4) << size;
  }
}

TEST(GifRead, InterlacedRowsComeBackInPlace) {
  std::vector<uint8_t> idx(10);
  // y % 4 gives neighbouring rows different colours, so a row placed wrongly shows up.
  for (int y = 0; y < 10; ++y) idx[size_t(y)] = uint8_t(y % 4);
  TGifRead r;
  // GIF interlacing stores rows in four passes: every 8th from row 0, every 8th from 4, every 4th
  // from 2, and every 2nd from 1. For 10 rows the stored order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  ReadGif(TGifBuilder(1, 10, kFour).Image(0, 0, 1, 10, idx, {}, true).Done(), r);
  ASSERT_FALSE(r.aborted);
  EXPECT_TRUE(r.params.GIFInterlaced);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(PixelAt(r.bitmap, 0, y), kFour[size_t(y % 4)]) << y;
}

TEST(GifRead, ParametersOnlyFillTheRecordWithoutPixels) {
  TGifRead r;
  // The image sits at (5, 6) and is 7 x 8, so Ramp(56, 4) supplies exactly its 56 indexes. The
  // screen is 30 x 20 with background index 2.
  ReadGif(TGifBuilder(30, 20, kFour, 2, "GIF87a").Image(5, 6, 7, 8, Ramp(56, 4)).Done(), r, 0, true);
  ASSERT_FALSE(r.aborted);
  EXPECT_TRUE(r.bitmap.IsEmpty());
  EXPECT_EQ(r.params.GIFVersion, "GIF87a");
  EXPECT_EQ(r.params.GIFScreenWidth, 30);
  EXPECT_EQ(r.params.GIFLeft, 5);
  EXPECT_EQ(r.params.GIFTop, 6);
  EXPECT_EQ(r.params.Width, 7);
  EXPECT_EQ(r.params.Height, 8);
  // Background index 2 is kFour[2], which is blue and appears reversed as TRGB {255, 0, 0}.
  EXPECT_EQ(r.params.GIFBackground, (TRGB{255, 0, 0}));
  EXPECT_EQ(r.params.BitsPerSample, 2);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.DpiX(), 300);
}

// Reads nothing from the stream and writes nothing to the output.
void FailingDecoder(TStream&, int32_t, int32_t, bool, uint8_t*) {}

// Files nothing can be decoded from: AbortFlag and the bitmap untouched.
TEST(GifRead, RefusesWhatCannotBeDecoded) {
  const std::vector<uint8_t> good = TGifBuilder(2, 2, kFour).Image(0, 0, 2, 2, {0, 1, 2, 3}).Done();
  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int index = 0;
  };
  std::vector<uint8_t> zeroWidth = TGifBuilder(2, 2, kFour).Image(0, 0, 0, 2, {}).Done();
  std::vector<uint8_t> zeroHeight = TGifBuilder(2, 2, kFour).Image(0, 0, 2, 0, {}).Done();
  // Minimum code size 9: clear (512), then literal 300, no byte.
  std::vector<uint8_t> codeSize9 = TGifBuilder(1, 1, kFour).Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 9, 3, 0x00, 0xB2, 0x04, 0}).Done();
  // The descriptor claims a size far larger than its few data bytes could fill.
  std::vector<uint8_t> huge = TGifBuilder(2, 2, kFour).Raw({0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0}).Done();
  // A large image with no data at all, in a file made large by a comment after it.
  std::vector<uint8_t> noData = TGifBuilder(2, 2, kFour).Raw({0x2C, 0, 0, 0, 0, 0x49, 0x46, 0x38, 0x39, 0x40, 1, 0}).Done();
  // Drops the last byte so that the comment extensions come before the 0x3B pushed at the end.
  noData.pop_back();
  // Each comment is 3 header bytes, one 255-byte sub-block and a terminator. 300 of them make 300
  // × 259 = 77,700 bytes.
  for (int i = 0; i < 300; ++i) {
    noData.insert(noData.end(), {0x21, 0xFE, 255});
    noData.insert(noData.end(), 255, 'x');
    noData.push_back(0);
  }
  noData.push_back(0x3B);
  const TCase cases[] = {
      {"17993 x 14648 with no data, 77 KB of comments after it", noData},
      {"not GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
      {"header cut short", {'G', 'I', 'F', '8', '9', 'a', 1, 0}},
      {"nothing after the header", std::vector<uint8_t>(good.begin(), good.begin() + 13 + 12)},
      {"no image", TGifBuilder(1, 1, kFour).Done()},
      {"index past the last image", good, 1},
      {"negative index", good, -1},
      {"zero width", zeroWidth},
      {"zero height", zeroHeight},
      {"a literal that is no byte", codeSize9},
      {"65535 x 65535 from 4 bytes of data", huge},
  };
  for (const TCase& c : cases) {
    TGifRead r;
    // The 3 x 3 grey bitmap is allocated first so the checks can show that a refused file leaves
    // it as it was.
    r.bitmap.Allocate(3, 3, lx8g);
    ReadGif(c.bytes, r, c.index);
    EXPECT_TRUE(r.aborted) << c.what;
    EXPECT_EQ(r.bitmap.Width(), 3) << c.what;
    EXPECT_EQ(r.bitmap.PixelFormat(), lx8g) << c.what;
  }
  TGifRead hooked;
  // The hook replaces the default decoder for this read.
  hooked.params.GIFDecompressor = FailingDecoder;
  ReadGif(good, hooked);
  EXPECT_TRUE(hooked.aborted) << "a decoder that does not move the stream failed";
  EXPECT_TRUE(hooked.bitmap.IsEmpty());
}

// A data stream cut inside its sub-blocks: what is there decodes, the rest is index 0.
TEST(GifRead, DataCutShortDecodesWhatIsThere) {
  const auto idx = Ramp(64 * 64, 4);
  // A 64 x 64 picture has 4096 indexes. Cutting 20 bytes removes the tail of the data sub-blocks.
  auto bytes = TGifBuilder(64, 64, kFour).Image(0, 0, 64, 64, idx).Done();
  bytes.resize(bytes.size() - 20);
  TGifRead r;
  ReadGif(bytes, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(PixelAt(r.bitmap, 1, 0), kFour[1]);
  // Ramp would give (63,63) index 4095 % 4 = 3. Because that part of the data is gone, the pixel
  // reads as index 0.
  EXPECT_EQ(PixelAt(r.bitmap, 63, 63), kFour[0]);
  EXPECT_EQ(r.count, 1);
}

}  // namespace
