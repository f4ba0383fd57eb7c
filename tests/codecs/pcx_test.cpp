/*
 * Tests the PCX codec by building files byte by byte with TPcxFile, decoding them with
 * PCXReadStream and encoding with PCXWriteStream through TCodec. TCodec owns the parameter record
 * and ties the progress record's abort pointer to its own flag, so a read or write has failed
 * exactly when that flag is set. The reading tests cover runs that cross lines, end and header
 * palettes, bit planes, refused headers and the data size limit. The writing tests cover run
 * codes, line padding, palettes, refused depths and short streams. Corpus files, netpbm,
 * ImageMagick and Pillow serve as independent decoders and encoders, and the last tests go through
 * the TTalvexIO controller and the command-line tool.
 */
#include "codecs/pcx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "image/bitmap.h"
#include "io/controller.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"

namespace {

// A PCX file put together byte by byte.
struct TPcxFile {
  // The defaults describe an RLE-coded, 8-bit, single-plane picture of one pixel; the bounds are
  // inclusive, so xmax = 1 means a width of 2.
  uint8_t version = 5, encoding = 1, bits = 8, planes = 1;
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  // Written to both the horizontal and the vertical resolution fields.
  int dpi = 72;
  int bytesPerLine = 2;
  std::vector<TRGB> palette16;
  std::vector<uint8_t> data;
  std::vector<uint8_t> tail;  // after the data (an end palette)

  std::vector<uint8_t> Bytes() const {
    // The header is 128 bytes, zero wherever no field is set. Byte 0 holds the manufacturer value
    // 10, and the 16-colour palette fills bytes 16 to 63 as red, green, blue triples.
    std::vector<uint8_t> v(128, 0);
    v[0] = 10; v[1] = version; v[2] = encoding; v[3] = bits;
    Put16(v, 4, uint32_t(xmin)); Put16(v, 6, uint32_t(ymin));
    Put16(v, 8, uint32_t(xmax)); Put16(v, 10, uint32_t(ymax));
    Put16(v, 12, uint32_t(dpi)); Put16(v, 14, uint32_t(dpi));
    for (size_t i = 0; i < palette16.size(); ++i) {
      v[16 + 3 * i] = palette16[i].r; v[17 + 3 * i] = palette16[i].g; v[18 + 3 * i] = palette16[i].b;
    }
    // The plane count goes at byte 65 and the bytes per plane line at 66; the data and the tail
    // follow the header directly.
    v[65] = planes;
    Put16(v, 66, uint32_t(bytesPerLine));
    v.insert(v.end(), data.begin(), data.end());
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  }
};

// 0x0C and 256 (red, green, blue) entries, entry i = (i, 255 - i, 7).
std::vector<uint8_t> EndPalette(uint8_t marker = 0x0C) {
  // Totals 769 bytes, so entry 200 is red 200, green 55, blue 7.
  std::vector<uint8_t> p{marker};
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(255 - i), 7});
  return p;
}

// Bundles one set of parameters with a progress record whose abort pointer is this codec's flag,
// so the read and write functions report failure by setting abortFlag.
struct TCodec {
  TIOParamsVals params{nullptr};
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  TCodec() { progress.abort = &abortFlag; }

  // Clears the flag first so an earlier failure cannot leak into this result. A size of -1 passes
  // the whole file as the data size, while other values test the reader's own limit.
  bool Read(const std::vector<uint8_t>& file, TLXBitmap& b, bool paramsOnly = false, int64_t size = -1) {
    abortFlag = false;
    TMemoryStream s(file);
    PCXReadStream(s, &b, params, progress, paramsOnly, size < 0 ? int64_t(file.size()) : size);
    return !abortFlag;
  }
  // Writes into a fresh memory stream and returns its bytes; the caller checks abortFlag to see
  // whether it failed.
  std::vector<uint8_t> Write(TLXBitmap& b) {
    abortFlag = false;
    TMemoryStream s;
    PCXWriteStream(s, &b, params, progress);
    return s.Data();
  }
};

TRGB Px(TLXBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }

