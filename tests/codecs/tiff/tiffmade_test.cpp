// Files made by libtiff's tools and ImageMagick from a photo and from a bilevel
// page, in every coding and layout the reader covers: each loads with libtiff's
// pixels (tiff2rgba) where our rules agree with libtiff's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/codecs/tiff/tiffread_support.h"
#include "tests/support/corpus.h"

namespace {

// One generated case: a label for the trace and the shell command that writes out.tif.
struct TMade {
  const char* Name;
  const char* Command;  // makes "out.tif" in the scratch folder from photo.tif or page.tif
};

// Runs the cases in a scratch folder holding photo.tif (RGB) and page.tif
// (a bilevel page of an odd width).
void CheckMade(const std::string& name, const std::vector<TMade>& cases) {
  // Each call gets its own scratch folder, so both inputs are made again for every test.
  const std::string dir = ScratchDir(name);
  const std::string photo = CorpusPath("tiff/pillow/hopper.tif");
  ASSERT_EQ(RunTool("cp '" + photo + "' '" + dir + "/photo.tif'"), 0);
  // A fax page is WhiteIsZero: netpbm writes it so.
  ASSERT_EQ(RunTool("cd '" + dir + "' && convert photo.tif -resize 203x171! -monochrome page.pbm && "
                    "pnmtotiff -miniswhite page.pbm > page.tif"), 0);
  for (const TMade& m : cases) {
    SCOPED_TRACE(m.Name);
    const std::string out = dir + "/out.tif";
    // Removing out.tif first keeps a command that writes nothing from passing on the previous
    // case's file.
    std::remove(out.c_str());
    std::string text;
    ASSERT_EQ(RunTool("cd '" + dir + "' && " + m.Command, &text), 0) << text;
    int compared = 0;
    // An empty string means our pixels matched tiff2rgba's; compared must come back as 1, so a
    // case that was never compared does not pass.
    EXPECT_EQ(CheckAgainstLibtiff(out, dir, compared), "");
    EXPECT_EQ(compared, 1) << "not compared";
  }
}

}  // namespace

TEST(TiffMade, PhotoThroughTiffcp) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("tiff2rgba");
  // The same RGB photo in each compression with and without the horizontal predictor (:2), as
  // separate planes, tiles and short strips, and in both byte orders.
  CheckMade("tiff-made-photo", {
      {"none", "tiffcp -c none photo.tif out.tif"},
      {"lzw", "tiffcp -c lzw photo.tif out.tif"},
      {"lzw predictor", "tiffcp -c lzw:2 photo.tif out.tif"},
      {"packbits", "tiffcp -c packbits photo.tif out.tif"},
      {"deflate", "tiffcp -c zip photo.tif out.tif"},
      {"deflate predictor", "tiffcp -c zip:2 photo.tif out.tif"},
      {"jpeg", "tiffcp -c jpeg -r 16 photo.tif out.tif"},
      {"jpeg rgb", "tiffcp -c jpeg:r -r 32 photo.tif out.tif"},
      {"separate planes", "tiffcp -p separate photo.tif out.tif"},
      {"separate planes lzw predictor", "tiffcp -p separate -c lzw:2 photo.tif out.tif"},
      {"tiles", "tiffcp -t -w 16 -l 16 photo.tif out.tif"},
      {"tiles lzw predictor", "tiffcp -t -w 48 -l 32 -c lzw:2 photo.tif out.tif"},
      {"tiles jpeg", "tiffcp -t -w 48 -l 48 -c jpeg photo.tif out.tif"},
      {"tiles separate", "tiffcp -t -w 32 -l 16 -p separate photo.tif out.tif"},
      {"rows per strip 7", "tiffcp -r 7 -c packbits photo.tif out.tif"},
      {"big-endian lzw predictor", "tiffcp -B -c lzw:2 photo.tif out.tif"},
      {"big-endian tiles deflate", "tiffcp -B -t -w 32 -l 32 -c zip:2 photo.tif out.tif"},
      {"little-endian", "tiffcp -L -c lzw photo.tif out.tif"},
      {"grey tiff2bw", "tiff2bw photo.tif out.tif"},
      {"grey tiff2bw lzw predictor", "tiff2bw -c lzw:2 photo.tif out.tif"},
  });
}

