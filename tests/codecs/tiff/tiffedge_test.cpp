// The TIFF reader's rules and its guards on small files built here: defaults,
// the bilevel and grey rules, masks, image choice, IFD chains that loop, array
// tags the stream cannot hold, and damaged strips.
#include <gtest/gtest.h>

#include <zlib.h>

#include "codecs/tiff/tiff_lzw.h"
#include "image/annotations.h"
#include "image/metadata.h"
#include "tests/codecs/tiff/tiffbuild.h"
#include "tests/codecs/tiff/tiffread_support.h"
#include "tests/support/corpus.h"

namespace {

// Builds a file with just this one IFD, little-endian unless big is set.
std::vector<uint8_t> One(const TBuildIFD& ifd, bool big = false) {
  TTiffBuilder b(big);
  b.IFDs.push_back(ifd);
  return b.Build();
}

// What one read leaves behind: Ok is false once the reader has raised the abort flag, and Count
// receives the image count the reader reports.
struct TRead {
  bool Ok = false;
  int32_t Count = 0;
  std::unique_ptr<TLXBitmap> Bitmap = std::make_unique<TLXBitmap>();
  std::unique_ptr<TLXMask> Mask;
  std::unique_ptr<TIOParamsVals> Params = std::make_unique<TIOParamsVals>(nullptr);
};

// Setup edits the params before the read, so a test can pick the image, the orientation handling
// or the native pixel format.
template <class Setup>
TRead Read(const std::vector<uint8_t>& bytes, Setup setup, bool paramsOnly = false) {
  TRead r;
  setup(*r.Params);
  TMemoryStream s(bytes);
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  TIFFReadStream(s, r.Bitmap.get(), *r.Params, progress, paramsOnly, r.Mask, r.Count);
  // Ok reflects the abort flag alone.
  r.Ok = !abortFlag;
  return r;
}
TRead Read(const std::vector<uint8_t>& bytes) { return Read(bytes, [](TIOParamsVals&) {}); }

// zlib's compress writes a zlib-wrapped stream; size shrinks from the bound to the bytes actually
// written.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, raw.data(), uLong(raw.size()));
  out.resize(size);
  return out;
}

std::vector<uint8_t> Lzw(const std::vector<uint8_t>& raw) {
  TMemoryStream s;
  std::unique_ptr<TLZWState> state;
  TIFFLZWCompress(raw.data(), int32_t(raw.size()), s, state);
  TIFFLZWCompress(nullptr, 0, s, state);
  return s.Data();
}

}  // namespace

TEST(TiffEdge, BilevelWithoutPhotometricIsWhiteIsZero) {
  TBuildIFD d = BuildImage(8, 1, 1, 1, 0);
  // With tag 262 erased, only the reader's default decides the polarity.
  d.Tags.erase(262);
  d.Strips = {{0xF0}};
  TRead r = Read(One(d));
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Bitmap->PixelFormat(), lx1g);
  EXPECT_EQ(r.Bitmap->Scanline(0)[0], 0x0F) << "stored 1 bits are black";
}

TEST(TiffEdge, BilevelPolarityFollowsPhotometricAndCompression) {
  // Uncompressed BlackIsZero keeps its bits; WhiteIsZero is inverted.
  TBuildIFD d = BuildImage(8, 1, 1, 1, 1);
  d.Strips = {{0xF0}};
  EXPECT_EQ(Read(One(d)).Bitmap->Scanline(0)[0], 0xF0);
  // WhiteIsZero on the same strip flips every bit.
  d.Set(262, 0);
  EXPECT_EQ(Read(One(d)).Bitmap->Scanline(0)[0], 0x0F);
}