// Deterministic colours that vary in every channel; the products wrap modulo 256 through the
// uint8_t casts.
TRGB Photo(int x, int y) { return TRGB{uint8_t(x * 13 + y), uint8_t(y * 29), uint8_t((x ^ y) * 7)}; }

}  // namespace

// ---------------------------------------------------------------- reading

TEST(PCXRead, RunsCarryAcrossPlaneLinesAndRows) {
  // 24 bits, 2 x 2: one run of 5 fills red and green of row 0 and the first
  // blue byte; another runs from row 0's last blue byte into row 1's red line.
  TPcxFile f;
  // Each row holds three 2-byte plane lines: R R G G B B. 0xC5 0x10 is a run of five 0x10 bytes,
  // with the count in the low six bits, filling row 0's red line, green line and first blue byte.
  // 0xC3 0x20 gives three 0x20 bytes: row 0's last blue byte and row 1's whole red line. The rest
  // are literals for row 1's green and blue.
  f.planes = 3; f.xmax = 1; f.ymax = 1; f.bytesPerLine = 2;
  f.data = {0xC5, 0x10, 0xC3, 0x20, 0x31, 0x32, 0x41, 0x42};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  ASSERT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(Px(b, 0, 0), (TRGB{0x10, 0x10, 0x10}));  // blue, green, red
  EXPECT_EQ(Px(b, 1, 0), (TRGB{0x20, 0x10, 0x10}));
  EXPECT_EQ(Px(b, 0, 1), (TRGB{0x41, 0x31, 0x20}));
  EXPECT_EQ(Px(b, 1, 1), (TRGB{0x42, 0x32, 0x20}));
  // No colour map is reported for 24-bit data.
  EXPECT_EQ(c.params.SamplesPerPixel, 3);
  EXPECT_EQ(c.params.ColorMapCount, 0);
}

TEST(PCXRead, EndPaletteOnlyBehindItsMarker) {
  TPcxFile f;
  f.xmax = 2; f.bytesPerLine = 4;
  // Width 3 in 4-byte lines: index 0, then a run of two 200s, then the padding byte.
  f.data = {0, 0xC2, 200, 0};
  f.tail = EndPalette();
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  // Index 0 maps through the end palette to red 0, green 255, blue 7, written here blue first.
  EXPECT_EQ(Px(b, 0, 0), (TRGB{7, 255, 0}));
  EXPECT_EQ(Px(b, 2, 0), (TRGB{7, 55, 200}));
  ASSERT_EQ(c.params.ColorMapCount, 256);
  EXPECT_EQ(c.params.ColorMap[200], (TRGB{7, 55, 200}));  // blue, green, red in memory
  // Without the marker those 769 bytes may be anything: the indexes are grey.
  f.tail = EndPalette(0x0D);
  // The same codec is reused; the parameter record is filled again from this file.
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 2, 0), (TRGB{200, 200, 200}));
  EXPECT_EQ(c.params.ColorMap[200], (TRGB{200, 200, 200}));
}

