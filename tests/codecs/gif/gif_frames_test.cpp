// GIF loads through the controller: a single image at its own size, frame w of
// an animation as the screen shows it after frames 0..w, every disposal.
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "io/controller.h"
#include "platform/stream.h"
#include "tests/codecs/gif/gifbuild.h"

namespace {

const std::vector<TRgbEntry> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
constexpr TRgbEntry kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

// A 4 x 2 screen: red everywhere, then a green pixel with a transparent one
// beside it (disposed to the background), a blue pixel (disposed to the
// previous picture), a yellow pixel.
std::vector<uint8_t> Animation() {
  return TGifBuilder(4, 2, kFour, 2)
      .Comment({"once"})
      .Control(false, 0, 10, 1)
      .Image(0, 0, 4, 2, std::vector<uint8_t>(8, 0))
      .Control(true, 3, 10, 2)
      .Image(2, 0, 2, 1, {1, 3})
      .Control(false, 0, 10, 3)
      .Image(0, 1, 1, 1, {2})
      .Control(false, 0, 10, 0)
      .Image(3, 1, 1, 1, {3})
      .Done();
}

struct TLoaded {
  TTalvexIO io;
  int32_t count = 0;
  TRgbEntry At(int x, int y) { return PixelAt(*io.Bitmap(), x, y); }
  int Alpha(int x, int y) {
    return io.Bitmap()->HasAlphaChannel() ? io.Bitmap()->AlphaChannel()->Scanline(y)[x] : 255;
  }
};

void Load(const std::vector<uint8_t>& bytes, int index, TLoaded& l) {
  TMemoryStream s(bytes);
  l.io.Params().GIFImageIndex = index;
  l.count = l.io.LoadGIFStream(s);
}

TEST(GifFrames, EachFrameAsTheScreenShowsIt) {
  struct TExpect {
    TRgbEntry colour[2][4];
    int alpha[2][4];
  };
  const TExpect expected[] = {
      {{{kRed, kRed, kRed, kRed}, {kRed, kRed, kRed, kRed}}, {{255, 255, 255, 255}, {255, 255, 255, 255}}},
      {{{kRed, kRed, kGreen, kRed}, {kRed, kRed, kRed, kRed}}, {{255, 255, 255, 255}, {255, 255, 255, 255}}},
      // Frame 1's rectangle went back to the (transparent) background.
      {{{kRed, kRed, kBlue, kBlue}, {kBlue, kRed, kRed, kRed}}, {{255, 255, 0, 0}, {255, 255, 255, 255}}},
      // Frame 2's pixel went back to what was under it.
      {{{kRed, kRed, kBlue, kBlue}, {kRed, kRed, kRed, kYellow}}, {{255, 255, 0, 0}, {255, 255, 255, 255}}},
  };
  for (int w = 0; w < 4; ++w) {
    TLoaded l;
    Load(Animation(), w, l);
    ASSERT_FALSE(l.io.AbortFlag) << w;
    EXPECT_EQ(l.count, 4);
    EXPECT_EQ(l.io.ImageCount(), 4);
    EXPECT_EQ(l.io.Params().GIFImageIndex, w);
    EXPECT_EQ(l.io.Params().GIFImageCount, 4);
    EXPECT_EQ(l.io.Params().GIFLeft, 0) << "the picture is the whole screen";
    EXPECT_EQ(l.io.Params().FileType, ioGIF);
    EXPECT_EQ(l.io.Params().GIFComments, std::vector<std::string>{"once"}) << "each frame's read walks the file";
    ASSERT_EQ(l.io.Bitmap()->Width(), 4) << w;
    ASSERT_EQ(l.io.Bitmap()->Height(), 2) << w;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        if (expected[w].alpha[y][x] == 255) {
          EXPECT_EQ(l.At(x, y), expected[w].colour[y][x]) << w << ": " << x << "," << y;
        }
        EXPECT_EQ(l.Alpha(x, y), expected[w].alpha[y][x]) << w << ": " << x << "," << y;
      }
  }
  TLoaded past;
  Load(Animation(), 4, past);
  EXPECT_TRUE(past.io.AbortFlag) << "no frame 4";
}

TEST(GifFrames, SingleImageLoadsAtItsOwnSizeWithItsTransparency) {
  TLoaded l;
  Load(TGifBuilder(50, 40, kFour, 1).Control(true, 2).Image(7, 9, 3, 1, {0, 2, 1}).Done(), 0, l);
  ASSERT_FALSE(l.io.AbortFlag);
  EXPECT_EQ(l.count, 1);
  EXPECT_EQ(l.io.Bitmap()->Width(), 3);
  EXPECT_EQ(l.io.Bitmap()->Height(), 1);
  EXPECT_EQ(l.io.Params().GIFLeft, 7);
  EXPECT_EQ(l.At(2, 0), kGreen);
  EXPECT_EQ(l.Alpha(0, 0), 255);
  EXPECT_EQ(l.Alpha(1, 0), 0);
  // The controller's background is the transparent colour (windowing order: red lowest).
  EXPECT_EQ(l.io.Background(), 0xFF0000);

  TLoaded opaque;
  Load(TGifBuilder(3, 1, kFour, 1).Image(0, 0, 3, 1, {0, 2, 1}).Done(), 0, opaque);
  EXPECT_FALSE(opaque.io.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(opaque.io.Background(), 0x00FF00);
}

// A screen no frame could ever fill from so few bytes is refused; a frame far
// outside the screen does not make it grow.
TEST(GifFrames, ScreenSizeIsBoundedByTheFile) {
  TLoaded huge;
  Load(TGifBuilder(10000, 10000, kFour).Image(0, 0, 1, 1, {0}).Image(0, 0, 1, 1, {1}).Done(), 0, huge);
  EXPECT_TRUE(huge.io.AbortFlag);
  TLoaded far;
  Load(TGifBuilder(2, 1, kFour).Image(0, 0, 2, 1, {0, 0}).Image(65000, 65000, 1, 1, {1}).Done(), 1, far);
  ASSERT_FALSE(far.io.AbortFlag);
  EXPECT_EQ(far.io.Bitmap()->Width(), 2);
  EXPECT_EQ(far.At(1, 0), kRed);
}

// Frames beside and below a 2 x 1 screen, disposed to the previous picture and
// to the background, touch nothing (fuzz finding: the saved rectangle named
// pixels past the screen).
TEST(GifFrames, FramesOffTheScreenChangeNothing) {
  TLoaded l;
  Load(TGifBuilder(2, 1, kFour)
           .Image(0, 0, 2, 1, {0, 1})
           .Control(false, 0, 5, 3)
           .Image(5, 0, 1, 1, {2})
           .Control(false, 0, 5, 2)
           .Image(0, 3, 1, 1, {2})
           .Control(false, 0, 5, 3)
           .Image(2, 1, 1, 1, {3})
           .Done(),
       3, l);
  ASSERT_FALSE(l.io.AbortFlag);
  EXPECT_EQ(l.io.Bitmap()->Width(), 2);
  EXPECT_EQ(l.At(0, 0), kRed);
  EXPECT_EQ(l.At(1, 0), kGreen);
}

// Parameter reads count the images for callers such as quelmar-cli's info.
TEST(GifFrames, ParameterReadCountsImages) {
  TTalvexIO io;
  TMemoryStream s(Animation());
  io.ReadParamsStream(s);
  EXPECT_EQ(io.Params().FileType, ioGIF);
  EXPECT_EQ(io.ImageCount(), 4);
  EXPECT_EQ(io.Params().Width, 4);
}

}  // namespace