TEST(TiffMade, BilevelPages) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("fax2tiff");
  REQUIRE_TOOL("pnmtotiff");
  // Group 3 in 1-D and 2-D forms with and without fill bits, Group 4 in strips and tiles, both bit
  // orders, and BlackIsZero pages.
  CheckMade("tiff-made-page", {
      {"none", "tiffcp -c none page.tif out.tif"},
      {"packbits", "tiffcp -c packbits page.tif out.tif"},
      {"lzw", "tiffcp -c lzw page.tif out.tif"},
      {"g3", "tiffcp -c g3 page.tif out.tif"},
      {"g3 2d", "tiffcp -c g3:2d page.tif out.tif"},
      {"g3 fill", "tiffcp -c g3:fill page.tif out.tif"},
      {"g3 2d fill", "tiffcp -c g3:2d:fill -r 40 page.tif out.tif"},
      {"g4", "tiffcp -c g4 page.tif out.tif"},
      {"g4 lsb2msb", "tiffcp -c g4 -f lsb2msb page.tif out.tif"},
      {"g3 2d lsb2msb big-endian", "tiffcp -B -c g3:2d -f lsb2msb page.tif out.tif"},
      {"g4 tiles", "tiffcp -c g4 -t -w 64 -l 64 page.tif out.tif"},
      {"black is zero", "pnmtotiff -minisblack page.pbm > out.tif"},
      {"black is zero, g3", "pnmtotiff -minisblack page.pbm > p.tif && tiffcp -c g3 p.tif out.tif"},
      {"uncompressed tiles", "tiffcp -c none -t -w 48 -l 16 page.tif out.tif"},
  });
}

// fax2tiff wraps raw Group 3 data (here the strip of a file tiffcp coded) in a TIFF of its own.
TEST(TiffMade, Fax2tiff) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("fax2tiff");
  REQUIRE_TOOL("pnmtotiff");
  // 100000 rows per strip exceeds the 171 rows, so the whole page is one strip and strip 0 holds
  // all of the raw Group 3 data.
  const std::string dir = ScratchDir("tiff-made-fax2tiff-raw");
  ASSERT_EQ(RunTool("cd '" + dir + "' && convert '" + CorpusPath("tiff/pillow/hopper.tif") +
                    "' -resize 203x171! -monochrome page.pbm && pnmtotiff -miniswhite page.pbm > page.tif && "
                    "tiffcp -c g3 -r 100000 page.tif g3.tif"), 0);
  const auto g3 = ReadFileBytes(dir + "/g3.tif");
  const TTestTiff t = ParseTestTiff(g3);
  ASSERT_TRUE(t.Ok);
  WriteFileBytes(dir + "/raw.g3", TestTiffStrip(g3, t, 0));
  // Each option set rewraps the same raw data; -X 203 gives the width that raw fax data does not
  // carry.
  for (const char* options : {"", "-4", "-p"}) {
    SCOPED_TRACE(options);
    std::remove((dir + "/out.tif").c_str());
    ASSERT_EQ(RunTool("cd '" + dir + "' && fax2tiff -M " + std::string(options) +
                      " -X 203 -o out.tif raw.g3"), 0);
    int compared = 0;
    EXPECT_EQ(CheckAgainstLibtiff(dir + "/out.tif", dir, compared), "");
    EXPECT_EQ(compared, 1);
  }
}

