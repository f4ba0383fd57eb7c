// The TIFF writer's file layout: strips, tags, insert mode and the refusals.
#include <gtest/gtest.h>

#include "image/metadata.h"
#include "io/controller.h"
#include "tests/codecs/tiff/tiffwrite_support.h"
#include "tests/support/corpus.h"

namespace {

// The first IFD of the bytes.
struct TFirstIFD {
  // The stream is declared before the file, so it is built first and already holds the bytes when
  // the file is constructed on it.
  TMemoryStream stream;
  TTiffFile file;
  std::vector<TTiffEntry> entries;
  bool found = false;
  // Walk fills entries with the directory at index 0 and sets found; a test should check found
  // before it trusts entries.
  explicit TFirstIFD(const std::vector<uint8_t>& bytes) : stream(bytes), file(stream) { file.Walk(0, entries, found); }
  TTiffDir Dir() { return TTiffDir(file, entries); }
};

TEST(TiffWriteFile, StripsOfHalfAMebibyte) {
  TLXBitmap b;
  // Each row is 1000 three-byte pixels, which is 3000 bytes.
  MakePicture(b, tpPhoto, 1000, 1000);
  const TWriteResult w = WriteTiff(b, [](TIOParamsVals&) {});
  ASSERT_TRUE(w.Ok);
  bool ok = false;
  const TTiffLayout l = LayoutOf(w.Bytes, ok);
  ASSERT_TRUE(ok);
  // 200 rows of 3000 bytes make 600000 bytes per strip, and 1000 rows / 200 give five strips.
  EXPECT_EQ(l.RowsPerStrip, 200);
  ASSERT_EQ(l.Offsets.size(), 5u);
  // The last strip holds the full 200 rows, because 1000 divides evenly by 200.
  EXPECT_EQ(l.Counts[4], 600000u);
}

TEST(TiffWriteFile, TagsWithoutEXIF) {
  TLXBitmap b;
  MakePicture(b, tpPage);
  const TWriteResult w = WriteTiff(b, [](TIOParamsVals& p) {
    // One-bit, one-sample page with compression 4, which the writer stores as Group 4.
    p.BitsPerSample = 1, p.SamplesPerPixel = 1, p.TIFFCompression = 4;
    p.SetDpiX(300);
    p.SetDpiY(200);
    // Zero page number and zero page count must still be written as a two-value PageNumber tag.
    p.TIFFPageNumber = 0, p.TIFFPageCount = 0;
  });
  ASSERT_TRUE(w.Ok);
  TFirstIFD f(w.Bytes);
  ASSERT_TRUE(f.found);
  const TTiffDir d = f.Dir();
  EXPECT_EQ(d.Integers(tgPageNumber), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(d.Integers(tgXResolution), std::vector<uint32_t>{});  // RATIONAL, not an integer
  EXPECT_EQ(d.Reals(tgXResolution), std::vector<double>{300});
  EXPECT_EQ(d.Reals(tgYResolution), std::vector<double>{200});
  const TTiffEntry* x = d.Find(tgXResolution);
  ASSERT_NE(x, nullptr);
  // Reads the rational's eight raw bytes (numerator, then denominator) in the file's own byte
  // order, so the stored pair is checked and not just its quotient.
  EXPECT_EQ(f.file.Bytes(*x, 8), (std::vector<uint8_t>{44, 1, 0, 0, 1, 0, 0, 0}));
  // A Group 4 page must say WhiteIsZero with the usual FillOrder and zero T6 options.
  EXPECT_EQ(d.UInt(tgPhotometric, 9), 0u);
  EXPECT_EQ(d.UInt(tgFillOrder, 9), 1u);
  EXPECT_EQ(d.UInt(tgT6Options, 9), 0u);
  // Sorted by tag.
  for (size_t i = 1; i < f.entries.size(); ++i) EXPECT_LT(f.entries[i - 1].Tag, f.entries[i].Tag);
}

TEST(TiffWriteFile, PositionsInRange) {
  TLXBitmap b;
  MakePicture(b, tpPage);
  // A small X position and a very large Y position must both be stored as rationals that read back
  // correctly.
  const TWriteResult w = WriteTiff(b, [](TIOParamsVals& p) { p.TIFFXPos = 3, p.TIFFYPos = 1000000; });
  ASSERT_TRUE(w.Ok);
  TFirstIFD f(w.Bytes);
  const TTiffDir d = f.Dir();
  // The raw numerator and denominator are checked for X; for Y only the value read back is
  // checked.
  EXPECT_EQ(f.file.Bytes(*d.Find(tgXPosition), 8), (std::vector<uint8_t>{0x30, 0x75, 0, 0, 0x10, 0x27, 0, 0}));
  EXPECT_EQ(d.Reals(tgYPosition), std::vector<double>{1000000});
}

// A stream save with the "TIFF" stream header: the offsets count from the
// TIFF's own start, so the load behind the header finds the picture.
TEST(TiffWriteFile, StreamHeaderSaveLoadsBack) {
  TTalvexIO out;
  MakePicture(*out.Bitmap(), tpPhoto);
  out.StreamHeaders = true;
  // LZW is used, so the TIFF's length is not known until it has been written.
  out.Params().TIFFCompression = 5;
  TMemoryStream s;
  out.SaveStream(s, ioTIFF);
  ASSERT_FALSE(out.AbortFlag);
  ASSERT_GT(s.Size(), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data().data()), 4), "TIFF");
  // The 12-byte stream header ends in the length of the TIFF that follows: a 5012-byte stream must
  // hold 5000 here.
  EXPECT_EQ(Get32(s.Data(), 8), uint32_t(s.Size() - 12));
  s.SetPosition(0);
  TTalvexIO in;
  in.StreamHeaders = true;
  in.LoadStream(s);
  ASSERT_FALSE(in.AbortFlag);
  EXPECT_EQ(RGBADifference(FromBitmap(*in.Bitmap()), FromBitmap(*out.Bitmap())), 0);
  // The load must take exactly the header and the TIFF, which leaves the stream at its end.
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(TiffWriteFile, ProgressPerRowAndAbort) {
  // This is shared with the callback through progress.context, and the loop resets it for each
  // run.
  struct TSeen {
    std::vector<int> percents;
    std::atomic<bool>* abort = nullptr;
  } seen;
  TLXBitmap b;
  MakePicture(b, tpPhoto, 20, 50);
  for (bool stop : {false, true}) {
    TMemoryStream s;
    TIOParamsVals p(nullptr);
    std::atomic<bool> abortFlag{false};
    TIOProgress progress;
    progress.abort = &abortFlag;
    // Only the stopping run gets the abort pointer, so the first run reports every row.
    seen = {{}, stop ? &abortFlag : nullptr};
    progress.context = &seen;
    progress.callback = [](void* context, void*, int percent) {
      auto& t = *static_cast<TSeen*>(context);
      t.percents.push_back(percent);
      // Percents rise by two per row on 50 rows, so 50 arrives on the call for row 25.
      if (t.abort && percent >= 50) *t.abort = true;
    };
    const int32_t images = TIFFWriteStream(s, false, &b, p, progress);
    if (!stop) {
      EXPECT_EQ(images, 1);
      ASSERT_EQ(seen.percents.size(), 50u);
      EXPECT_EQ(seen.percents[49], 98);  // Trunc(49 x 100 / 50)
    } else {
      // Ended at row 25: no IFD, and the header still points nowhere.
      EXPECT_EQ(images, 0);
      // Calls for rows 0 to 25 make 26, and the writer stops before row 26.
      EXPECT_EQ(seen.percents.size(), 26u);
      // Bytes 4 to 7 of a TIFF header hold the first IFD offset, which stays zero when no IFD is
      // written.
      EXPECT_EQ(Get32(s.Data(), 4), 0u);
    }
  }
}

TEST(TiffWriteFile, IPTCAndEXIFReadBack) {
  TLXBitmap b;
  MakePicture(b, tpGreyRamp);
  const TWriteResult w = WriteTiff(b, [](TIOParamsVals& p) {
    p.BitsPerSample = 8, p.SamplesPerPixel = 1;
    // Record 2, dataset 120 holds the caption that exiftool reports as Caption-Abstract.
    p.IPTCInfo->AddRecord(2, 120, 5, "hello");
    p.EXIFPresent = true;
    p.EXIFMake = "Maker";
    p.EXIFFNumber = 4;
    p.SetEXIFXResolution(150);
    p.SetEXIFYResolution(150);
  });
  ASSERT_TRUE(w.Ok);
  TMemoryStream s(w.Bytes);
  TLXBitmap back;
  TIOParamsVals p(nullptr);
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  std::unique_ptr<TLXMask> mask;
  int32_t count = 0;
  TIFFReadStream(s, &back, p, progress, false, mask, count);
  ASSERT_FALSE(abortFlag);
  int captions = 0;
  for (int i = 0; i < p.IPTCInfo->Count(); ++i)
    if (p.IPTCInfo->Header(i).dataset == 120) {
      ++captions;
      EXPECT_EQ(p.IPTCInfo->Data(i), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    }
  EXPECT_EQ(captions, 1);
  EXPECT_TRUE(p.EXIFPresent);
  EXPECT_EQ(p.EXIFMake, "Maker");
  EXPECT_DOUBLE_EQ(p.EXIFFNumber, 4);
  // The EXIF resolution comes back as the record's DPI.
  EXPECT_EQ(p.DpiX(), 150);
  // The checks on our own reader above run even when the outside tools are missing.
  if (!HaveTool("exiftool") || !HaveTool("tiffinfo")) GTEST_SKIP() << "exiftool or tiffinfo missing";
  const std::string file = ScratchDir("tiff-write-exif") + "/exif.tif";
  WriteFileBytes(file, w.Bytes);
  EXPECT_EQ(Complaints("tiffinfo -D '" + file + "'"), "");
  std::string text;
  // -n gives plain numbers, -S gives short tag names, and -m lets minor warnings pass.
  ASSERT_EQ(RunTool("exiftool -m -n -S -Make -FNumber -XResolution -Caption-Abstract '" + file + "'", &text), 0);
  EXPECT_EQ(text, "Make: Maker\nFNumber: 4\nXResolution: 150\nCaption-Abstract: hello\n");
}

TEST(TiffWriteFile, ColorMapHasAllEntriesOfTheDepth) {
  TLXBitmap b;
  MakePicture(b, tpFewColours);
  const TWriteResult w = WriteTiff(b, [](TIOParamsVals& p) { p.BitsPerSample = 8, p.SamplesPerPixel = 1, p.TIFFPhotometric = 3; });
  ASSERT_TRUE(w.Ok);
  TFirstIFD f(w.Bytes);
  const std::vector<uint32_t> map = f.Dir().Integers(tgColorMap);
  // An 8-bit palette has 256 entries for each of red, green and blue, which makes 768 values,
  // though the picture uses only five colours.
  ASSERT_EQ(map.size(), 768u);
  // Index 255 is the last red entry, which is past the colours the picture uses.
  EXPECT_EQ(map[255], 0u);  // padding
}

// A stream on which every byte written counts as a mebibyte: a small picture
// then reaches past 4 GiB.
class THugeStream : public TStream {
public:
  // Nothing is ever read back from this stream.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    // Shifting by 20 bits multiplies by one mebibyte, so about 4096 written bytes reach 4 GiB.
    pos_ += count << 20;
    size_ = std::max(size_, pos_);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // Offsets are taken from the start, the current place or the end, as in a normal stream.
    pos_ = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size_) + offset;
    return pos_;
  }
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override { size_ = size; }

private:
  int64_t pos_ = 0, size_ = 0;
};

