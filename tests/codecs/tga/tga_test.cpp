/*
 * Tests of the TGA reader and writer, built on TTgaFile, which assembles a file from header
 * fields, colour map, pixel data and an optional extension area, and TCodec, which reads or writes
 * bytes and keeps the decoded params and alpha mask. Reading tests trace run-length and raw
 * packets, the descriptor's orientation and alpha bits, depths from 1 to 32 bits, colour maps and
 * extension fields through to pixels and params. They also check that damaged headers and data are
 * refused without a large allocation. Writing tests check the row encoder's packets, how params
 * and a mask choose the stored depth, and that written files read back to the same pixels and
 * fields.
 */
#include "codecs/tga/tga.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "tests/codecs/tga/tgafiles.h"

using namespace tgatest;

// ---------------------------------------------------------------- reading

TEST(TGARead, RunLengthBottomUpPutsTheFirstStoredRowAtTheBottom) {
  TTgaFile f;
  // Image type 10 is run-length truecolour; the descriptor keeps TTgaFile's default, under which
  // the first stored row lands at the bottom.
  f.imageType = 10; f.width = 2; f.height = 2;
  // 0x81 is a run packet of 2 pixels (low seven bits plus one) repeating 1,2,3; 0x01 is a raw
  // packet of 2 pixels, 4,5,6 and 7,8,9. The first stored row fills y = 1.
  f.data = {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(Px(b, 1, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{7, 8, 9}));
  EXPECT_TRUE(c.params.TGACompressed);
  // No position is set in this test, so 3 and 4 come from TTgaFile's header defaults.
  EXPECT_EQ(c.params.TGAXPosition, 3);
  EXPECT_EQ(c.params.TGAYPosition, 4);
  EXPECT_EQ(c.params.DpiX(), 300);
}

TEST(TGARead, PacketsCarryIntoTheNextRowButNeverPastTheImage) {
  // Grey 3 x 2, top down: a run of 4 covers row 0 and the first pixel of row
  // 1; the last packet claims 128 pixels where 2 are left.
  TTgaFile f;
  // Type 11 is run-length grey; descriptor bit 0x20 stores rows top down.
  f.imageType = 11; f.depth = 8; f.width = 3; f.height = 2; f.descriptor = 0x20;
  f.data = {0x83, 50, 0xFF, 90};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  // The run of 4 (0x83) fills all of row 0 and then (0,1); 0xFF claims 128 pixels of 90, but only
  // (1,1) and (2,1) are left, and the read still succeeds.
  EXPECT_EQ(Px(b, 2, 0), (TRGB{50, 50, 50}));
  EXPECT_EQ(Px(b, 0, 1), (TRGB{50, 50, 50}));
  EXPECT_EQ(Px(b, 2, 1), (TRGB{90, 90, 90}));
  EXPECT_TRUE(c.params.TGAGrayLevel);
  EXPECT_EQ(c.params.BitsPerSample, 8);
  EXPECT_EQ(c.params.SamplesPerPixel, 1);
  // A raw packet running on into the next row, too.
  f.data = {0x03, 1, 2, 3, 4, 0x01, 5, 6};
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 1), (TRGB{4, 4, 4}));
  EXPECT_EQ(Px(b, 2, 1), (TRGB{6, 6, 6}));
}

TEST(TGARead, AlphaDepthDecidesTheMaskAndMirroringKeepsItWithItsPixels) {
  TTgaFile f;
  // 0x28 is top down with an alpha depth of 8 in the low four bits, so each pixel's fourth byte
  // goes to the mask.
  f.depth = 32; f.width = 2; f.height = 1; f.descriptor = 0x28;
  f.data = {1, 2, 3, 40, 4, 5, 6, 200};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  ASSERT_TRUE(c.mask);
  EXPECT_EQ(c.mask->Scanline(0)[0], 40);
  EXPECT_EQ(c.mask->Scanline(0)[1], 200);
  EXPECT_EQ(c.params.SamplesPerPixel, 4);
  // Right to left: pixel and alpha both come from the other end.
  f.descriptor = 0x38;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(c.mask->Scanline(0)[0], 200);
  EXPECT_EQ(c.mask->Scanline(0)[1], 40);
  // No alpha depth: the fourth bytes are skipped.
  f.descriptor = 0x20;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_FALSE(c.mask);
  EXPECT_EQ(Px(b, 1, 0), (TRGB{4, 5, 6}));
}

