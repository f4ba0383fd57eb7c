// TIFF files through the controller (file and stream loads, the "TIFF" stream
// header, the page choice, the alpha channel) and through quelmar-cli into an icon.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/mask.h"
#include "io/controller.h"
#include "io/streamheader.h"
#include "tests/codecs/tiff/tiffbuild.h"
#include "tests/codecs/tiff/tiffread_support.h"
#include "tests/support/corpus.h"

namespace {

// Three pages of 2 x 1 grey, page i holding the value 10 * (i + 1).
std::vector<uint8_t> ThreePages() {
  // Default links chain the three IFDs in order.
  TTiffBuilder b;
  for (uint8_t v : {10, 20, 30}) {
    TBuildIFD d = BuildImage(2, 1, 8, 1, 1);
    d.Strips = {{v, v}};
    b.IFDs.push_back(d);
  }
  return b.Build();
}

}  // namespace

TEST(TiffLoad, FileLoadChoosesThePageAndCountsThem) {
  const std::string dir = ScratchDir("tiff-load");
  WriteFileBytes(dir + "/pages.tif", ThreePages());
  TTalvexIO io;
  // Index 1 is the second page, value 20; the return value is the page count.
  io.Params().TIFFImageIndex = 1;
  EXPECT_EQ(io.LoadTIFFFile(dir + "/pages.tif"), 3);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(1, 0).r, 20);
  EXPECT_EQ(io.Params().TIFFImageCount, 3);
  EXPECT_EQ(io.Params().FileType, ioTIFF);

  // The generic LoadFile honours the same index, so page 3 gives 30.
  io.Params().TIFFImageIndex = 2;
  io.LoadFile(dir + "/pages.tif");
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(0, 0).r, 30);
}

TEST(TiffLoad, StreamLoadsDetectTheFormatAndTakeTheStreamHeader) {
  const auto bytes = ThreePages();
  TTalvexIO io;
  TMemoryStream bare(bytes);
  // A bare stream is detected as TIFF and, with the default index, gives the first page.
  io.LoadStream(bare);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(0, 0).r, 10);

  // "TIFF", a zero byte, filler, the length; then the file; then other bytes.
  std::vector<uint8_t> headed = {'T', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
  // The length at offset 8 covers only the TIFF bytes; the three trailing bytes show that the read
  // stops at 12 + length.
  PutLE32(&headed[8], uint32_t(bytes.size()));
  headed.insert(headed.end(), bytes.begin(), bytes.end());
  headed.insert(headed.end(), {1, 2, 3});
  TMemoryStream s(headed);
  // StreamHeaders makes the load expect this 12-byte prefix.
  io.StreamHeaders = true;
  io.Params().TIFFImageIndex = 2;
  EXPECT_EQ(io.LoadTIFFStream(s), 3);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(0, 0).r, 30);
  EXPECT_EQ(s.Position(), int64_t(12 + bytes.size())) << "left just after the block";
}

TEST(TiffLoad, AlphaSampleBecomesTheAlphaChannel) {
  TBuildIFD d = BuildImage(2, 1, 8, 4, 2);
  d.Set(338, 2);
  d.Strips = {{1, 2, 3, 40, 5, 6, 7, 250}};
  TTiffBuilder b;
  b.IFDs.push_back(d);
  TMemoryStream s(b.Build());
  TTalvexIO io;
  io.LoadTIFFStream(s);
  ASSERT_FALSE(io.AbortFlag);
  ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(io.Bitmap()->AlphaChannel()->Scanline(0)[0], 40);
  EXPECT_EQ(io.Bitmap()->AlphaChannel()->Scanline(0)[1], 250);
}

TEST(TiffLoad, AlphaTurnsWithTheOrientation) {
  TBuildIFD d = BuildImage(2, 1, 8, 4, 2);
  // Orientation 8 with adjustment turns the 2 × 1 image into 1 × 2.
  d.Set(338, 2).Set(274, 8);
  d.Strips = {{1, 2, 3, 40, 5, 6, 7, 250}};
  TTiffBuilder b;
  b.IFDs.push_back(d);
  TMemoryStream s(b.Build());
  TTalvexIO io;
  io.Params().TIFFAdjustOrientation = true;
  io.LoadTIFFStream(s);
  ASSERT_FALSE(io.AbortFlag);
  ASSERT_EQ(io.Bitmap()->Width(), 1);
  ASSERT_EQ(io.Bitmap()->Height(), 2);
  ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
  // Orientation 8: a quarter turn counter-clockwise brings the right-hand pixel to the top.
  EXPECT_EQ(io.Bitmap()->AlphaChannel()->Scanline(0)[0], 250);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(0, 0).r, 5);
}

TEST(TiffLoad, DamagedFileFailsCleanly) {
  auto bytes = ThreePages();
  // The 2-byte strip ends at 10, where the directory starts; its 8 entries need 102 bytes, so 20
  // bytes cut it in the first entry.
  bytes.resize(20);
  TMemoryStream s(bytes);
  TTalvexIO io;
  io.LoadStream(s);
  EXPECT_TRUE(io.AbortFlag);
}

TEST(TiffLoad, CliMakesAnIconFromAMultiPageTiff) {
  REQUIRE_CORPUS();
  const std::string cli = std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli";
  if (!std::filesystem::exists(cli)) GTEST_SKIP() << "quelmar-cli is not built";
  const std::string dir = ScratchDir("tiff-cli");
  const std::string out = dir + "/pages.ico";
  std::string text;
  ASSERT_EQ(RunTool("'" + cli + "' convert '" + CorpusPath("tiff/pillow/multipage.tiff") + "' '" + out +
                        "' --size 32",
                    &text),
            0)
      << text;
  const auto ico = ReadFileBytes(out);
  // An ICO header of 6 bytes plus one 16-byte entry; bytes 2 to 3 are the type, 1 for an icon, and
  // byte 6 is the first image's width, here the requested 32.
  ASSERT_GE(ico.size(), 22u);
  EXPECT_EQ(Get16(ico, 2), 1) << "an icon";
  EXPECT_EQ(ico[6], 32);
  // The external icon lister must accept the file when it is installed.
  if (HaveTool("icotool")) {
    EXPECT_EQ(RunTool("icotool -l '" + out + "'", &text), 0) << text;
  }
}