TEST(TiffWriteFile, PastFourGibibytesRefused) {
  // Covers uncompressed, LZW and Group 4 fax data, each of which must reach the 4 GiB limit.
  for (int compression : {0, 5, 4}) {
    SCOPED_TRACE(compression);
    TLXBitmap b;
    MakePicture(b, tpPhoto, 600, 400);  // busy enough for a few kilobytes of fax code
    THugeStream s;
    TIOParamsVals p(nullptr);
    p.TIFFCompression = uint8_t(compression);
    // Group 4 needs a bilevel layout, so the photo is written as one bit per pixel.
    if (compression == 4) p.BitsPerSample = 1, p.SamplesPerPixel = 1;
    std::atomic<bool> abortFlag{false};
    TIOProgress progress;
    progress.abort = &abortFlag;
    // No image may be counted, and the abort flag must be raised.
    EXPECT_EQ(TIFFWriteStream(s, false, &b, p, progress), 0);
    EXPECT_TRUE(abortFlag);
  }
}

std::vector<uint8_t> TwoPages(TLXBitmap& a, TLXBitmap& b) {
  const TWriteResult first = WriteTiff(a, [](TIOParamsVals& p) { p.TIFFCompression = 5; });
  const TWriteResult both = WriteTiff(b, [](TIOParamsVals& p) {
    // Index 7 is past the only existing image, and the result must still hold two images.
    p.BitsPerSample = 1, p.SamplesPerPixel = 1, p.TIFFCompression = 4, p.TIFFImageIndex = 7;
  }, true, first.Bytes);
  EXPECT_TRUE(both.Ok);
  EXPECT_EQ(both.Images, 2);
  return both.Bytes;
}