TEST(TGARead, SixteenBitColourAndGreyWithAlpha) {
  TTgaFile f;
  f.depth = 16; f.width = 3; f.height = 1; f.descriptor = 0x10;  // right to left
  // Little-endian words 0x7FFF, 0x001F and 0xFC00, stored right to left, land at x = 2, 1 and 0; a
  // 5-bit field of 31 becomes 248 (31 × 8), and the top bit of 0xFC00 is ignored.
  f.data = {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0xFC};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 2, 0), (TRGB{248, 248, 248}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{248, 0, 0}));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{0, 0, 248}));  // bit 15 is no part of the colour
  EXPECT_EQ(c.params.BitsPerSample, 5);
  // 16-bit grey is a grey byte and an alpha byte.
  f.imageType = 3; f.descriptor = 0x08;
  f.data = {10, 255, 20, 128, 30, 0};
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{20, 20, 20}));
  ASSERT_TRUE(c.mask);
  EXPECT_EQ(c.mask->Scanline(0)[2], 0);
}

TEST(TGARead, ColourMapsAtAnOffsetAndOfUnknownEntrySize) {
  TTgaFile f;
  f.mapType = 1; f.imageType = 1; f.depth = 8; f.width = 2;
  // Entries start at index 5, so pixel indices 5 and 6 pick the first and second entry, and
  // ColorMapCount counts indices 0 to 6, giving 7.
  f.mapFirst = 5; f.mapLength = 2; f.mapBits = 24;
  f.map = {1, 2, 3, 4, 5, 6};
  f.data = {5, 6};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{4, 5, 6}));
  ASSERT_EQ(c.params.ColorMapCount, 7);
  EXPECT_EQ(c.params.ColorMap[6], (TRGB{4, 5, 6}));
  EXPECT_FALSE(c.params.TGAGrayLevel);
  // 8-bit entries are not read, but skipped: the pixels are still found, and
  // index them into the default 3-3-2 cube.
  f.mapBits = 8;
  f.map = {0xEE, 0xEE};
  f.data = {0, 255};
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{60, 28, 28}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{252, 252, 252}));
  // 15-bit entries.
  f.mapBits = 15;
  // Little-endian 15-bit entries: 0x7C00 (index 5) sets only the top five-bit field and 0x03E0
  // (index 6) only the middle one, each read as 248.
  f.map = {0x00, 0x7C, 0xE0, 0x03};
  f.data = {6, 5};
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{0, 248, 0}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{0, 0, 248}));
}