TEST(PCXRead, SixteenColourBitPlanesAndPackedNibbles) {
  std::vector<TRGB> pal16;
  for (int i = 0; i < 16; ++i) pal16.push_back(TRGB{uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
  TPcxFile ega;
  // Nine pixels in four 1-bit planes of 2 bytes each, stored uncompressed. The 8 data bytes are
  // planes 0 to 3 in order, and plane k supplies bit k of the index.
  ega.bits = 1; ega.planes = 4; ega.xmax = 8; ega.bytesPerLine = 2; ega.encoding = 0;
  ega.palette16 = pal16;
  // Pixel 0: planes 0 and 3 set (index 9); pixel 8: plane 1 (index 2).
  ega.data = {0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(ega.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 0), pal16[9]);
  EXPECT_EQ(Px(b, 8, 0), pal16[2]);
  EXPECT_EQ(Px(b, 4, 0), pal16[0]);
  // The four 1-bit planes are reported as one 4-bit sample per pixel with a 16-entry map.
  EXPECT_EQ(c.params.BitsPerSample, 4);
  EXPECT_EQ(c.params.SamplesPerPixel, 1);
  EXPECT_EQ(c.params.ColorMapCount, 16);

  TPcxFile nibbles;
  // One plane of 4 bits at width 3: 0x3A gives indexes 3 and 10, and 0x5F gives index 5 from its
  // high nibble.
  nibbles.bits = 4; nibbles.xmax = 2; nibbles.encoding = 0; nibbles.palette16 = pal16;
  nibbles.data = {0x3A, 0x5F};  // an odd width uses the last byte's high nibble
  ASSERT_TRUE(c.Read(nibbles.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 0), pal16[3]);
  EXPECT_EQ(Px(b, 1, 0), pal16[10]);
  EXPECT_EQ(Px(b, 2, 0), pal16[5]);
}

TEST(PCXRead, OneBitRowsAndHeaderFields) {
  TPcxFile f;
  // Width is 14 - 5 + 1 = 10 and height is 3 - 2 + 1 = 2. Row 0 is the literals 0xA5 0x80 and row
  // 1 is a run of two 0xFF; a resolution of 0 is read as 300.
  f.bits = 1; f.xmin = 5; f.xmax = 14; f.ymin = 2; f.ymax = 3; f.bytesPerLine = 2; f.dpi = 0;
  f.data = {0xA5, 0x80, 0xC2, 0xFF};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  ASSERT_EQ(b.PixelFormat(), lx1g);
  EXPECT_EQ(b.Width(), 10);
  EXPECT_EQ(b.Height(), 2);
  // 1-bit bytes land in the bitmap exactly as stored.
  EXPECT_EQ(b.Scanline(0)[0], 0xA5);
  EXPECT_EQ(b.Scanline(1)[0], 0xFF);
  EXPECT_EQ(c.params.DpiX(), 300);
  EXPECT_EQ(c.params.DpiY(), 300);
  EXPECT_EQ(c.params.ColorMapCount, 2);
  EXPECT_EQ(c.params.PCXVersion, 5);
}

TEST(PCXRead, HostileHeadersAndDataFailCleanly) {
  struct Case {
    const char* what;
    void (*edit)(TPcxFile&);
  };
  // The manufacturer case edits nothing that matters; its byte 0 is set to 11 after building, in
  // the loop below.
  const Case cases[] = {
      {"manufacturer", [](TPcxFile& f) { f.version = 5; f.data.clear(); }},  // replaced below
      {"9 bits", [](TPcxFile& f) { f.bits = 9; }},
      {"encoding 2", [](TPcxFile& f) { f.encoding = 2; }},
      {"Xmax below Xmin", [](TPcxFile& f) { f.xmin = 3; f.xmax = 1; }},
      {"Ymax below Ymin", [](TPcxFile& f) { f.ymin = 1; f.ymax = 0; }},
      {"bytes per line below the width", [](TPcxFile& f) { f.xmax = 40; }},
      {"bytes per line 0", [](TPcxFile& f) { f.bytesPerLine = 0; }},
      {"two planes", [](TPcxFile& f) { f.planes = 2; }},
      {"four 8-bit planes", [](TPcxFile& f) { f.planes = 4; }},
      {"data ends early", [](TPcxFile& f) { f.ymax = 3; }},
      {"huge claim, tiny data", [](TPcxFile& f) { f.xmax = 65534; f.ymax = 65535; f.bytesPerLine = 65535; }},
  };
  // Every case starts from a valid 2-by-1 8-bit file whose two data bytes are literals and then
  // breaks one thing. For example, xmax = 40 claims 41 pixels in 2-byte lines, and ymax = 3 needs
  // 8 data bytes where only 2 exist.
  for (const Case& k : cases) {
    TPcxFile f;
    f.xmax = 1; f.bytesPerLine = 2;
    f.data = {1, 2};
    k.edit(f);
    std::vector<uint8_t> bytes = f.Bytes();
    if (std::string(k.what) == "manufacturer") bytes[0] = 11;
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(bytes, b)) << k.what;
    // At most 64 pixels may be allocated, so a refused header must not size the bitmap first; the
    // huge case claims 65535 by 65536 pixels.
    EXPECT_LE(int64_t(b.Width()) * b.Height(), 64) << k.what;
  }
  // Wrong manufacturer: the record stays untouched.
  TCodec c;
  TLXBitmap b;
  TPcxFile f;
  std::vector<uint8_t> bytes = f.Bytes();
  bytes[0] = 0;
  c.params.PCXVersion = 77;
  EXPECT_FALSE(c.Read(bytes, b));
  EXPECT_EQ(c.params.PCXVersion, 77);
  // Shorter than a header, and a data size below the header's.
  EXPECT_FALSE(c.Read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100), b));
  EXPECT_FALSE(c.Read(TPcxFile{}.Bytes(), b, false, 127));
}