TEST(TiffEdge, RowsPerStripMissingIsOneStripAndZeroCountReadsToTheEnd) {
  TBuildIFD d = BuildImage(2, 3, 8, 1, 1);
  // With no RowsPerStrip, the single 6-byte strip holds all three rows; row 2 column 1 is byte 5,
  // value 60.
  d.Strips = {{10, 20, 30, 40, 50, 60}};
  TRead r = Read(One(d), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Bitmap->PixelFormat(), lx8g);
  EXPECT_EQ(r.Bitmap->Scanline(2)[1], 60);

  TBuildIFD z = BuildImage(2, 3, 8, 1, 1);
  z.Set(278, 2);
  // Two rows per strip: rows 0 and 1 in the first strip, row 2 alone in the second.
  z.Strips = {{1, 2, 3, 4}, {5, 6}};
  auto bytes = One(z);
  // The last strip's count becomes 0: its data runs to the end of the stream.
  TMemoryStream probe(bytes);
  TTiffFile file(probe);
  std::vector<TTiffEntry> entries;
  bool found = false;
  // Walk lists the first IFD's entries so that StripByteCounts can be found; its two LONGs take 8
  // bytes, so its value field is an offset and the second count sits 4 bytes past it.
  file.Walk(0, entries, found);
  for (const auto& e : entries)
    if (e.Tag == 279) {
      const uint32_t at = GetLE32(e.Value);
      PutLE32(&bytes[at + 4], 0);
    }
  TRead r2 = Read(bytes, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_TRUE(r2.Ok);
  // With a count of 0 the second strip is still read from its offset to the end of the stream, so
  // row 2 gets 5 and 6.
  EXPECT_EQ(r2.Bitmap->Scanline(2)[0], 5);
  EXPECT_EQ(r2.Bitmap->Scanline(2)[1], 6);
}

TEST(TiffEdge, ResolutionInCentimetresIsTruncated) {
  TBuildIFD d = BuildImage(1, 1, 8, 1, 1);
  // XResolution 118/1 in unit 3 (centimetres): 118 × 2.54 = 299.72, truncated to 299; YResolution
  // 0/0 falls back.
  d.SetValues(282, {118, 1}, 5).SetValues(283, {0, 0}, 5).Set(296, 3);
  d.Strips = {{0}};
  TRead r = Read(One(d), [](TIOParamsVals&) {}, true);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Params->DpiX(), 299);
  EXPECT_EQ(r.Params->DpiY(), 300) << "0 becomes the default";
}

TEST(TiffEdge, Grey16ShiftsBy8OrBy4ForLookAtMolli) {
  TBuildIFD d = BuildImage(1, 1, 16, 1, 1);
  d.Strips = {{0xF0, 0x0F}};  // 0x0FF0 little-endian
  // The sample 0x0FF0 shifted right by 8 gives 0x0F.
  EXPECT_EQ(FromBitmap(*Read(One(d)).Bitmap).At(0, 0)[0], 0x0F);
  // With this Software string (tag 305) the shift is 4, so 0x0FF0 gives 0xFF; the native format
  // keeps all 16 bits.
  d.SetString(305, "Look@Molli v1.1 scanner");
  EXPECT_EQ(FromBitmap(*Read(One(d)).Bitmap).At(0, 0)[0], 0xFF);
  TRead native = Read(One(d), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_EQ(native.Bitmap->PixelFormat(), lx16g);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(native.Bitmap->Scanline(0))[0], 0x0FF0);
}