TEST(TGARead, OneAndFourBitRows) {
  TTgaFile f;
  f.imageType = 3; f.depth = 1; f.width = 10; f.height = 1; f.descriptor = 0x10;
  f.data = {0xC0, 0x40};  // pixels 0, 1 and 9 set, stored right to left
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  ASSERT_EQ(b.PixelFormat(), lx1g);
  // Mirroring puts stored pixel 9 at x = 0 (byte 0 = 0x80) and stored pixels 0 and 1 at x = 9 and
  // 8, the top two bits of byte 1.
  EXPECT_EQ(b.Scanline(0)[0], 0x80);
  EXPECT_EQ(b.Scanline(0)[1] & 0xC0, 0xC0);
  TTgaFile n;
  n.mapType = 1; n.imageType = 1; n.depth = 4; n.width = 3;
  n.mapLength = 16; n.mapBits = 24;
  // Entry i is {i, 2i, 3i}, so the chosen index reads straight off the first field.
  for (int i = 0; i < 16; ++i) n.map.insert(n.map.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
  // High nibble first: indices 2, 15 and 7; the last nibble is row padding.
  n.data = {0x2F, 0x70};
  ASSERT_TRUE(c.Read(n.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{2, 4, 6}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{15, 30, 45}));
  EXPECT_EQ(Px(b, 2, 0), (TRGB{7, 14, 21}));
  EXPECT_EQ(c.params.BitsPerSample, 4);
}

TEST(TGARead, ExtensionAreaFieldsAndTheirLimits) {
  TTgaFile f;
  f.data = {1, 2, 3};
  f.extension = Extension();
  std::vector<uint8_t>& e = f.extension;
  // The author field fills all 41 bytes with no terminating zero, and the reader still returns all
  // 41 characters.
  std::memset(e.data() + 2, 'A', 41);  // no terminator
  std::memcpy(e.data() + 379, "job", 3);
  // Month 2, day 28, year 2006, then hour 12, minute 0 and second 0.
  Put16(e, 367, 2); Put16(e, 369, 28); Put16(e, 371, 2006);
  Put16(e, 373, 12); Put16(e, 375, 0); Put16(e, 377, 0);
  // Bytes 9, 8, 7 come back reversed as TRGB{7, 8, 9}; 4/3 is the aspect ratio and 18/10 the
  // gamma.
  e[471] = 9; e[472] = 8; e[473] = 7;
  Put16(e, 474, 4); Put16(e, 476, 3);
  Put16(e, 478, 18); Put16(e, 480, 10);
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(c.params.TGAAuthor, std::string(41, 'A'));
  EXPECT_EQ(c.params.TGAImageName, "job");
  using namespace std::chrono;
  // Dates count days from 30 December 1899, so the hour of 12 adds 0.5.
  const double feb28 = double((sys_days(year_month_day{year(2006), month(2), day(28)}) -
                               sys_days(year_month_day{year(1899), month(12), day(30)})).count());
  EXPECT_DOUBLE_EQ(c.params.TGADate, feb28 + 0.5);
  EXPECT_EQ(c.params.TGABackground, (TRGB{7, 8, 9}));
  EXPECT_NEAR(c.params.TGAAspectRatio, 4.0 / 3.0, 1e-12);
  EXPECT_NEAR(c.params.TGAGamma, 1.8, 1e-12);
  // 30 February is no date: today stays.
  Put16(e, 369, 30);
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(c.params.TGADate, IOTodayDate());
  // A footer pointing past the end, or a file shorter than a footer: defaults.
  std::vector<uint8_t> bytes = f.Bytes();
  // The footer's last 26 bytes begin with the extension offset; 100 bytes before the end is too
  // little room for the extension record, which reaches at least byte 480, so every field falls
  // back to its default, such as gamma 2.2 and an empty author.
  Put32(bytes, bytes.size() - 26, uint32_t(bytes.size() - 100));
  ASSERT_TRUE(c.Read(bytes, b));
  EXPECT_EQ(c.params.TGAAuthor, "");
  EXPECT_DOUBLE_EQ(c.params.TGAGamma, 2.2);
  TTgaFile tiny;
  tiny.data = {1, 2, 3};
  // With no extension area the file still reads.
  ASSERT_TRUE(c.Read(tiny.Bytes(), b));
}

TEST(TGARead, HostileHeadersAndDataFailCleanly) {
  struct Case {
    const char* what;
    void (*edit)(TTgaFile&);
  };
  const Case cases[] = {
      {"image type 0", [](TTgaFile& f) { f.imageType = 0; }},
      {"image type 32", [](TTgaFile& f) { f.imageType = 32; }},
      {"pixel depth 7", [](TTgaFile& f) { f.depth = 7; }},
      {"width 0", [](TTgaFile& f) { f.width = 0; }},
      {"height 0", [](TTgaFile& f) { f.height = 0; }},
      {"raw data cut short", [](TTgaFile& f) { f.height = 3; }},
      {"packets cut short", [](TTgaFile& f) { f.imageType = 10; f.width = 5; f.data = {0x81, 1, 2, 3}; }},
      {"huge claim", [](TTgaFile& f) { f.imageType = 10; f.width = 65535; f.height = 65535; }},
      {"colour map past the end", [](TTgaFile& f) { f.mapType = 1; f.mapLength = 5000; f.mapBits = 32; }},
  };
  for (const Case& k : cases) {
    TTgaFile f;
    f.width = 2; f.height = 2;
    // 12 bytes fill a 2 × 2 raster at 3 bytes a pixel, so the unedited file is complete and each
    // case fails through its own edit.
    f.data.assign(12, 7);
    k.edit(f);
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(f.Bytes(), b)) << k.what;
    // After a refusal the bitmap holds at most 64 pixels, so a header claiming 65535 × 65535 must
    // fail before anything of that size is allocated.
    EXPECT_LE(int64_t(b.Width()) * b.Height(), 64) << k.what;
  }
  TCodec c;
  TLXBitmap b;
  // Four bytes are too short for a header, and so is empty input.
  EXPECT_FALSE(c.Read({0, 0, 2, 0}, b));
  EXPECT_FALSE(c.Read({}, b));
}

TEST(TGARead, ContentTest) {
  TTgaFile f;
  TMemoryStream good(f.Bytes());
  EXPECT_TRUE(IsTGAStream(good));
  for (auto edit : {+[](TTgaFile& t) { t.imageType = 4; }, +[](TTgaFile& t) { t.depth = 15; },
                    +[](TTgaFile& t) { t.mapType = 2; }}) {
    TTgaFile t;
    edit(t);
    TMemoryStream s(t.Bytes());
    EXPECT_FALSE(IsTGAStream(s));
  }
  // 17 bytes are one short of the 18-byte TGA header.
  TMemoryStream shortStream(std::vector<uint8_t>(17, 0));
  EXPECT_FALSE(IsTGAStream(shortStream));
}