TEST(TiffWriteFile, InsertAtTheFront) {
  TLXBitmap photo, page, grey;
  MakePicture(photo, tpPhoto);
  MakePicture(page, tpPage);
  MakePicture(grey, tpGreyRamp, 30, 20);
  const std::vector<uint8_t> two = TwoPages(photo, page);
  const TWriteResult three = WriteTiff(grey, [](TIOParamsVals& p) {
    // Index 0 puts the grey ramp before the two existing images.
    p.BitsPerSample = 8, p.SamplesPerPixel = 1, p.TIFFImageIndex = 0;
  }, true, two);
  ASSERT_TRUE(three.Ok);
  EXPECT_EQ(three.Images, 3);
  // This is the order the insert should produce, image by image.
  TLXBitmap* order[] = {&grey, &photo, &page};
  for (int i = 0; i < 3; ++i) {
    const TTiffDecode d = DecodeTiff(three.Bytes, i);
    ASSERT_TRUE(d.Ok) << i;
    EXPECT_EQ(d.Count, 3);
    EXPECT_EQ(RGBADifference(d.Image, FromBitmap(*order[i])), 0) << i;
  }
  if (!HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  const std::string file = ScratchDir("tiff-write-insert") + "/three.tif";
  WriteFileBytes(file, three.Bytes);
  EXPECT_EQ(Complaints("tiffinfo -D '" + file + "'"), "");
  std::string text;
  // One "TIFF Directory" line per image, so three are expected.
  RunTool("tiffinfo '" + file + "' | grep -c 'TIFF Directory'", &text);
  EXPECT_EQ(text, "3\n");
}

TEST(TiffWriteFile, InsertRefusesLoopsAndOtherByteOrders) {
  TLXBitmap photo, page;
  MakePicture(photo, tpPhoto);
  MakePicture(page, tpPage);
  std::vector<uint8_t> loop = TwoPages(photo, page);
  // The second IFD's next pointer back to the first.
  const uint32_t first = Get32(loop, 4);
  // An IFD is a 16-bit entry count, then 12 bytes per entry, then the next IFD offset: 15 entries
  // at offset 8 put that offset at 8 + 2 + 180 = 190.
  const uint32_t second = Get32(loop, first + 2 + Get16(loop, first) * 12);
  Put32(loop, second + 2 + Get16(loop, second) * 12, first);
  std::vector<uint8_t> motorola = loop;
  // The header claims big-endian order while every value stays little-endian.
  motorola[0] = motorola[1] = 'M';
  // The third case is a header cut to its byte-order mark.
  for (const auto& bytes : {loop, motorola, std::vector<uint8_t>{'I', 'I'}}) {
    const TWriteResult w = WriteTiff(photo, [](TIOParamsVals& p) { p.TIFFImageIndex = 9; }, true, bytes);
    EXPECT_FALSE(w.Ok);
    EXPECT_EQ(w.Images, 0);
    // A refused insert must leave the existing bytes untouched.
    EXPECT_EQ(w.Bytes, bytes);
  }
}

}  // namespace