TEST(TiffEdge, AlphaSamplesBecomeTheMask) {
  TBuildIFD rgba = BuildImage(2, 1, 8, 4, 2);
  // ExtraSamples 2 marks the fourth sample as alpha: pixel 0 is 1, 2, 3 with alpha 40, and pixel 1
  // is 5, 6, 7 with alpha 250.
  rgba.Set(338, 2);
  rgba.Strips = {{1, 2, 3, 40, 5, 6, 7, 250}};
  TRead r = Read(One(rgba));
  ASSERT_TRUE(r.Ok && r.Mask);
  EXPECT_EQ(r.Mask->Scanline(0)[0], 40);
  EXPECT_EQ(r.Mask->Scanline(0)[1], 250);
  EXPECT_EQ(r.Bitmap->Scanline(0)[5], 5) << "red of the second pixel";

  // 16-bit RGB with four samples: every pixel's first three samples.
  TBuildIFD rgb16 = BuildImage(2, 1, 16, 4, 2);
  // Little-endian 16-bit samples: pixel 1 holds 0x0500, 0x0600, 0x0700 and 0x0800, and the checks
  // expect their high bytes, 5 to 8.
  rgb16.Strips = {{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}};
  TRead r16 = Read(One(rgb16));
  ASSERT_TRUE(r16.Ok);
  const TRGBAImage img = FromBitmap(*r16.Bitmap, r16.Mask.get());
  EXPECT_EQ(img.At(1, 0)[0], 5);
  EXPECT_EQ(img.At(1, 0)[1], 6);
  EXPECT_EQ(img.At(1, 0)[2], 7);
  EXPECT_EQ(img.At(1, 0)[3], 8);

  // A palette image with a second sample: that sample is the alpha (255 opaque).
  TBuildIFD pal = BuildImage(2, 1, 8, 2, 3);
  // ColorMap holds 3 × 256 SHORTs: all reds, then all greens, then all blues.
  std::vector<uint32_t> map(768, 0);
  map[1] = 0xFF00;  // red of entry 1
  pal.SetValues(320, map).Set(338, 2);
  // Pixel 0 is index 1 with alpha 200 and pixel 1 is index 0 with alpha 10; the red 0xFF00 of
  // index 1 reads as 0xFF.
  pal.Strips = {{1, 200, 0, 10}};
  TRead rp = Read(One(pal));
  ASSERT_TRUE(rp.Ok && rp.Mask);
  EXPECT_EQ(rp.Mask->Scanline(0)[0], 200);
  EXPECT_EQ(rp.Mask->Scanline(0)[1], 10);
  EXPECT_EQ(FromBitmap(*rp.Bitmap).At(0, 0)[0], 0xFF);
}

TEST(TiffEdge, ImageIndexChoosesTheIFDAndCountsThem) {
  TTiffBuilder b;
  for (uint8_t v : {10, 20, 30}) {
    TBuildIFD d = BuildImage(1, 1, 8, 1, 1);
    d.Strips = {{v}};
    b.IFDs.push_back(d);
  }
  const auto bytes = b.Build();
  // TIFFImageIndex counts from 0: index 2 is the third IFD, whose pixel is 30, and index 3 is past
  // the last IFD.
  TRead r = Read(bytes, [](TIOParamsVals& p) { p.TIFFImageIndex = 2; });
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Count, 3);
  EXPECT_EQ(r.Params->TIFFImageCount, 3);
  EXPECT_EQ(FromBitmap(*r.Bitmap).At(0, 0)[0], 30);
  EXPECT_FALSE(Read(bytes, [](TIOParamsVals& p) { p.TIFFImageIndex = 3; }).Ok);
  TMemoryStream s(bytes);
  EXPECT_EQ(TIFFCountImages(s), 3);
  EXPECT_EQ(s.Position(), 0);
}

TEST(TiffEdge, LoopingChainsEnd) {
  TTiffBuilder self;
  self.IFDs.push_back(BuildImage(1, 1, 8, 1, 1));
  self.IFDs[0].Strips = {{1}};
  // The first Build only learns the IFD's offset; rebuilding with Next set to it keeps the same
  // layout, because a link value changes no size.
  self.Build();
  self.IFDs[0].Next = self.IFDOffsets[0];  // points to itself
  TMemoryStream s1(self.Build());
  EXPECT_EQ(TIFFCountImages(s1), 1);

  TTiffBuilder loop;  // A -> B -> A
  loop.IFDs = {BuildImage(1, 1, 8, 1, 1), BuildImage(1, 1, 8, 1, 1)};
  loop.IFDs[0].Strips = loop.IFDs[1].Strips = {{1}};
  loop.Build();
  // B links back to A: the count stays 2 and asking for image 5 fails rather than going round the
  // loop.
  loop.IFDs[1].Next = loop.IFDOffsets[0];
  const auto bytes = loop.Build();
  TMemoryStream s2(bytes);
  EXPECT_EQ(TIFFCountImages(s2), 2);
  TRead r = Read(bytes, [](TIOParamsVals& p) { p.TIFFImageIndex = 5; });
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Count, 2);
}

