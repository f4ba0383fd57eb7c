// The EXIF block: our writes read back by us and by exiftool, exiftool's
// writes read by us, and the refusals of what is no EXIF block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codecs/jpeg.h"
#include "codecs/tiff/exifblock.h"
#include "codecs/tiff/tiffexifwrite.h"
#include "image/metadata.h"
#include "tests/codecs/tiff/tiffwrite_support.h"
#include "tests/support/corpus.h"

namespace {

// Fills one params record with camera fields, which both the round trip and the exiftool test
// check field by field.
void SetCameraFields(TIOParamsVals& p) {
  p.EXIFPresent = true;
  p.EXIFMake = "Quelmar Optics";
  p.EXIFModel = "QX-100";
  p.EXIFDateTime = "2026:12:13 10:11:12";
  p.EXIFDateTimeOriginal = "2026:12:13 09:08:07";
  p.EXIFExposureTime = 0.008;
  p.EXIFFNumber = 2.8;
  // Only the first ISO entry is set; the round trip checks that entry alone.
  p.EXIFISOSpeedRatings = {200, 0};
  p.EXIFFocalLength = 35;
  p.EXIFExposureBiasValue = -0.5;
  p.EXIFFlash = 16;
  p.EXIFExifVersion = "0230";
  p.EXIFUserComment = "hello";
  // The EXIF orientation is 6; the round trip expects it back from both the EXIF and the TIFF
  // accessors.
  p.SetEXIFOrientation(6);
  p.SetEXIFXResolution(72);
  p.SetEXIFYResolution(72);
}

TEST(ExifBlock, RoundTrip) {
  TIOParamsVals out(nullptr);
  SetCameraFields(out);
  const std::vector<uint8_t> block = SaveEXIFToBlock(out);
  // Fourteen bytes are the least: the ten-byte header below plus the four-byte offset of the first
  // IFD.
  ASSERT_GE(block.size(), 14u);
  // The block opens with "Exif" and two zero bytes, then a little-endian TIFF header.
  EXPECT_EQ(std::memcmp(block.data(), "Exif\0\0II*\0", 10), 0);
  TIOParamsVals in(nullptr);
  ASSERT_TRUE(LoadEXIFFromBlock(block.data(), int64_t(block.size()), in));
  EXPECT_TRUE(in.EXIFPresent);
  EXPECT_EQ(in.EXIFMake, "Quelmar Optics");
  EXPECT_EQ(in.EXIFModel, "QX-100");
  EXPECT_EQ(in.EXIFDateTime, out.EXIFDateTime);
  EXPECT_EQ(in.EXIFDateTimeOriginal, out.EXIFDateTimeOriginal);
  EXPECT_DOUBLE_EQ(in.EXIFExposureTime, 0.008);
  EXPECT_DOUBLE_EQ(in.EXIFFNumber, 2.8);
  EXPECT_EQ(in.EXIFISOSpeedRatings[0], 200);
  EXPECT_DOUBLE_EQ(in.EXIFExposureBiasValue, -0.5);
  EXPECT_EQ(in.EXIFFlash, 16);
  EXPECT_EQ(in.EXIFExifVersion, "0230");
  EXPECT_EQ(in.EXIFUserComment, "hello");
  // The comment's code comes back as "ASCII" padded with zeros to eight bytes.
  EXPECT_EQ(in.EXIFUserCommentCode, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(in.EXIFOrientation(), 6);
  EXPECT_EQ(in.TIFFOrientation(), 6);
  // The 72 set as XResolution returns as the horizontal DPI.
  EXPECT_EQ(in.DpiX(), 72);
}

TEST(ExifBlock, NoEXIFBlock) {
  // The explicit length keeps the embedded NUL; a plain literal would end the string at it.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42);
  const std::vector<std::string> payloads = {xmp, "Exif", std::string("Exif\0", 5), "", "Exi"};
  for (const std::string& s : payloads) {
    TIOParamsVals p(nullptr);
    // A copy of just the payload's bytes, so that a read past them shows under ASan.
    std::vector<uint8_t> bytes(s.begin(), s.end());
    // The empty payload is passed as a null pointer with size 0.
    EXPECT_FALSE(LoadEXIFFromBlock(bytes.empty() ? nullptr : bytes.data(), int64_t(bytes.size()), p)) << s;
    EXPECT_FALSE(p.EXIFPresent);
  }
  TIOParamsVals p(nullptr);
  p.SetDpiX(150);
  // A valid header whose IFD offset, read little-endian, is 0x7FFFFFFF, far past the 14 bytes.
  const uint8_t damaged[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  // The signature alone makes the block count as EXIF, even though no field can be taken from it.
  EXPECT_TRUE(LoadEXIFFromBlock(damaged, sizeof damaged, p));
  EXPECT_TRUE(p.EXIFPresent);
  EXPECT_EQ(p.DpiX(), 150);  // kept: nothing to take from the block
}

TEST(ExifBlock, RationalsStayInRange) {
  struct TRow {
    double Value;
    bool Signed;
    uint32_t N, D;
  };
  // Worked rows: 2.8 becomes 2800000/1000000; 1e12 clamps to 4294967295/1; a negative unsigned
  // value, NaN and infinity give 0/1; signed -1e12 gives INT32_MIN over 1.
  const TRow rows[] = {
      {2.8, false, 2800000, 1000000},
      {0.008, false, 8000, 1000000},
      {3000, false, 300000000, 100000},
      {1e12, false, 4294967295u, 1},
      {-1, false, 0, 1},
      {-0.5, true, uint32_t(-500000), 1000000},
      {-1e12, true, uint32_t(INT32_MIN), 1},
      {std::nan(""), false, 0, 1},
      {HUGE_VAL, true, 0, 1},
  };
  for (const TRow& r : rows) {
    // Both outputs start at 7, so a row whose outputs were never written cannot pass.
    uint32_t n = 7, d = 7;
    TiffRational(r.Value, n, d, r.Signed);
    EXPECT_EQ(n, r.N) << r.Value;
    EXPECT_EQ(d, r.D) << r.Value;
  }
}

// A JPEG of the picture with the record's EXIF fields, through the JPEG save's metadata step.
std::vector<uint8_t> JPEGWithEXIF(TIOParamsVals& p) {
  TLXBitmap b;
  MakePicture(b, tpSmooth, 40, 30);
  // The metadata step runs before the write, so that the write has the EXIF fields to store.
  JPEGSaveMetadata(p);
  TMemoryStream s;
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  JPEGWriteStream(s, &b, p, progress);
  EXPECT_FALSE(abortFlag);
  return s.Data();
}

TEST(ExifBlock, ExiftoolReadsWhatWeWrite) {
  REQUIRE_TOOL("exiftool");
  TIOParamsVals p(nullptr);
  SetCameraFields(p);
  const std::string file = ScratchDir("exif-ours") + "/ours.jpg";
  WriteFileBytes(file, JPEGWithEXIF(p));
  std::string text;
  // -n prints numbers instead of text and -S prints short "Tag: value" lines, so the output can be
  // compared with one fixed string.
  ASSERT_EQ(RunTool("exiftool -m -n -S -Make -Model -DateTimeOriginal -ExposureTime -FNumber -ISO "
                    "-FocalLength -ExposureCompensation -Flash -Orientation -ExifVersion -UserComment "
                    "-XResolution '" + file + "'", &text), 0);
  EXPECT_EQ(text,
            "Make: Quelmar Optics\nModel: QX-100\nDateTimeOriginal: 2026:12:13 09:08:07\nExposureTime: 0.008\n"
            "FNumber: 2.8\nISO: 200\nFocalLength: 35\nExposureCompensation: -0.5\nFlash: 16\nOrientation: 6\n"
            "ExifVersion: 0230\nUserComment: hello\nXResolution: 72\n");
  std::string warnings;
  RunTool("exiftool -validate -warning -a '" + file + "'", &warnings);
  // Warnings are allowed; only text containing "Error" fails the test.
  EXPECT_EQ(warnings.find("Error"), std::string::npos) << warnings;
}

TEST(ExifBlock, WeReadWhatExiftoolWrites) {
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("exif-theirs");
  // exiftool -o writes the tagged copy cam.jpg and leaves plain.jpg as it was; Orientation#=8 sets
  // the number directly.
  ASSERT_EQ(RunTool("cd '" + dir + "' && convert -size 32x24 gradient:red-blue plain.jpg && exiftool -q -o cam.jpg "
                    "-Make=Acme -Model='Acme 7' -ExposureTime=1/250 -FNumber=5.6 -ISO=400 -FocalLength=50 "
                    "-Orientation#=8 -XResolution=28 -YResolution=28 -ResolutionUnit=cm "
                    "-DateTimeOriginal='2020:01:02 03:04:05' plain.jpg"), 0);
  TMemoryStream s(ReadFileBytes(dir + "/cam.jpg"));
  TLXBitmap b;
  TIOParamsVals p(nullptr);
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  JPEGReadStream(s, &b, p, progress, false);
  ASSERT_FALSE(abortFlag);
  // The EXIF fields are filled only after the JPEG read, from what that read found.
  JPEGLoadMetadata(p);
  EXPECT_TRUE(p.EXIFPresent);
  EXPECT_EQ(p.EXIFMake, "Acme");
  EXPECT_EQ(p.EXIFModel, "Acme 7");
  // The exposure set as 1/250 reads back as 0.004.
  EXPECT_DOUBLE_EQ(p.EXIFExposureTime, 0.004);
  EXPECT_DOUBLE_EQ(p.EXIFFNumber, 5.6);
  EXPECT_EQ(p.EXIFISOSpeedRatings[0], 400);
  EXPECT_DOUBLE_EQ(p.EXIFFocalLength, 50);
  EXPECT_EQ(p.EXIFOrientation(), 8);
  EXPECT_EQ(p.EXIFDateTimeOriginal, "2020:01:02 03:04:05");
  // A ResolutionUnit of 3 is centimetres.
  EXPECT_EQ(p.EXIFResolutionUnit, 3);
  // 28 per centimetre times 2.54 is 71.12 dots per inch, which reads back as 71.
  EXPECT_EQ(p.DpiX(), 71);  // 28 per centimetre
}

}  // namespace
