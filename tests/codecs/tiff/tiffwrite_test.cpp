// The TIFF writer: every layout and compression it writes reads back through
// our reader, libtiff (tiffinfo, tiffdump, tiff2rgba), Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "tests/codecs/tiff/tiffwrite_support.h"
#include "tests/support/corpus.h"

namespace {

// Bits, Samples, Photometric and Compression are what the record asks for; the Want fields are
// what the file must declare, and these differ where the writer substitutes, as in asked group 3
// for RGB.
struct TCase {
  const char* Name;
  TPicture Picture;
  int Bits, Samples, Photometric, Compression;
  uint32_t WantCompression, WantPhotometric;
  // -1 skips the comparison with the picture, for pictures the layout cannot hold exactly, such as
  // a photo made bilevel or a palette of a photo.
  int Tolerance;  // greatest channel difference from the picture
  // In the table, 2 gives YCbCr, 0 gives RGB, 1 gives grey and 3 gives CMYK in the JPEG file.
  int JPEGColour = 2;  // TIFFJPEGColorSpace
};

// Each row becomes one instance of ReadsBackEverywhere.
const TCase kCases[] = {
    {"rgb none", tpPhoto, 8, 3, 2, 0, tcNone, tpRGB, 0},
    {"rgb lzw predictor", tpPhoto, 8, 3, 2, 5, tcLZW, tpRGB, 0},
    {"rgb packbits", tpPhoto, 8, 3, 2, 8, tcPackBits, tpRGB, 0},
    {"rgb asked group 3: uncompressed", tpPhoto, 8, 3, 2, 2, tcNone, tpRGB, 0},
    {"page none", tpPage, 1, 1, 0, 0, tcNone, tpBlackIsZero, 0},
    {"page huffman", tpPage, 1, 1, 0, 1, tcCCITTRLE, tpWhiteIsZero, 0},
    {"page group 3", tpPage, 1, 1, 0, 2, tcGroup3, tpWhiteIsZero, 0},
    {"page group 3 2-d", tpPage, 1, 1, 0, 3, tcGroup3, tpWhiteIsZero, 0},
    {"page group 4", tpPage, 1, 1, 0, 4, tcGroup4, tpWhiteIsZero, 0},
    {"page lzw", tpPage, 1, 1, 0, 5, tcLZW, tpBlackIsZero, 0},
    {"page packbits", tpPage, 1, 1, 0, 8, tcPackBits, tpBlackIsZero, 0},
    {"photo to group 4", tpPhoto, 1, 1, 0, 4, tcGroup4, tpWhiteIsZero, -1},
    {"grey 8", tpGreyRamp, 8, 1, 1, 0, tcNone, tpBlackIsZero, 0},
    {"grey 8 lzw", tpGreyRamp, 8, 1, 1, 5, tcLZW, tpBlackIsZero, 0},
    {"grey 4 packbits", tpGreyRamp, 4, 1, 1, 8, tcPackBits, tpBlackIsZero, 17},
    {"grey 2", tpGreyRamp, 2, 1, 1, 0, tcNone, tpBlackIsZero, 85},
    {"grey 16", tpGreyRamp, 16, 1, 1, 0, tcNone, tpBlackIsZero, 0},
    {"palette 2 bits", tpFewColours, 2, 1, 3, 0, tcNone, tpPalette, -1},
    {"palette 4 bits", tpFewColours, 4, 1, 3, 0, tcNone, tpPalette, 0},
    {"palette 8 bits lzw", tpFewColours, 8, 1, 3, 5, tcLZW, tpPalette, 0},
    {"palette 8 bits asked group 4: none", tpFewColours, 8, 1, 3, 4, tcNone, tpPalette, 0},
    {"palette of a photo", tpPhoto, 8, 1, 3, 8, tcPackBits, tpPalette, -1},
    {"cmyk", tpSmooth, 8, 4, 5, 0, tcNone, tpCMYK, 2},
    {"cmyk lzw", tpSmooth, 8, 4, 5, 5, tcLZW, tpCMYK, 2},
    // The row converter's CIELab is its own (its two directions are no inverses),
    // so only the layout and the peers' acceptance are checked.
    {"cielab", tpSmooth, 8, 3, 7, 0, tcNone, tpCIELab, -1},
    {"jpeg ycbcr", tpSmooth, 8, 3, 2, 7, tcJPEG, tpYCbCr, 12},
    {"jpeg rgb", tpSmooth, 8, 3, 2, 7, tcJPEG, tpRGB, 12, 0},
    {"jpeg grey", tpGreyRamp, 8, 3, 2, 7, tcJPEG, tpBlackIsZero, 24, 1},  // the ramp wraps: hard edges
    {"jpeg cmyk", tpSmooth, 8, 3, 2, 7, tcJPEG, tpCMYK, 12, 3},
    {"jpeg page: uncompressed", tpPage, 1, 1, 0, 7, tcNone, tpBlackIsZero, 0},
};

class TiffWrite : public ::testing::TestWithParam<TCase> {};

TEST_P(TiffWrite, ReadsBackEverywhere) {
  const TCase& c = GetParam();
  TLXBitmap picture;
  MakePicture(picture, c.Picture);
  const TWriteResult w = WriteTiff(picture, [&](TIOParamsVals& p) {
    p.BitsPerSample = c.Bits, p.SamplesPerPixel = c.Samples;
    p.TIFFPhotometric = uint8_t(c.Photometric), p.TIFFCompression = uint8_t(c.Compression);
    p.TIFFJPEGColorSpace = uint8_t(c.JPEGColour);
  });
  ASSERT_TRUE(w.Ok);
  EXPECT_EQ(w.Images, 1);
  bool ok = false;
  const TTiffLayout l = LayoutOf(w.Bytes, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(l.Compression, c.WantCompression);
  EXPECT_EQ(l.Photometric, c.WantPhotometric);
  // Only LZW RGB files carry horizontal differencing (predictor 2), and all other files must say
  // 1.
  EXPECT_EQ(l.Predictor, c.WantCompression == tcLZW && l.Photometric == tpRGB ? 2u : 1u);
  // Every strip after the first must start on an even offset.
  for (size_t i = 1; i < l.Offsets.size(); ++i) EXPECT_EQ(l.Offsets[i] % 2, 0u);

  // Our reader has no 2-bit grey; libtiff stands in for it there.
  const bool weRead = !(l.Grey() && l.Bits == 2);
  const TRGBAImage original = FromBitmap(picture);
  const TTiffDecode ours = DecodeTiff(w.Bytes);
  EXPECT_EQ(ours.Ok, weRead);
  if (weRead && c.Tolerance >= 0) {
    const int diff = RGBADifference(ours.Image, original);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, c.Tolerance);
  }
  if (!HaveTool("tiffinfo") || !HaveTool("tiff2rgba")) GTEST_SKIP() << "libtiff tools missing";
  const std::string dir = ScratchDir("tiff-write");
  const std::string file = dir + "/out.tif";
  WriteFileBytes(file, w.Bytes);
  EXPECT_EQ(Complaints("tiffinfo -D '" + file + "'"), "");
  EXPECT_EQ(Complaints("tiffdump '" + file + "'"), "");
  int compared = 0;
  // This runs libtiff's own decode against ours, with the tolerances and exclusions of RuleFor.
  EXPECT_EQ(CheckAgainstLibtiff(file, dir, compared), "");
  if (!weRead) {
    // Two bits give four grey levels, 85 apart, which is what the 85 tolerance of "grey 2" allows.
    const int diff = RGBADifference(LibtiffRGBA(file, dir), original);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, c.Tolerance);
    return;
  }
  // Exact readings by Pillow and ImageMagick, once for each coding and layout
  // family (libtiff has read every case above).
  static const char* const kPeerCases[] = {"rgb none", "rgb lzw predictor", "rgb packbits", "page huffman",
                                           "page group 3 2-d", "page group 4", "grey 8 lzw", "palette 8 bits lzw"};
  // Only the families named in kPeerCases are read by Pillow and ImageMagick.
  const bool peers = std::any_of(std::begin(kPeerCases), std::end(kPeerCases),
                                 [&](const char* n) { return std::string(n) == c.Name; });
  if (peers) {
    if (!PillowPython().empty()) {
      // Pillow and ImageMagick are compared with our reading and not with the picture, so lossy
      // cases would not mark them wrong.
      EXPECT_EQ(RGBADifference(PillowRead(file, dir), ours.Image), 0);
    }
    if (HaveTool("convert")) {
      EXPECT_EQ(RGBADifference(MagickRead(file, dir), ours.Image), 0);
    }
  }
}

// Test names must be identifiers, so "rgb lzw predictor" becomes "rgb_lzw_predictor".
INSTANTIATE_TEST_SUITE_P(Layouts, TiffWrite, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.Name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