TEST(TiffEdge, OrientationSixTurnsTheImage) {
  TBuildIFD d = BuildImage(100, 50, 8, 3, 2);
  d.Set(274, 6);
  // One 15000-byte strip: 100 × 50 pixels × 3 samples.
  d.Strips = {std::vector<uint8_t>(100 * 50 * 3, 7)};
  // Orientation 6 with adjustment on swaps the sides, 100 × 50 becoming 50 wide and 100 high, and
  // the tag's value is still reported.
  TRead r = Read(One(d), [](TIOParamsVals& p) { p.TIFFAdjustOrientation = true; });
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Bitmap->Width(), 50);
  EXPECT_EQ(r.Bitmap->Height(), 100);
  EXPECT_EQ(r.Params->TIFFOrientation(), 6);
  TRead kept = Read(One(d));
  EXPECT_EQ(kept.Bitmap->Width(), 100) << "without TIFFAdjustOrientation";
}

// Pillow's eight g4_orientation files hold one picture: turned upright they are all the first.
TEST(TiffEdge, EveryOrientationTurnsUpright) {
  REQUIRE_CORPUS();
  const auto adjust = [](TIOParamsVals& p) { p.TIFFAdjustOrientation = true; };
  // Orientation 1 is already upright and serves as the reference.
  const TTiffDecode first = DecodeTiff(ReadFileBytes(CorpusPath("tiff/pillow/g4_orientation_1.tif")), 0, adjust);
  ASSERT_TRUE(first.Ok);
  for (int o = 2; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const TTiffDecode d =
        DecodeTiff(ReadFileBytes(CorpusPath("tiff/pillow/g4_orientation_" + std::to_string(o) + ".tif")), 0, adjust);
    ASSERT_TRUE(d.Ok);
    ASSERT_EQ(d.Image.Width, first.Image.Width);
    ASSERT_EQ(d.Image.Height, first.Image.Height);
    // The eight files were drawn apart: a few edge pixels differ, a wrong turn differs everywhere.
    size_t differing = 0;
    // Steps of 4 compare one channel of each RGBA pixel; the bound allows one pixel in 200 to
    // differ.
    for (size_t i = 0; i < d.Image.Pixels.size(); i += 4) differing += d.Image.Pixels[i] != first.Image.Pixels[i];
    EXPECT_LT(differing, d.Image.Pixels.size() / 4 / 200);
  }
}