TEST(PCXRead, DataSizeLimitsTheDataAndNeverPassesTheStream) {
  TPcxFile f;
  f.xmax = 2; f.bytesPerLine = 4;
  // Pixel 2 has index 3, which the end palette maps to red 3, green 252, blue 7.
  f.data = {1, 2, 3, 0};
  f.tail = EndPalette();
  const std::vector<uint8_t> bytes = f.Bytes();
  TCodec c;
  TLXBitmap b;
  // A "PCX2" header claiming far more than the stream holds.
  ASSERT_TRUE(c.Read(bytes, b, false, int64_t(1) << 40));
  // The reader must limit the claimed size to the stream's end and still find the palette there.
  EXPECT_EQ(Px(b, 2, 0), (TRGB{7, 252, 3}));
  // A data size that ends before the palette: no palette (grey), and no read
  // before the start.
  std::vector<uint8_t> more = bytes;
  // 900 bytes of 0xC0 follow the palette. With the data size set to the original length, the
  // palette must be taken from the end of that size, not from the end of the stream.
  more.insert(more.end(), 900, 0xC0);
  ASSERT_TRUE(c.Read(more, b, false, int64_t(bytes.size())));
  EXPECT_EQ(Px(b, 2, 0), (TRGB{7, 252, 3}));
  // 132 is the header plus the 4 data bytes, leaving no room for a 769-byte palette. The reader
  // must fall back to grey, so index 3 becomes (3, 3, 3).
  ASSERT_TRUE(c.Read(bytes, b, false, 132));
  EXPECT_EQ(Px(b, 2, 0), (TRGB{3, 3, 3}));
}

TEST(PCXRead, ParamsOnlyLeavesTheBitmap) {
  TPcxFile f;
  f.xmax = 2; f.bytesPerLine = 4; f.dpi = 96;
  f.data = {1, 2, 3, 0};
  f.tail = EndPalette();
  TCodec c;
  TLXBitmap b;
  // With paramsOnly set, the record is filled, including width, resolution and the end palette,
  // without allocating pixels.
  ASSERT_TRUE(c.Read(f.Bytes(), b, true));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(c.params.Width, 3);
  EXPECT_EQ(c.params.DpiX(), 96);
  EXPECT_EQ(c.params.ColorMapCount, 256);
}

// ---------------------------------------------------------------- writing

TEST(PCXWrite, RunLengthCodesOfOneLine) {
  uint8_t out[512];
  std::vector<uint8_t> hundred(100, 9);
  // A run stops at 63, the most the low six bits can hold: 100 nines become 0xFF 9 for 63 and 0xE5
  // 9 for the remaining 37.
  ASSERT_EQ(PCXEncodeLine(hundred.data(), 100, 1, out), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 9, 0xE5, 9}));
  const uint8_t single[] = {0xC5, 1, 2, 2};
  // 0xC5 has both top bits set, so even alone it must be coded as a run of one, 0xC1 0xC5. The 1
  // is a literal, and the pair of 2s becomes 0xC2 2.
  ASSERT_EQ(PCXEncodeLine(single, 4, 1, out), 5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0xC1, 0xC5, 1, 0xC2, 2}));
  // At a stride, and an odd count gets its padding byte.
  const uint8_t strided[] = {4, 0, 0, 4, 0, 0, 5, 0, 0};
  // With stride 3 the encoder reads bytes 0, 3 and 6, giving 4, 4, 5. The odd count of 3 gets a
  // zero byte that makes the line even, and both 5 and 0 stay literals.
  ASSERT_EQ(PCXEncodeLine(strided, 3, 3, out), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xC2, 4, 5, 0}));
}