// ---------------------------------------------------------------- writing

TEST(TGAWrite, RunLengthPacketsOfOneRow) {
  const uint8_t px[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
  uint8_t out[64];
  // Five pixels of 1,2,3 make run packet 0x84 plus 3 bytes; the three differing pixels make raw
  // packet 0x02 plus 9 bytes, 14 in all, ending with 6 at out[13].
  ASSERT_EQ(TGAEncodeRow(px, 8, 3, out), 4 + 1 + 9);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x84, 1, 2, 3, 0x02}));
  EXPECT_EQ(out[13], 6);
  // Long stretches split at 128 pixels per packet.
  std::vector<uint8_t> same(300, 9), ramp(300);
  for (int i = 0; i < 300; ++i) ramp[size_t(i)] = uint8_t(i * 7 % 251);
  std::vector<uint8_t> o(size_t(TGAEncodeBound(300, 1)));
  // 300 equal bytes split into runs of 128, 128 and 44: three two-byte packets with headers 0xFF,
  // 0xFF and 0x80 | 43.
  ASSERT_EQ(TGAEncodeRow(same.data(), 300, 1, o.data()), 6);
  EXPECT_EQ(o[0], 0xFF);
  EXPECT_EQ(o[4], 0x80 | 43);
  // Neighbouring ramp bytes always differ by 7 modulo 251, so only raw packets are written, and
  // the output still fits TGAEncodeBound.
  EXPECT_LE(TGAEncodeRow(ramp.data(), 300, 1, o.data()), TGAEncodeBound(300, 1));
}

TEST(TGAWrite, DepthFollowsTheRecordAndTheMask) {
  TLXBitmap b;
  FillRGB(b, 5, 3, Photo);
  TLXMask opaque;
  opaque.Allocate(5, 3, 8);
  opaque.Fill(255);
  // Full is false but every pixel is opaque, and the writer still stores 24 bits (header byte 16)
  // as run-length type 10 (byte 2).
  opaque.Full = false;
  TCodec c;
  std::vector<uint8_t> v = c.Write(b, &opaque);
  EXPECT_EQ(v[16], 24);
  EXPECT_EQ(v[2], 10);
  TLXMask holes;
  holes.Allocate(5, 3, 8);
  holes.Fill(255);
  // One transparent pixel makes the writer store 32 bits, descriptor 0x28 (top down, 8 alpha bits)
  // and uncompressed type 2, and clear TGACompressed in params.
  holes.SetPixel(2, 1, 0);
  v = c.Write(b, &holes);
  EXPECT_EQ(v[16], 32);
  EXPECT_EQ(v[17], 0x28);
  EXPECT_EQ(v[2], 2);
  EXPECT_FALSE(c.params.TGACompressed);
  TLXBitmap back;
  ASSERT_TRUE(c.Read(v, back));
  ASSERT_TRUE(c.mask);
  EXPECT_EQ(c.mask->Scanline(1)[2], 0);
  EXPECT_EQ(c.mask->Scanline(1)[3], 255);

  c.params.SamplesPerPixel = 1;
  c.params.BitsPerSample = 4;
  // One 4-bit sample gives a colour-mapped file (byte 1 = 1) with 16 entries of 24 bits (bytes 5-6
  // and 7), and the compression request is dropped.
  c.params.TGACompressed = true;
  v = c.Write(b);
  EXPECT_FALSE(c.params.TGACompressed);
  EXPECT_EQ(v[1], 1);
  EXPECT_EQ(Get16(v, 5), 16);
  EXPECT_EQ(v[7], 24);
  EXPECT_EQ(c.params.ColorMapCount, 16);
}