TEST(TiffEdge, LayoutsOutsideTheTableFail) {
  struct TCase {
    const char* Name;
    TBuildIFD Ifd;
  };
  TBuildIFD unequal = BuildImage(1, 1, 8, 3, 2);
  unequal.SetValues(258, {8, 8, 16});
  TBuildIFD noMap = BuildImage(1, 1, 8, 1, 3);
  TBuildIFD shortMap = BuildImage(1, 1, 8, 1, 3);
  // 3 × 16 = 48 entries would fit 4 bits; 8 bits need 3 × 256 = 768.
  shortMap.SetValues(320, std::vector<uint32_t>(3 * 16, 0));
  TBuildIFD signedGrey = BuildImage(1, 1, 8, 1, 1);
  signedGrey.Set(339, 2);
  TBuildIFD unknownCompression = BuildImage(1, 1, 8, 1, 1, 34712);
  TBuildIFD manySamples = BuildImage(1, 1, 8, 1, 2);
  manySamples.Set(277, 60000);
  const TCase cases[] = {
      {"unequal BitsPerSample", unequal},
      {"12-bit grey", BuildImage(1, 1, 12, 1, 1)},
      {"2-bit grey", BuildImage(4, 1, 2, 1, 1)},
      {"8-bit one-sample RGB", BuildImage(1, 1, 8, 1, 2)},
      {"palette without ColorMap", noMap},
      {"ColorMap shorter than 3 x 2^bits", shortMap},
      {"signed samples", signedGrey},
      {"unknown compression", unknownCompression},
      {"SamplesPerPixel past any sane bound", manySamples},
      {"zero width", BuildImage(0, 1, 8, 1, 1)},
      {"separate 16-bit CMYK", BuildImage(1, 1, 16, 4, 5)},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case gets the same 64 zero bytes, so a failure comes from the layout and not from
    // missing pixels.
    c.Ifd.Strips = {std::vector<uint8_t>(64, 0)};
    EXPECT_FALSE(Read(One(c.Ifd)).Ok);
  }
  // Version 43 instead of 42 is refused.
  EXPECT_FALSE(Read({'I', 'I', 43, 0, 8, 0, 0, 0}).Ok) << "BigTIFF";
  // Neither "II" nor "MM" gives a byte order.
  EXPECT_FALSE(Read({'X', 'X', 42, 0, 8, 0, 0, 0}).Ok);
  TBuildIFD lzw = BuildImage(1, 1, 8, 1, 1, 5);
  // A valid LZW strip, so the only change between the two reads is the decompressor hook.
  lzw.Strips = {Lzw({9})};
  EXPECT_TRUE(Read(One(lzw)).Ok);
  EXPECT_FALSE(Read(One(lzw), [](TIOParamsVals& p) { p.TIFFDecompressor = nullptr; }).Ok) << "LZW without a hook";
}

TEST(TiffEdge, ArrayTagsTheStreamCannotHoldAreIgnored) {
  // StripOffsets claiming 2^30 LONGs: count x size far past the stream.
  TBuildIFD d = BuildImage(2, 2, 8, 1, 1);
  d.Strips = {{1, 2, 3, 4}};
  auto bytes = One(d);
  TMemoryStream probe(bytes);
  TTiffFile file(probe);
  std::vector<TTiffEntry> entries;
  bool found = false;
  file.Walk(0, entries, found);
  // Patch the counts of StripOffsets in place.
  const uint32_t ifd = GetLE32(&bytes[4]);
  const uint16_t n = GetLE16(&bytes[ifd]);
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t* e = &bytes[ifd + 2 + 12 * i];
    // 2^30 LONGs would need 4 GiB.
    if (GetLE16(e) == 273) PutLE32(e + 4, 1u << 30);
  }
  TRead r = Read(bytes);
  EXPECT_TRUE(r.Ok) << "no strips: the rows keep what was allocated";
}

TEST(TiffEdge, ShortCountsAndStripsPastTheEnd) {
  TBuildIFD d = BuildImage(2, 4, 8, 1, 1);
  d.Set(278, 1);
  // Four one-row strips of two bytes; both four-LONG arrays are too big for the entry, so they lie
  // out of line.
  d.Strips = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  auto bytes = One(d);
  const uint32_t ifd = GetLE32(&bytes[4]);
  const uint16_t n = GetLE16(&bytes[ifd]);
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t* e = &bytes[ifd + 2 + 12 * i];
    if (GetLE16(e) == 279) PutLE32(e + 4, 1);  // one count for four strips
    if (GetLE16(e) == 273) {                     // the last strip's offset past the end
      // The fourth offset sits 12 bytes into the offset array.
      const uint32_t at = GetLE32(e + 8);
      PutLE32(&bytes[at + 12], 1u << 30);
    }
  }
  TRead r = Read(bytes, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Bitmap->Scanline(0)[1], 2);
  EXPECT_EQ(r.Bitmap->Scanline(2)[1], 6) << "a missing count reads to the end";
  EXPECT_EQ(r.Bitmap->Scanline(3)[0], 0) << "the strip past the end is not read";
}