TEST(PCXWrite, EightBitHasEvenLinesAndEndPalette) {
  TLXBitmap b;
  FillRGB(b, 5, 2, [](int x, int) { return TRGB{uint8_t(x * 50), 0, 0}; });
  TCodec c;
  // One 8-bit sample per pixel selects paletted output, and compression 0 stores the lines
  // uncompressed.
  c.params.BitsPerSample = 8;
  c.params.SamplesPerPixel = 1;
  c.params.PCXCompression = 0;
  const std::vector<uint8_t> v = c.Write(b);
  ASSERT_FALSE(c.abortFlag);
  // Five pixels round up to 6 bytes per line, so the file is 128 + 2 * 6 + 769 = 909 bytes.
  EXPECT_EQ(Get16(v, 66), 6);
  ASSERT_EQ(v.size(), 128 + 2 * 6 + 769u);
  EXPECT_EQ(v[128 + 5], 0);  // the padding byte
  EXPECT_EQ(v[v.size() - 769], 0x0C);
  c.params.PCXCompression = 1;
  const std::vector<uint8_t> rle = c.Write(b);
  EXPECT_EQ(rle[2], 1);
  EXPECT_EQ(rle[rle.size() - 769], 0x0C);
  TLXBitmap back;
  // The five distinct reds fit the palette, so row 1 comes back exactly.
  ASSERT_TRUE(c.Read(rle, back));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Px(back, x, 1), Px(b, x, 1)) << x;
}

TEST(PCXWrite, UnsupportedDepthWritesNothing) {
  TLXBitmap b;
  FillRGB(b, 3, 3, Photo);
  // 2 bits, 16-bit RGB, four 8-bit samples and 5-bit RGB must each yield no bytes and a raised
  // flag.
  for (auto [bps, spp] : {std::pair{2, 1}, std::pair{16, 3}, std::pair{8, 4}, std::pair{5, 3}}) {
    TCodec c;
    c.params.BitsPerSample = bps;
    c.params.SamplesPerPixel = spp;
    EXPECT_TRUE(c.Write(b).empty()) << bps << "x" << spp;
    EXPECT_TRUE(c.abortFlag);
  }
}

TEST(PCXWrite, TwoColoursAtOneBitKeepTheirColoursDarkerFirst) {
  TLXBitmap b;
  // Columns where x % 3 is 0 get red 90, green 0, blue 30, and the rest get red 250, green 200,
  // blue 0, since TRGB lists blue first.
  FillRGB(b, 9, 2, [](int x, int) { return x % 3 ? TRGB{0, 200, 250} : TRGB{30, 0, 90}; });
  TCodec c;
  c.params.BitsPerSample = 1;
  const std::vector<uint8_t> v = c.Write(b);
  ASSERT_FALSE(c.abortFlag);
  EXPECT_EQ(v[3], 1);
  // The header palette holds the darker colour as entry 0 and the lighter colour as entry 1.
  EXPECT_EQ((std::vector<uint8_t>(v.begin() + 16, v.begin() + 22)),
            (std::vector<uint8_t>{90, 0, 30, 250, 200, 0}));  // (red, green, blue)
  TLXBitmap back;
  ASSERT_TRUE(c.Read(v, back));
  // Row 0 goes dark, light, light, repeated, so bits 0 1 1 0 1 1 0 1 make 0x6D. Pixel 8 is light
  // and sets the high bit of the next byte.
  EXPECT_EQ(back.Scanline(0)[0], 0x6D);
  EXPECT_EQ(back.Scanline(0)[1] & 0x80, 0x80);
}