TEST(TiffMade, ImageMagickLayouts) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiff2rgba");
  // CMYK, 16-bit RGB and grey, 4-bit grey and palette, and alpha images, some recoded by tiffcp
  // into tiles or big-endian order.
  CheckMade("tiff-made-magick", {
      {"cmyk", "convert photo.tif -colorspace CMYK out.tif"},
      {"cmyk lzw", "convert photo.tif -colorspace CMYK -compress lzw out.tif"},
      {"cmyk jpeg tiles", "convert photo.tif -colorspace CMYK p.tif && tiffcp -c jpeg -t -w 64 -l 48 p.tif out.tif"},
      {"rgb 16-bit", "convert photo.tif -depth 16 out.tif"},
      {"rgb 16-bit zip", "convert photo.tif -depth 16 -compress zip out.tif"},
      {"grey 16-bit", "convert photo.tif -colorspace gray -depth 16 out.tif"},
      {"rgb 16-bit lzw predictor big-endian", "convert photo.tif -depth 16 p.tif && tiffcp -B -c lzw:2 p.tif out.tif"},
      {"grey 16-bit deflate predictor", "convert photo.tif -colorspace gray -depth 16 p.tif && tiffcp -c zip:2 p.tif out.tif"},
      {"rgba lzw predictor tiles", "convert photo.tif \\( -size 128x128 gradient: -rotate 90 \\) -alpha off -compose CopyOpacity -composite p.tif && "
                                   "tiffcp -c lzw:2 -t -w 32 -l 32 p.tif out.tif"},
      {"grey 8-bit", "convert photo.tif -colorspace gray -depth 8 out.tif"},
      {"grey 4-bit", "convert photo.tif -colorspace gray -depth 4 out.tif"},
      {"rgba", "convert photo.tif \\( -size 128x128 gradient: -rotate 90 \\) -alpha off -compose CopyOpacity -composite out.tif"},
      {"rgba 16-bit", "convert photo.tif \\( -size 128x128 gradient: \\) -alpha off -compose CopyOpacity -composite -depth 16 out.tif"},
      {"grey alpha", "convert photo.tif -colorspace gray \\( -size 128x128 gradient: -rotate 90 \\) -alpha off -compose CopyOpacity -composite out.tif"},
      {"palette", "convert photo.tif -colors 200 -type Palette out.tif"},
      {"palette 4-bit", "convert photo.tif -colors 16 -type Palette -depth 4 out.tif"},
  });
}

// CIELab goes through our own converter: near libtiff's, not equal.
TEST(TiffMade, CIELabNearLibtiff) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiff2rgba");
  const std::string dir = ScratchDir("tiff-made-lab");
  ASSERT_EQ(RunTool("cd '" + dir + "' && convert '" + CorpusPath("tiff/pillow/hopper.tif") +
                    "' -colorspace Lab lab.tif"), 0);
  const TTiffDecode ours = DecodeTiff(ReadFileBytes(dir + "/lab.tif"));
  ASSERT_TRUE(ours.Ok);
  const TRGBAImage theirs = LibtiffRGBA(dir + "/lab.tif", dir);
  // The difference goes into the test report and must stay within 64, since only closeness is
  // expected.
  const int diff = RGBADifference(ours.Image, theirs);
  RecordProperty("difference", diff);
  EXPECT_GE(diff, 0);
  EXPECT_LE(diff, 64);
}

// A palette image with an alpha sample: libtiff drops the alpha; ImageMagick,
// which wrote it, reads the second sample as alpha (255 opaque), and so do we.
TEST(TiffMade, PaletteWithAlphaAsImageMagick) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("tiff-made-palette-alpha");
  ASSERT_EQ(RunTool("cd '" + dir + "' && convert '" + CorpusPath("tiff/pillow/hopper.tif") +
                    "' \\( -size 128x128 gradient: -rotate 90 \\) -alpha off -compose CopyOpacity -composite -colors 64 -type PaletteAlpha pa.tif"), 0);
  bool ok = false;
  // The layout check makes sure the file really is a palette image with two samples, so the alpha
  // path is the one exercised.
  const TTiffLayout l = LayoutOf(ReadFileBytes(dir + "/pa.tif"), ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(l.Photometric, tpPalette);
  ASSERT_EQ(l.Samples, 2u);
  const TTiffDecode ours = DecodeTiff(ReadFileBytes(dir + "/pa.tif"));
  ASSERT_TRUE(ours.Ok);
  const TRGBAImage theirs = MagickRead(dir + "/pa.tif", dir);
  // The corner's alpha must equal ImageMagick's own reading and be nearly transparent, under 16
  // where 255 is opaque.
  EXPECT_EQ(ours.Image.At(0, 0)[3], theirs.At(0, 0)[3]);
  EXPECT_LT(ours.Image.At(0, 0)[3], 16);
  const int diff = RGBADifference(ours.Image, theirs, 1);
  EXPECT_GE(diff, 0);
  EXPECT_LE(diff, 1);
}