TEST(TiffEdge, DamagedStripsFailOrStopInsideTheRow) {
  // PackBits runs past the row and the strip are dropped.
  TBuildIFD pb = BuildImage(3, 2, 8, 1, 1, 32773);
  // The image is 3 × 2 = 6 bytes: the run of nines fills both rows, and its excess and the cut
  // literal are dropped, so row 1 column 2 is 9.
  pb.Strips = {{0x81, 9, 0x7F, 1}};  // a run of 128, then a literal cut short
  TRead r = Read(One(pb), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Bitmap->Scanline(1)[2], 9);

  // Deflate cut in the middle of the picture fails.
  std::vector<uint8_t> raw(64 * 64);
  // A varied 64 × 64 pattern keeps the Deflate data long enough that half of it ends mid-picture.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + i / 64);
  TBuildIFD z = BuildImage(64, 64, 8, 1, 1, 8);
  z.Strips = {Deflate(raw)};
  ASSERT_TRUE(Read(One(z)).Ok);
  // Half the compressed bytes run out before all 4096 pixels are produced.
  z.Strips[0].resize(z.Strips[0].size() / 2);
  EXPECT_FALSE(Read(One(z)).Ok);
  z.Strips[0].assign(40, 0xFF);
  EXPECT_FALSE(Read(One(z)).Ok) << "not a zlib stream";

  // LZW: the first code after a clear equal to the next free code is bad.
  TBuildIFD l = BuildImage(4, 1, 8, 1, 1, 5);
  // 9-bit codes 256 (clear), 258: 1 0000 0000, 1 0000 0010.
  l.Strips = {{0x80, 0x40, 0x80, 0x00}};
  EXPECT_FALSE(Read(One(l)).Ok);

  // A Group 4 strip of bad codes fails.
  TBuildIFD g4 = BuildImage(16, 4, 1, 1, 0, 4);
  g4.Strips = {{0x02, 0x3F, 0xFF, 0xFF}};  // an extension code that is not uncompressed mode
  EXPECT_FALSE(Read(One(g4)).Ok);
}

TEST(TiffEdge, BilevelTilesOfAWidthNotAMultipleOfEight) {
  // 20 x 2 in tiles of 12 x 2, uncompressed BlackIsZero: tile rows of 2 bytes.
  TBuildIFD d = BuildImage(20, 2, 1, 1, 1);
  // TileWidth 12 and TileLength 2 give two tiles across, the second covering columns 12 to 19; a
  // tile row of 12 bits takes 2 bytes.
  d.Set(322, 12).Set(323, 2);
  d.Tiles = true;
  // Tile 0: FF F0 gives 12 ones (white in BlackIsZero) and 00 00 gives black; tile 1 row 0: AA 50
  // alternates over its 8 used columns, and the 4 bits past the width are dropped.
  d.Strips = {{0xFF, 0xF0, 0x00, 0x00}, {0xAA, 0x50, 0xFF, 0xF0}};
  TRead r = Read(One(d));
  ASSERT_TRUE(r.Ok);
  const TRGBAImage img = FromBitmap(*r.Bitmap);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(img.At(x, 0)[0], 255) << x;
  const int second[8] = {255, 0, 255, 0, 255, 0, 255, 0};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(img.At(12 + x, 0)[0], second[x]) << x;
  for (int x = 0; x < 12; ++x) EXPECT_EQ(img.At(x, 1)[0], 0) << x;
  for (int x = 12; x < 20; ++x) EXPECT_EQ(img.At(x, 1)[0], 255) << x;
}