TEST(PCXWrite, RoundTripsEveryDepth) {
  TLXBitmap src;
  // Red is 0 or 255 and green takes one of 7 steps, giving 14 colours: few enough for 4 and 8 bits
  // to hold exactly, but more than 1 bit can.
  FillRGB(src, 13, 7, [](int x, int y) { return TRGB{uint8_t(x < 6 ? 0 : 255), uint8_t(y * 30), 0}; });
  for (int depth : {1, 4, 8, 24}) {
    for (int rle : {0, 1}) {
      TCodec c;
      c.params.BitsPerSample = depth == 24 ? 8 : depth;
      c.params.SamplesPerPixel = depth == 24 ? 3 : 1;
      c.params.PCXCompression = uint8_t(rle);
      // The resolution must survive the round trip at every depth and with both codings.
      c.params.SetDpiX(150);
      const std::vector<uint8_t> v = c.Write(src);
      ASSERT_FALSE(c.abortFlag) << depth;
      TCodec r;
      TLXBitmap back;
      ASSERT_TRUE(r.Read(v, back)) << depth << " " << rle;
      EXPECT_EQ(r.params.DpiX(), 150);
      EXPECT_EQ(back.Width(), 13);
      if (depth == 1) continue;  // more than two colours: thresholded
      int bad = 0;
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) bad += !(Px(back, x, y) == Px(src, x, y));
      EXPECT_EQ(bad, 0) << depth << " " << rle;  // 14 colours fit 16
    }
  }
}

TEST(PCXWrite, ShortStreamSetsAbortFlag) {
  // The stream accepts writes only until it holds 200 bytes and reports shorter counts after that.
  // A 40-by-40 picture needs more, so the writer must notice the short count and raise the flag.
  struct TFull : TMemoryStream {
    int64_t Write(const void* b, int64_t n) override {
      return TMemoryStream::Write(b, std::min<int64_t>(n, std::max<int64_t>(0, 200 - Size())));
    }
  } s;
  TLXBitmap b;
  FillRGB(b, 40, 40, Photo);
  TCodec c;
  PCXWriteStream(s, &b, c.params, c.progress);
  EXPECT_TRUE(c.abortFlag);
}

// ---------------------------------------------------------------- independent files

TEST(PCXCorpus, FilesDecodeToTheirReferences) {
  REQUIRE_CORPUS();
  int compared = 0;
  // These files come with PNG references that must match pixel for pixel.
  for (const char* name : {"24bit", "256-palette"}) {
    const std::string base = CorpusPath(std::string("pcx/image-extras/") + name);
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.Read(ReadFileBytes(base + ".pcx"), b)) << name;
    EXPECT_EQ(CountDifferences(b, PNGFileRead(base + ".png")), 0) << name;
    ++compared;
  }
  // Pillow's files have no references: netpbm's decode is the reference.
  if (HaveTool("pcxtoppm")) {
    const std::string dir = ScratchDir("pcx-corpus");
    for (const char* name : {"odd_stride", "p_4_planes", "pil184"}) {
      const std::string file = CorpusPath(std::string("pcx/pillow/") + name + ".pcx");
      TCodec c;
      TLXBitmap b;
      ASSERT_TRUE(c.Read(ReadFileBytes(file), b)) << name;
      RunTool("pcxtoppm '" + file + "' > '" + dir + "/ref.ppm'");
      EXPECT_EQ(CountDifferences(b, ParseNetpbm(ReadFileBytes(dir + "/ref.ppm"))), 0) << name;
      ++compared;
    }
  }
  RecordProperty("compared", compared);
}

TEST(PCXCorpus, OverrunningFilesAreRefused) {
  REQUIRE_CORPUS();
  // 01r_00 and pcx_overrun: plane lines shorter than the width;
  // ossfuzz-4836216264589312: encoding 0x20; pcx_overrun2: two 1-bit planes.
  for (const char* name : {"01r_00.pcx", "ossfuzz-4836216264589312.pcx", "pcx_overrun.bin", "pcx_overrun2.bin"}) {
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(ReadFileBytes(CorpusPath(std::string("pcx/pillow/") + name)), b)) << name;
  }
}

