// quelmar-cli with TIFF outputs and EXIF photos: --compression read back by
// libtiff, Pillow and ImageMagick; photos taken turned come out upright; info
// prints the EXIF fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/controller.h"
#include "tests/codecs/tiff/tiffwrite_support.h"
#include "tests/support/corpus.h"

namespace {

const std::string kCli = std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli";

int Cli(const std::string& args, std::string* out = nullptr) { return RunTool("'" + kCli + "' " + args, out); }

}  // namespace

TEST(TiffExifCli, TiffOutputsReadEverywhere) {
  if (!std::filesystem::exists(kCli)) GTEST_SKIP() << "quelmar-cli is not built";
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  const std::string dir = ScratchDir("tiff-cli");
  ASSERT_EQ(RunTool("convert -size 61x43 plasma:fractal -seed 3 '" + dir + "/photo.jpg'"), 0);
  // Each name is passed as given to --compression, and SCOPED_TRACE labels every failure with it.
  for (const std::string c : {"lzw", "none", "packbits", "g3", "g3-2d", "g4", "jpeg"}) {
    SCOPED_TRACE(c);
    const std::string out = dir + "/out-" + c + ".tif";
    ASSERT_EQ(Cli("convert '" + dir + "/photo.jpg' '" + out + "' --compression " + c), 0);
    // tiffinfo -D decodes the data as well as the tags, and the test expects Complaints to return
    // nothing for it.
    EXPECT_EQ(Complaints("tiffinfo -D '" + out + "'"), "");
    const TRGBAImage magick = MagickRead(out, dir);
    EXPECT_EQ(magick.Width, 61);
    // Pillow is only checked when PillowPython finds an interpreter, and its read must then match
    // ImageMagick's exactly.
    if (!PillowPython().empty()) {
      EXPECT_EQ(RGBADifference(PillowRead(out, dir), magick), 0);
    }
    // Only LZW is checked against the source pixels and libtiff's own RGBA read. JPEG is lossy and
    // the G3 and G4 codings are bilevel, so only the cross-reader checks above apply to them.
    if (c == "lzw") {
      // Lossless: the JPEG's pixels as ImageMagick decodes them, give or take its IDCT.
      EXPECT_LE(RGBADifference(MagickRead(dir + "/photo.jpg", dir), magick), 2);
      EXPECT_EQ(RGBADifference(LibtiffRGBA(out, dir), magick), 0);
    }
  }
  std::string text;
  // A non-zero exit is expected both when --compression is given for a PNG output and when it
  // names zip.
  EXPECT_NE(Cli("convert '" + dir + "/photo.jpg' '" + dir + "/x.png' --compression lzw", &text), 0);
  EXPECT_NE(Cli("convert '" + dir + "/photo.jpg' '" + dir + "/x.tif' --compression zip", &text), 0);
}

TEST(TiffExifCli, TurnedPhotoBecomesUpright) {
  if (!std::filesystem::exists(kCli)) GTEST_SKIP() << "quelmar-cli is not built";
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("jpegtran");
  const std::string dir = ScratchDir("exif-orient");
  // Whole MCUs, so that jpegtran's turn is exact.
  ASSERT_EQ(RunTool("cd '" + dir + "' && convert -size 48x32 plasma:fractal -seed 5 -quality 95 photo.jpg && "
                    "exiftool -q -Orientation#=6 -Make=Phone -o turned6.jpg photo.jpg && "
                    "jpegtran -perfect -rotate 90 -copy none photo.jpg > upright.jpg"), 0);
  ASSERT_EQ(Cli("convert '" + dir + "/turned6.jpg' '" + dir + "/a.ico' --size 32"), 0);
  EXPECT_EQ(CliIconProblem(dir + "/turned6.jpg", dir), "");
  // Decoding and then turning is not bit for bit jpegtran's turn of the coded
  // blocks (libjpeg's IDCT does not commute with transposition): a level or three.
  for (const char* ext : {"png", "ico"}) {
    SCOPED_TRACE(ext);
    const std::string a = dir + "/a." + ext, b = dir + "/b." + ext;
    // Only icons get --size 32; the PNG keeps the turned photo's own size.
    const std::string size = std::string(ext) == "ico" ? " --size 32" : "";
    ASSERT_EQ(Cli("convert '" + dir + "/turned6.jpg' '" + a + "'" + size), 0);
    ASSERT_EQ(Cli("convert '" + dir + "/upright.jpg' '" + b + "'" + size), 0);
    const TRGBAImage ours = MagickRead(a, dir), theirs = MagickRead(b, dir);
    EXPECT_EQ(ours.Width, 32);
    // The 48 x 32 photo, turned, is 32 wide and 48 tall as a PNG and 32 x 32 as an icon.
    EXPECT_EQ(ours.Height, std::string(ext) == "ico" ? 32 : 48);
    const int diff = RGBADifference(ours, theirs);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 3);
  }
  std::string info;
  ASSERT_EQ(Cli("info '" + dir + "/turned6.jpg'", &info), 0);
  // info reports the tags as the file stores them, so orientation is still 6 even though converted
  // output comes out upright.
  EXPECT_NE(info.find("exif make: Phone\n"), std::string::npos) << info;
  EXPECT_NE(info.find("exif orientation: 6\n"), std::string::npos) << info;
}

// The controller is called directly, so this test needs no built tool.
TEST(TiffExifCli, LibraryLoadsTurnOnlyWhenAsked) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("exiftool");
  const std::string dir = ScratchDir("exif-orient-lib");
  ASSERT_EQ(RunTool("cd '" + dir + "' && convert -size 48x32 xc:red p.jpg && exiftool -q -Orientation#=8 -o t.jpg p.jpg"), 0);
  for (bool ask : {false, true}) {
    TTalvexIO io;
    // With EXIFAutoOrient set, the 48 x 32 bitmap with orientation 8 loads 32 wide and reports
    // orientation 1. Without it, the bitmap stays 48 wide and 8 is reported.
    io.Params().EXIFAutoOrient = ask;
    io.LoadFile(dir + "/t.jpg");
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.Bitmap()->Width(), ask ? 32 : 48);
    EXPECT_EQ(io.Params().EXIFOrientation(), ask ? 1 : 8);
  }
}