TEST(TiffEdge, MetadataTags) {
  TBuildIFD d = BuildImage(1, 1, 8, 1, 1);
  d.Strips = {{0}};
  // PageNumber (297) holds two SHORTs: page 2 of 5.
  d.SetString(269, "doc").SetString(270, "desc").SetString(285, "page").SetValues(297, {2, 5});
  d.SetString(271, "Maker").SetString(272, "Model").SetString(33432, "(c)");
  // IPTC: one caption record, as the IPTC list writes it.
  TLXIPTCInfoList iptc;
  iptc.AddRecord(2, 120, 5, "hello");
  d.SetBytes(33723, iptc.SaveToBlock(false));
  // The file is big-endian here, and only the params are read.
  TRead r = Read(One(d, true), [](TIOParamsVals&) {}, true);
  ASSERT_TRUE(r.Ok);
  const TIOParamsVals& p = *r.Params;
  EXPECT_EQ(p.TIFFDocumentName, "doc");
  EXPECT_EQ(p.TIFFImageDescription, "desc");
  EXPECT_EQ(p.TIFFPageName, "page");
  EXPECT_EQ(p.TIFFPageNumber, 2);
  EXPECT_EQ(p.TIFFPageCount, 5);
  EXPECT_EQ(p.EXIFMake, "Maker");
  EXPECT_EQ(p.EXIFModel, "Model");
  EXPECT_EQ(p.EXIFCopyright, "(c)");
  EXPECT_EQ(p.TIFFPhotometric, 1);
  ASSERT_EQ(p.IPTCInfo->Count(), 2) << "the block's version record 2:0, then the caption";
  EXPECT_EQ(p.IPTCInfo->Header(1).dataset, 120);
  EXPECT_EQ(p.IPTCInfo->Data(1), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_FALSE(p.EXIFPresent);
}

TEST(TiffEdge, ExifIFD) {
  TTiffBuilder b;
  TBuildIFD d = BuildImage(1, 1, 8, 1, 1);
  d.Strips = {{0}};
  // A placeholder LONG pointer fixes the tag set, so the rebuild once the EXIF offset is known has
  // the same layout.
  d.Set(34665, 0, 4);
  b.IFDs.push_back(d);
  TBuildIFD exif;
  exif.SetValues(33434, {1, 250}, 5).Set(34855, 400).SetBytes(36864, {'0', '2', '3', '0'});
  // UserComment starts with an 8-byte character code, here ASCII padded with zeros, then the text;
  // tag 41728 is one UNDEFINED byte.
  exif.SetBytes(37510, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'}).Set(41728, 3, 7);
  b.IFDs.push_back(exif);
  b.Build();
  b.IFDs[0].Set(34665, b.IFDOffsets[1], 4);
  // Next 0 ends the main chain at IFD 0, so the EXIF directory is reached only through the pointer
  // and the count is 1.
  b.IFDs[0].Next = 0;
  TRead r = Read(b.Build(), [](TIOParamsVals&) {}, true);
  ASSERT_TRUE(r.Ok);
  const TIOParamsVals& p = *r.Params;
  EXPECT_TRUE(p.EXIFPresent);
  // ExposureTime 1/250 = 0.004.
  EXPECT_DOUBLE_EQ(p.EXIFExposureTime, 0.004);
  EXPECT_EQ(p.EXIFISOSpeedRatings[0], 400);
  EXPECT_EQ(p.EXIFExifVersion, "0230");
  EXPECT_EQ(p.EXIFUserComment, "hi");
  EXPECT_EQ(p.EXIFUserCommentCode.substr(0, 5), "ASCII");
  EXPECT_EQ(p.EXIFFileSource, 3);
  EXPECT_EQ(r.Count, 1);
}

TEST(TiffEdge, PaletteLoadsAsIndexesWithNativePixelFormat) {
  TBuildIFD d = BuildImage(2, 1, 8, 1, 3);
  // Reds fill entries 0 to 255 of the map and blues 512 to 767.
  std::vector<uint32_t> map(768, 0);
  map[5] = 0xFF00;        // red of entry 5
  map[512 + 7] = 0x8000;  // blue of entry 7
  d.SetValues(320, map);
  d.Strips = {{5, 7}};
  TRead r = Read(One(d), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Bitmap->PixelFormat(), lx8p);
  EXPECT_EQ(r.Bitmap->Scanline(0)[1], 7);
  // As these checks read, TRGB's fields run blue, green, red: the red 0xFF00 of entry 5 is the
  // last field, the blue 0x8000 of entry 7 the first, each cut to its high byte.
  EXPECT_EQ(r.Bitmap->GetPaletteEntry(5), (TRGB{0, 0, 0xFF}));
  EXPECT_EQ(r.Bitmap->GetPaletteEntry(7), (TRGB{0x80, 0, 0}));
  EXPECT_EQ(r.Params->ColorMapCount, 256);
  TRead rgb = Read(One(d));
  // Without the native format the palette is applied: pixel 1 becomes blue 0x80.
  EXPECT_EQ(FromBitmap(*rgb.Bitmap).At(1, 0)[2], 0x80);
}

TEST(TiffEdge, AnnotationsTagFillsTheStore) {
  TLXImagingAnnot marks;
  TLXImagingObject& line = marks.Add();
  // The first four attribute bytes hold 3; the store goes into a BYTE tag of a big-endian file,
  // and only the points are compared back.
  PutLE32(&line.Attributes[0], 3);
  line.Points = {{1, 2}, {30, 40}};
  TBuildIFD d = BuildImage(1, 1, 8, 1, 1);
  d.Strips = {{0}};
  d.SetBytes(32932, marks.SaveAnnotations(), 1);
  TRead r = Read(One(d, true), [](TIOParamsVals&) {}, true);
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Params->ImagingAnnotations->Count(), 1);
  EXPECT_EQ(r.Params->ImagingAnnotations->Object(0).Points, line.Points);
}

TEST(TiffEdge, ProgressPerRow) {
  TBuildIFD d = BuildImage(4, 50, 8, 1, 1);
  d.Set(278, 7);
  d.Strips.clear();
  // 50 rows in strips of 7: seven full strips and a last strip of one row, at 4 bytes per row.
  for (int y = 0; y < 50; y += 7) d.Strips.push_back(std::vector<uint8_t>(size_t(4 * std::min(7, 50 - y)), 1));
  TMemoryStream s(One(d));
  TLXBitmap b;
  TIOParamsVals p(nullptr);
  std::atomic<bool> abortFlag{false};
  std::vector<int> seen;
  TIOProgress progress;
  progress.abort = &abortFlag;
  progress.context = &seen;
  progress.callback = [](void* context, void*, int percent) { static_cast<std::vector<int>*>(context)->push_back(percent); };
  std::unique_ptr<TLXMask> mask;
  int32_t count = 0;
  TIFFReadStream(s, &b, p, progress, false, mask, count);
  ASSERT_FALSE(abortFlag);
  // One callback per row: row 1 of 50 reports 2 percent, and row 50 reports 100.
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen.front(), 2);  // Trunc(1 x 100 / 50)
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(TiffEdge, ChainsStopAtTheCap) {
  // 70000 empty IFDs one after the other: the walk counts 65536 of them.
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint32_t n = 70000;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = uint32_t(f.size());
    f.resize(at + 6, 0);
    // Each IFD is 6 bytes: a zero entry count and a link to the next IFD, the last one linking to
    // 0.
    PutLE32(&f[at + 2], i + 1 < n ? at + 6 : 0);
  }
  TMemoryStream s(f);
  EXPECT_EQ(TIFFCountImages(s), kMaxTiffIFDs);
}