TEST(PCXTools, ReadsFilesOfNetpbmAndImageMagick) {
  REQUIRE_TOOL("ppmtopcx");
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("pcx-tools");
  const std::string src = dir + "/src.ppm", pal = dir + "/pal.ppm", few = dir + "/few.ppm";
  const std::string mono = dir + "/mono.pbm";
  // Four sources made with ImageMagick: a seeded 41-by-17 plasma, its 200-colour and 12-colour
  // reductions, and a bilevel black circle on white.
  RunTool("convert -seed 3 -size 41x17 plasma:fractal -depth 8 '" + src + "'");
  RunTool("convert '" + src + "' -colors 200 -depth 8 '" + pal + "'");
  RunTool("convert '" + src + "' -colors 12 -depth 8 '" + few + "'");
  RunTool("convert -size 41x17 xc:white -fill black -draw 'circle 20,8 20,2' '" + mono + "'");
  struct Case { std::string command, reference; };
  const std::vector<Case> cases = {
      {"ppmtopcx '" + few + "' > OUT", few},
      {"ppmtopcx -8bit '" + pal + "' > OUT", pal},
      {"ppmtopcx -24bit '" + src + "' > OUT", src},
      {"ppmtopcx -packed '" + few + "' > OUT", few},
      {"ppmtopcx '" + mono + "' > OUT", mono},
      {"convert '" + src + "' PCX:OUT", src},
      {"convert '" + pal + "' -type palette PCX:OUT", pal},
      {"convert '" + mono + "' -type bilevel PCX:OUT", mono},
  };
  int i = 0;
  for (const Case& k : cases) {
    const std::string out = dir + "/t" + std::to_string(i++) + ".pcx";
    std::string cmd = k.command;
    // OUT in the command becomes this case's numbered output path.
    cmd.replace(cmd.find("OUT"), 3, out);
    ASSERT_EQ(RunTool(cmd), 0) << cmd;
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.Read(ReadFileBytes(out), b)) << cmd;
    // Each PCX file must decode to the source it was made from, as read through ImageMagick.
    EXPECT_EQ(CountDifferences(b, MagickRead(k.reference, dir)), 0) << cmd;
  }
}

TEST(PCXTools, WrittenFilesReadBackInNetpbmImageMagickAndPillow) {
  REQUIRE_TOOL("pcxtoppm");
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("pcx-written");
  TLXBitmap src;
  // Six colours in diagonal bands, few enough for the 4-bit palette.
  FillRGB(src, 19, 6, [](int x, int y) {
    const int k = (x / 3 + y) % 6;
    return TRGB{uint8_t(40 * k), uint8_t(255 - 40 * k), uint8_t(k & 1 ? 250 : 5)};
  });
  TLXBitmap two;
  // Black and white only, so a 1-bit file can hold it exactly.
  FillRGB(two, 19, 6, [](int x, int y) { return (x + y) % 3 ? TRGB{0, 0, 0} : TRGB{255, 255, 255}; });
  const bool pillow = RunTool("/usr/bin/python3 -c 'import PIL'") == 0;
  int i = 0;
  for (int depth : {1, 4, 8, 24}) {
    for (int rle : {0, 1}) {
      TLXBitmap& picture = depth == 1 ? two : src;
      TCodec c;
      c.params.BitsPerSample = depth == 24 ? 8 : depth;
      c.params.SamplesPerPixel = depth == 24 ? 3 : 1;
      c.params.PCXCompression = uint8_t(rle);
      const std::string out = dir + "/w" + std::to_string(i++) + ".pcx";
      WriteFileBytes(out, c.Write(picture));
      // What each peer cannot check: pcxtoppm knows no uncompressed files,
      // ImageMagick takes bit 0 of a 1-bit file as white whatever the palette
      // says (netpbm and Pillow follow it), Pillow has no 4-bit single-plane mode.
      if (rle) {
        RunTool("pcxtoppm '" + out + "' > '" + dir + "/n.ppm'");
        EXPECT_EQ(CountDifferences(picture, ParseNetpbm(ReadFileBytes(dir + "/n.ppm"))), 0) << "netpbm " << out;
      }
      if (depth != 1) {
        EXPECT_EQ(CountDifferences(picture, MagickRead(out, dir)), 0) << "ImageMagick " << out;
      }
      if (!pillow || depth == 4) continue;
      RunTool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + out + "').convert('RGB').save('" + dir +
              "/p.ppm')\"");
      EXPECT_EQ(CountDifferences(picture, ParseNetpbm(ReadFileBytes(dir + "/p.ppm"))), 0) << "Pillow " << out;
    }
  }
}