TEST(TGAWrite, FieldsSurviveARoundTripUnchanged) {
  TLXBitmap b;
  FillRGB(b, 3, 2, Photo);
  TCodec c;
  c.params.TGADescriptor = "made here";
  c.params.TGAAuthor = std::string(60, 'x');
  c.params.TGAImageName = "job 7";
  c.params.TGAAspectRatio = 7.5;   // 75000 / 10000 would not fit 16 bits
  c.params.TGAGamma = 100000.0;    // beyond any 16-bit ratio: the largest there is
  c.params.TGADate = 39000.25;
  c.params.TGABackground = TRGB{1, 2, 3};
  std::vector<uint8_t> v = c.Write(b);
  for (int round = 0; round < 3; ++round) {
    TLXBitmap back;
    TCodec r;
    ASSERT_TRUE(r.Read(v, back));
    EXPECT_EQ(r.params.TGADescriptor, "made here");
    // The author field keeps 40 of the 60 characters.
    EXPECT_EQ(r.params.TGAAuthor, std::string(40, 'x'));
    EXPECT_EQ(r.params.TGAImageName, "job 7");
    EXPECT_DOUBLE_EQ(r.params.TGAAspectRatio, 7.5);
    EXPECT_DOUBLE_EQ(r.params.TGAGamma, 65535.0);
    EXPECT_DOUBLE_EQ(r.params.TGADate, 39000.25);
    EXPECT_EQ(r.params.TGABackground, (TRGB{1, 2, 3}));
    // Each round writes what the previous reader decoded, so the fields must stay stable over
    // repeated trips, not just one.
    v = r.Write(back);
  }
  EXPECT_EQ(v[0], 10);  // the text and one zero, however often it goes round
}

TEST(TGAWrite, OneBitSourcesAtEveryDepthReadTheirOwnRows) {
  TLXBitmap mono;
  mono.Allocate(11, 3, lx1g);
  // Rows 0 and 2 are 0x0F bytes and row 1 is 0xAA, so each row mixes black and white pixels.
  for (int y = 0; y < 3; ++y) std::memset(mono.Scanline(y), y == 1 ? 0xAA : 0x0F, size_t(mono.RowLength()));
  for (auto [bps, spp] : {std::pair{8, 3}, std::pair{8, 1}, std::pair{4, 1}, std::pair{1, 1}}) {
    TCodec c;
    c.params.BitsPerSample = bps;
    c.params.SamplesPerPixel = spp;
    const std::vector<uint8_t> v = c.Write(mono);
    ASSERT_FALSE(c.abortFlag);
    TLXBitmap back;
    ASSERT_TRUE(c.Read(v, back)) << bps << "x" << spp;
    // Sixteen colours come from the quantizer's network: near black and white.
    const int slack = bps == 4 ? 16 : 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) EXPECT_LE(std::abs(Px(back, x, y).g - Px(mono, x, y).g), slack) << bps << "x" << spp;
  }
  TCodec c;
  TLXBitmap grey;
  grey.Allocate(2, 2, lx8g);
  // The writer refuses an lx8g bitmap: the output is empty and abortFlag is set.
  EXPECT_TRUE(c.Write(grey).empty());
  EXPECT_TRUE(c.abortFlag);
}

TEST(TGAWrite, RoundTripsEveryDepth) {
  TLXBitmap src;
  FillRGB(src, 13, 7, [](int x, int y) { return TRGB{uint8_t(x < 6 ? 0 : 255), uint8_t(y * 30), 0}; });
  struct Case { int bps, spp; bool compressed, grey; };
  for (const Case& k : {Case{8, 3, true, false}, Case{8, 3, false, false}, Case{8, 1, true, false},
                        Case{8, 1, false, false}, Case{4, 1, false, false}, Case{8, 1, true, true}}) {
    TCodec c;
    c.params.BitsPerSample = k.bps;
    c.params.SamplesPerPixel = k.spp;
    c.params.TGACompressed = k.compressed;
    // With the grey flag each pixel becomes (21r + 71g + 8b) / 100; for x < 6 only green is
    // non-zero, so row 2 (green 60) gives 4260 / 100 = 42.
    c.params.TGAGrayLevel = k.grey;
    const std::vector<uint8_t> v = c.Write(src);
    TCodec r;
    TLXBitmap back;
    ASSERT_TRUE(r.Read(v, back)) << k.bps << " " << k.spp;
    // The comparison is with the writer's params after Write, which can clear the compression
    // flag, as the 4-bit case does.
    EXPECT_EQ(r.params.TGACompressed, c.params.TGACompressed);
    int bad = 0;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const TRGB s = Px(src, x, y);
        const uint8_t l = uint8_t((s.r * 21 + s.g * 71 + s.b * 8) / 100);
        // Without the grey flag every depth must return the source exactly; the picture has 2 × 7
        // = 14 colours, few enough for a 16-entry map.
        bad += !(Px(back, x, y) == (k.grey ? TRGB{l, l, l} : s));
      }
    EXPECT_EQ(bad, 0) << k.bps << " " << k.spp << " " << k.compressed;
  }
}