// ---------------------------------------------------------------- through the controller

TEST(PCXController, LoadsByExtensionContentAndStreamHeaderAndMakesAnIcon) {
  const std::string dir = ScratchDir("pcx-controller");
  TTalvexIO io;
  // Pixel (8, 3) gets 160, 150, 90 from x * 20 and y * 50, the value checked after each load.
  FillRGB(*io.Bitmap(), 9, 4, [](int x, int y) { return TRGB{uint8_t(x * 20), uint8_t(y * 50), 90}; });
  // The controller picks PCX from the extension when saving.
  io.SaveFile(dir + "/a.pcx");
  ASSERT_FALSE(io.AbortFlag);
  TTalvexIO back;
  back.LoadFile(dir + "/a.pcx");
  ASSERT_FALSE(back.AbortFlag);
  EXPECT_EQ(back.Params().FileType, ioPCX);
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(8, 3), (TRGB{160, 150, 90}));

  // Detection by content alone, with no file name, must name PCX.
  TMemoryStream s(ReadFileBytes(dir + "/a.pcx"));
  EXPECT_EQ(back.DetectStreamFormat(s), ioPCX);
  back.LoadStream(s);
  EXPECT_FALSE(back.AbortFlag);

  // A stream save with its "PCX2" header loads back through the header.
  io.StreamHeaders = true;
  TMemoryStream headed;
  io.SaveStream(headed, ioPCX);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(std::memcmp(headed.Data().data(), "PCX2", 4), 0);
  // Rewound to the start so the load reads the tag first.
  headed.SetPosition(0);
  back.StreamHeaders = true;
  back.LoadStream(headed);
  ASSERT_FALSE(back.AbortFlag);
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(8, 3), (TRGB{160, 150, 90}));

  // The loaded PCX picture is saved as an icon and must reload as ICO.
  back.SaveIconFile(dir + "/a.ico");
  ASSERT_FALSE(back.AbortFlag);
  TTalvexIO icon;
  icon.LoadFile(dir + "/a.ico");
  EXPECT_FALSE(icon.AbortFlag);
  EXPECT_EQ(icon.Params().FileType, ioICO);
}

TEST(PCXRead, CorruptedFilesNeverCrash) {
  std::vector<std::vector<uint8_t>> seeds;
  TLXBitmap src;
  FillRGB(src, 11, 5, Photo);
  // One written file per depth, all with default compression, seeds the damage.
  for (int depth : {1, 4, 8, 24}) {
    TCodec c;
    c.params.BitsPerSample = depth == 24 ? 8 : depth;
    c.params.SamplesPerPixel = depth == 24 ? 3 : 1;
    seeds.push_back(c.Write(src));
  }
  uint32_t seed = 7;
  for (const auto& file : seeds) {
    // Whether each damaged copy reads is not checked, only that the read returns and allocates at
    // most 2^26 pixels.
    for (const auto& v : DamagedCopies(file, 300, seed, 140)) {
      TCodec c;
      TLXBitmap b;
      c.Read(v, b);
      EXPECT_LE(int64_t(b.Width()) * b.Height(), int64_t(1) << 26);
    }
  }
}

TEST(PCXController, QuelmarCliMakesIconsOfCorpusFiles) {
  REQUIRE_CORPUS();
  // Skipped when the command-line tool has not been built.
  if (!std::filesystem::exists(std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli"))
    GTEST_SKIP() << "quelmar-cli is not built";
  const std::string dir = ScratchDir("pcx-cli");
  // An empty problem string means the tool made an icon of the file.
  for (const char* name : {"image-extras/24bit.pcx", "image-extras/256-palette.pcx", "pillow/pil184.pcx"})
    EXPECT_EQ(CliIconProblem(CorpusPath(std::string("pcx/") + name), dir), "") << name;
}
