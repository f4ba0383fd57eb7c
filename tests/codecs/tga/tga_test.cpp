#include "codecs/tga/tga.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/controller.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"

namespace {

// A TGA file put together byte by byte.
struct TTgaFile {
  std::string id;
  uint8_t mapType = 0, imageType = 2;
  int mapFirst = 0, mapLength = 0, mapBits = 0;
  int width = 1, height = 1, depth = 24;
  uint8_t descriptor = 0;
  std::vector<uint8_t> map, data;
  std::vector<uint8_t> extension;  // with a footer pointing at it when not empty

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> v(18, 0);
    v[0] = uint8_t(id.size()); v[1] = mapType; v[2] = imageType;
    Put16(v, 3, uint32_t(mapFirst)); Put16(v, 5, uint32_t(mapLength)); v[7] = uint8_t(mapBits);
    Put16(v, 8, 3); Put16(v, 10, 4);
    Put16(v, 12, uint32_t(width)); Put16(v, 14, uint32_t(height));
    v[16] = uint8_t(depth); v[17] = descriptor;
    for (char ch : id) v.push_back(uint8_t(ch));
    v.insert(v.end(), map.begin(), map.end());
    v.insert(v.end(), data.begin(), data.end());
    if (extension.empty()) return v;
    const size_t at = v.size();
    v.insert(v.end(), extension.begin(), extension.end());
    std::vector<uint8_t> footer(26, 0);
    Put32(footer, 0, uint32_t(at));
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    v.insert(v.end(), footer.begin(), footer.end());
    return v;
  }
};

struct TCodec {
  TIOParamsVals params{nullptr};
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  std::unique_ptr<TLXMask> mask;
  TCodec() { progress.abort = &abortFlag; }

  bool Read(const std::vector<uint8_t>& file, TLXBitmap& b, bool paramsOnly = false) {
    abortFlag = false;
    mask.reset();
    TMemoryStream s(file);
    TGAReadStream(s, &b, params, false, mask, paramsOnly, progress);
    return !abortFlag;
  }
  std::vector<uint8_t> Write(TLXBitmap& b, TLXMask* alpha = nullptr) {
    abortFlag = false;
    TMemoryStream s;
    TGAWriteStream(s, &b, params, alpha, progress);
    return s.Data();
  }
};

TRGB Px(TLXBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }

TRGB Photo(int x, int y) { return TRGB{uint8_t(x * 13 + y), uint8_t(y * 29), uint8_t((x ^ y) * 7)}; }

// How a comparison with a peer's picture goes.
enum : int {
  kRGBOnly = 1,  // the peer's alpha is not this reader's (32-bit files of alpha depth 0)
  // 5-bit samples become v x 8 here (0x7FFF is 248, 248, 248); peers repeat
  // the top bits below (255): only the five bits are compared.
  kFiveBits = 2,
};

int Differences(TLXBitmap& b, const TRGBAImage& ref, const TLXMask* mask, int how) {
  return CountDifferences(b, ref, mask, (how & kRGBOnly) != 0, how & kFiveBits ? 0xF8 : 0xFF);
}

// kFiveBits for files whose pixels or colour map hold 5-bit samples.
int HowOf(const std::vector<uint8_t>& file) {
  if (file.size() < 18) return 0;
  const bool grey = file[2] == 3 || file[2] == 11;
  return (file[16] == 16 && !grey) || (file[1] == 1 && (file[7] == 15 || file[7] == 16)) ? kFiveBits : 0;
}

std::vector<uint8_t> Extension() { return std::vector<uint8_t>(kTGAExtensionSize, 0); }

}  // namespace

// ---------------------------------------------------------------- reading

TEST(TGARead, RunLengthBottomUpPutsTheFirstStoredRowAtTheBottom) {
  TTgaFile f;
  f.imageType = 10; f.width = 2; f.height = 2;
  f.data = {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(Px(b, 0, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(Px(b, 1, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(Px(b, 1, 0), (TRGB{7, 8, 9}));
  EXPECT_TRUE(c.params.TGACompressed);
  EXPECT_EQ(c.params.TGAXPosition, 3);
  EXPECT_EQ(c.params.TGAYPosition, 4);
  EXPECT_EQ(c.params.DpiX(), 300);
}

TEST(TGARead, PacketsCarryIntoTheNextRowButNeverPastTheImage) {
  // Grey 3 x 2, top down: a run of 4 covers row 0 and the first pixel of row
  // 1; the last packet claims 128 pixels where 2 are left.
  TTgaFile f;
  f.imageType = 11; f.depth = 8; f.width = 3; f.height = 2; f.descriptor = 0x20;
  f.data = {0x83, 50, 0xFF, 90};
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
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
  EXPECT_EQ(b.Scanline(0)[0], 0x80);
  EXPECT_EQ(b.Scanline(0)[1] & 0xC0, 0xC0);
  TTgaFile n;
  n.mapType = 1; n.imageType = 1; n.depth = 4; n.width = 3;
  n.mapLength = 16; n.mapBits = 24;
  for (int i = 0; i < 16; ++i) n.map.insert(n.map.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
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
  std::memset(e.data() + 2, 'A', 41);  // no terminator
  std::memcpy(e.data() + 379, "job", 3);
  Put16(e, 367, 2); Put16(e, 369, 28); Put16(e, 371, 2006);
  Put16(e, 373, 12); Put16(e, 375, 0); Put16(e, 377, 0);
  e[471] = 9; e[472] = 8; e[473] = 7;
  Put16(e, 474, 4); Put16(e, 476, 3);
  Put16(e, 478, 18); Put16(e, 480, 10);
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(f.Bytes(), b));
  EXPECT_EQ(c.params.TGAAuthor, std::string(41, 'A'));
  EXPECT_EQ(c.params.TGAImageName, "job");
  using namespace std::chrono;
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
  Put32(bytes, bytes.size() - 26, uint32_t(bytes.size() - 100));
  ASSERT_TRUE(c.Read(bytes, b));
  EXPECT_EQ(c.params.TGAAuthor, "");
  EXPECT_DOUBLE_EQ(c.params.TGAGamma, 2.2);
  TTgaFile tiny;
  tiny.data = {1, 2, 3};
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
    f.data.assign(12, 7);
    k.edit(f);
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(f.Bytes(), b)) << k.what;
    EXPECT_LE(int64_t(b.Width()) * b.Height(), 64) << k.what;
  }
  TCodec c;
  TLXBitmap b;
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
  TMemoryStream shortStream(std::vector<uint8_t>(17, 0));
  EXPECT_FALSE(IsTGAStream(shortStream));
}

// ---------------------------------------------------------------- writing

TEST(TGAWrite, RunLengthPacketsOfOneRow) {
  const uint8_t px[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
  uint8_t out[64];
  ASSERT_EQ(TGAEncodeRow(px, 8, 3, out), 4 + 1 + 9);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x84, 1, 2, 3, 0x02}));
  EXPECT_EQ(out[13], 6);
  // Long stretches split at 128 pixels per packet.
  std::vector<uint8_t> same(300, 9), ramp(300);
  for (int i = 0; i < 300; ++i) ramp[size_t(i)] = uint8_t(i * 7 % 251);
  std::vector<uint8_t> o(size_t(TGAEncodeBound(300, 1)));
  ASSERT_EQ(TGAEncodeRow(same.data(), 300, 1, o.data()), 6);
  EXPECT_EQ(o[0], 0xFF);
  EXPECT_EQ(o[4], 0x80 | 43);
  EXPECT_LE(TGAEncodeRow(ramp.data(), 300, 1, o.data()), TGAEncodeBound(300, 1));
}

TEST(TGAWrite, DepthFollowsTheRecordAndTheMask) {
  TLXBitmap b;
  FillRGB(b, 5, 3, Photo);
  TLXMask opaque;
  opaque.Allocate(5, 3, 8);
  opaque.Fill(255);
  opaque.Full = false;
  TCodec c;
  std::vector<uint8_t> v = c.Write(b, &opaque);
  EXPECT_EQ(v[16], 24);
  EXPECT_EQ(v[2], 10);
  TLXMask holes;
  holes.Allocate(5, 3, 8);
  holes.Fill(255);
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
    EXPECT_EQ(r.params.TGAAuthor, std::string(40, 'x'));
    EXPECT_EQ(r.params.TGAImageName, "job 7");
    EXPECT_DOUBLE_EQ(r.params.TGAAspectRatio, 7.5);
    EXPECT_DOUBLE_EQ(r.params.TGAGamma, 65535.0);
    EXPECT_DOUBLE_EQ(r.params.TGADate, 39000.25);
    EXPECT_EQ(r.params.TGABackground, (TRGB{1, 2, 3}));
    v = r.Write(back);
  }
  EXPECT_EQ(v[0], 10);  // the text and one zero, however often it goes round
}

TEST(TGAWrite, OneBitSourcesAtEveryDepthReadTheirOwnRows) {
  TLXBitmap mono;
  mono.Allocate(11, 3, lx1g);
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
    c.params.TGAGrayLevel = k.grey;
    const std::vector<uint8_t> v = c.Write(src);
    TCodec r;
    TLXBitmap back;
    ASSERT_TRUE(r.Read(v, back)) << k.bps << " " << k.spp;
    EXPECT_EQ(r.params.TGACompressed, c.params.TGACompressed);
    int bad = 0;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const TRGB s = Px(src, x, y);
        const uint8_t l = uint8_t((s.r * 21 + s.g * 71 + s.b * 8) / 100);
        bad += !(Px(back, x, y) == (k.grey ? TRGB{l, l, l} : s));
      }
    EXPECT_EQ(bad, 0) << k.bps << " " << k.spp << " " << k.compressed;
  }
}

// ---------------------------------------------------------------- independent files

namespace {

// The expected picture of a corpus file, or "" when the folder has none.
std::string ReferenceOf(const std::filesystem::path& file) {
  const std::string name = file.stem().string(), dir = file.parent_path().string();
  if (std::filesystem::exists(dir + "/../reference/" + name + ".tga.png")) return dir + "/../reference/" + name + ".tga.png";
  if (std::filesystem::exists(dir + "/" + name + ".png")) return dir + "/" + name + ".png";
  // common/{w}x{h}_{mode}_{origin}_{compression}.tga share {w}x{h}_{mode}.png
  const size_t cut = name.rfind('_', name.rfind('_') - 1);
  if (cut != std::string::npos && std::filesystem::exists(dir + "/" + name.substr(0, cut) + ".png"))
    return dir + "/" + name.substr(0, cut) + ".png";
  if (name == "200x32_p_bl_raw_origin") return dir + "/common/200x32_p.png";
  return "";
}

}  // namespace

TEST(TGACorpus, FilesDecodeToTheirReferences) {
  REQUIRE_CORPUS();
  int compared = 0;
  for (const char* folder : {"tga/image-rs/images", "tga/pillow", "tga/pillow/common"}) {
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPath(folder))) {
      if (entry.path().extension() != ".tga") continue;
      const std::string ref = ReferenceOf(entry.path());
      if (ref.empty()) continue;
      TCodec c;
      TLXBitmap b;
      const std::vector<uint8_t> file = ReadFileBytes(entry.path().string());
      ASSERT_TRUE(c.Read(file, b)) << entry.path();
      EXPECT_EQ(Differences(b, PNGFileRead(ref), c.mask.get(), HowOf(file)), 0) << entry.path();
      ++compared;
    }
  }
  EXPECT_GE(compared, 35);
  RecordProperty("compared", compared);
}

TEST(TGACorpus, FilesWithoutReferencesMatchPillow) {
  REQUIRE_CORPUS();
  if (RunTool("/usr/bin/python3 -c 'import PIL'") != 0) GTEST_SKIP() << "Pillow is not installed (make deps)";
  const std::string dir = ScratchDir("tga-pillow");
  // rgb32rle*: 32 bits with an alpha depth of 0, so the fourth bytes are no
  // alpha here; Pillow takes them as alpha anyway: colours only.
  struct Case { const char* file; bool rgbOnly; };
  for (const Case& k : {Case{"tga/image-rs/images/black_white.tga", false}, Case{"tga/pillow/la.tga", false},
                        Case{"tga/pillow/rgba16.tga", true}, Case{"tga/pillow/tga_id_field.tga", false},
                        Case{"tga/pillow/rgb32rle.tga", true}, Case{"tga/pillow/rgb32rle_top_right.tga", true},
                        Case{"tga/pillow/rgb32rle_bottom_right.tga", true}}) {
    const std::string file = CorpusPath(k.file), out = dir + "/p.pam";
    ASSERT_EQ(RunTool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + file +
                      "').convert('RGBA').save('" + dir + "/p.png')\""), 0) << k.file;
    TCodec c;
    TLXBitmap b;
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    ASSERT_TRUE(c.Read(bytes, b)) << k.file;
    EXPECT_EQ(Differences(b, PNGFileRead(dir + "/p.png"), c.mask.get(), (k.rgbOnly ? kRGBOnly : 0) | HowOf(bytes)), 0)
        << k.file;
  }
}

TEST(TGACorpus, DamagedFilesAreRefusedOrHarmless) {
  REQUIRE_CORPUS();
  // Zero sizes, unknown image types, a header-only file (p_8) and data that
  // ends inside the picture are refused; the rest decodes within its size.
  const std::vector<std::string> refused = {
      "image-rs/regression/bad-color-map.tga",    "image-rs/regression/flip-zero-height.tga",
      "image-rs/regression/flip-zero-height2.tga", "image-rs/regression/orientation-zero-width.tga",
      "image-rs/regression/overfull-image.tga",   "image-rs/regression/sixteen-bit-gray-colormap.tga",
      "image-rs/regression/slice-copy-length.tga", "pillow/cross_scan_line_truncated.tga",
      "pillow/p_8.tga"};
  for (const std::string& name : refused) {
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(ReadFileBytes(CorpusPath("tga/" + name)), b)) << name;
  }
  TCodec c;
  TLXBitmap b;
  c.Read(ReadFileBytes(CorpusPath("tga/image-rs/regression/sixteen-bit-gray-colormap2.tga")), b);
  EXPECT_LE(int64_t(b.Width()) * b.Height(), 1);
}

TEST(TGATools, ReadsFilesOfNetpbmAndImageMagick) {
  REQUIRE_TOOL("pamtotga");
  REQUIRE_TOOL("convert");
  if (RunTool("/usr/bin/python3 -c 'import PIL'") != 0) GTEST_SKIP() << "Pillow is not installed (make deps)";
  const std::string dir = ScratchDir("tga-tools");
  const std::string src = dir + "/src.ppm", pal = dir + "/pal.ppm", grey = dir + "/grey.pgm";
  const std::string mono = dir + "/mono.pbm", alpha = dir + "/alpha.png";
  RunTool("convert -seed 3 -size 41x17 plasma:fractal -depth 8 '" + src + "'");
  RunTool("convert '" + src + "' -colors 200 -depth 8 '" + pal + "'");
  RunTool("convert '" + src + "' -colorspace gray -depth 8 '" + grey + "'");
  RunTool("convert -size 41x17 xc:white -fill black -draw 'circle 20,8 20,2' '" + mono + "'");
  RunTool("convert '" + src + "' \\( -size 41x17 gradient: \\) -compose copy_opacity -composite PNG32:'" + alpha + "'");
  struct Case { std::string command, reference; };
  std::vector<Case> cases = {
      {"pamtotga -cmap '" + pal + "' > OUT", pal},
      {"pamtotga -cmap -norle '" + pal + "' > OUT", pal},
      {"pamtotga -mono '" + mono + "' > OUT", mono},
      {"pamtotga -rgb '" + src + "' > OUT", src},
      {"pamtotga -rgb -norle '" + src + "' > OUT", src},
      {"pamtotga '" + grey + "' > OUT", grey},
      {"convert '" + src + "' -compress RLE TGA:OUT", src},
      {"convert '" + pal + "' -type palette TGA:OUT", pal},
      {"convert '" + pal + "' -type palette -compress RLE TGA:OUT", pal},
      {"convert '" + grey + "' -type grayscale -compress RLE TGA:OUT", grey},
      {"convert '" + alpha + "' TGA:OUT", alpha},
      {"convert '" + alpha + "' -compress RLE TGA:OUT", alpha},
  };
  for (const char* orient : {"TopLeft", "TopRight", "BottomLeft", "BottomRight"})
    cases.push_back({"convert '" + alpha + "' -orient " + orient + " -compress RLE TGA:OUT", alpha});
  int i = 0;
  for (const Case& k : cases) {
    const std::string out = dir + "/t" + std::to_string(i++) + ".tga";
    std::string cmd = k.command;
    cmd.replace(cmd.find("OUT"), 3, out);
    ASSERT_EQ(RunTool(cmd), 0) << cmd;
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.Read(ReadFileBytes(out), b)) << cmd;
    // The picture the file was made from, and Pillow's reading of the file:
    // ImageMagick 6 stores its rows top row first but marks them bottom-up
    // unless an orientation is asked for, so that only the readers that
    // follow the origin bit (netpbm, Pillow, this one) agree on its files.
    RunTool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + out + "').convert('RGBA').save('" + dir +
            "/p.png')\"");
    EXPECT_EQ(CountDifferences(b, PNGFileRead(dir + "/p.png"), c.mask.get()), 0) << cmd;
    if (k.command.find("-orient TopLeft") != std::string::npos || k.command.find("pamtotga") == 0) {
      EXPECT_EQ(CountDifferences(b, MagickRead(k.reference, dir), c.mask.get()), 0) << cmd;
    }
  }
}

TEST(TGATools, WrittenFilesReadBackInNetpbmImageMagickAndPillow) {
  REQUIRE_TOOL("tgatoppm");
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("tga-written");
  TLXBitmap src;
  FillRGB(src, 19, 6, [](int x, int y) {
    const int k = (x / 3 + y) % 6;
    return TRGB{uint8_t(40 * k), uint8_t(255 - 40 * k), uint8_t(k & 1 ? 250 : 5)};
  });
  TLXBitmap two;
  FillRGB(two, 19, 6, [](int x, int y) { return (x + y) % 3 ? TRGB{0, 0, 0} : TRGB{255, 255, 255}; });
  TLXMask alpha;
  alpha.Allocate(19, 6, 8);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 19; ++x) alpha.SetPixel(x, y, x * 13);
  const bool pillow = RunTool("/usr/bin/python3 -c 'import PIL'") == 0;
  struct Case { int bps, spp; bool compressed, grey, withAlpha; };
  int i = 0;
  for (const Case& k : {Case{1, 1, false, false, false}, Case{8, 1, false, false, false}, Case{8, 1, true, false, false},
                        Case{8, 1, true, true, false}, Case{8, 1, false, true, false}, Case{8, 3, false, false, false},
                        Case{8, 3, true, false, false}, Case{8, 3, false, false, true}}) {
    TLXBitmap& picture = k.bps == 1 ? two : src;
    TCodec c;
    c.params.BitsPerSample = k.bps;
    c.params.SamplesPerPixel = k.spp;
    c.params.TGACompressed = k.compressed;
    c.params.TGAGrayLevel = k.grey;
    const std::string out = dir + "/w" + std::to_string(i++) + ".tga";
    WriteFileBytes(out, c.Write(picture, k.withAlpha ? &alpha : nullptr));
    // What we wrote, as our reader gives it back, is what every peer must see.
    TCodec r;
    TLXBitmap ours;
    ASSERT_TRUE(r.Read(ReadFileBytes(out), ours)) << out;
    if (!k.grey) {
      EXPECT_EQ(CountDifferences(ours, FromBitmap(picture, k.withAlpha ? &alpha : nullptr), r.mask.get()), 0) << out;
    }
    // netpbm and ImageMagick know no 1-bit TGA files; Pillow does.
    if (k.bps != 1) {
      RunTool("tgatoppm '" + out + "' > '" + dir + "/n.ppm'");
      EXPECT_EQ(CountDifferences(ours, ParseNetpbm(ReadFileBytes(dir + "/n.ppm")), nullptr, true), 0)
          << "netpbm " << out;
      EXPECT_EQ(CountDifferences(ours, MagickRead(out, dir), r.mask.get()), 0) << "ImageMagick " << out;
    }
    if (!pillow) continue;
    RunTool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + out + "').convert('RGBA').save('" + dir +
            "/p.png')\"");
    EXPECT_EQ(CountDifferences(ours, PNGFileRead(dir + "/p.png"), r.mask.get()), 0) << "Pillow " << out;
  }
}

// ---------------------------------------------------------------- through the controller

TEST(TGAController, LoadsByExtensionAndContentWithAlphaAndMakesAnIcon) {
  const std::string dir = ScratchDir("tga-controller");
  TTalvexIO io;
  FillRGB(*io.Bitmap(), 9, 4, [](int x, int y) { return TRGB{uint8_t(x * 20), uint8_t(y * 50), 90}; });
  TLXBitmap* a = io.Bitmap()->AlphaChannel();
  a->Scanline(2)[5] = 30;
  a->SyncFull();
  io.SaveFile(dir + "/a.tga");
  ASSERT_FALSE(io.AbortFlag);
  TTalvexIO back;
  back.LoadFile(dir + "/a.tga");
  ASSERT_FALSE(back.AbortFlag);
  EXPECT_EQ(back.Params().FileType, ioTGA);
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(8, 3), (TRGB{160, 150, 90}));
  ASSERT_TRUE(back.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(back.Bitmap()->AlphaChannel()->Scanline(2)[5], 30);

  TMemoryStream s(ReadFileBytes(dir + "/a.tga"));
  EXPECT_EQ(back.DetectStreamFormat(s), ioTGA);
  back.LoadStream(s);
  EXPECT_FALSE(back.AbortFlag);

  back.SaveIconFile(dir + "/a.ico");
  ASSERT_FALSE(back.AbortFlag);
  TTalvexIO icon;
  icon.LoadFile(dir + "/a.ico");
  EXPECT_FALSE(icon.AbortFlag);
  EXPECT_EQ(icon.Params().FileType, ioICO);
}

TEST(TGARead, CorruptedFilesNeverCrash) {
  std::vector<std::vector<uint8_t>> seeds;
  TLXBitmap src;
  FillRGB(src, 11, 5, Photo);
  TLXMask alpha;
  alpha.Allocate(11, 5, 8);
  alpha.SetPixel(1, 1, 9);
  struct Case { int bps, spp; bool compressed; };
  for (const Case& k : {Case{1, 1, false}, Case{4, 1, false}, Case{8, 1, true}, Case{8, 3, true}, Case{8, 3, false}}) {
    TCodec c;
    c.params.BitsPerSample = k.bps;
    c.params.SamplesPerPixel = k.spp;
    c.params.TGACompressed = k.compressed;
    seeds.push_back(c.Write(src, k.spp == 3 && !k.compressed ? &alpha : nullptr));
  }
  uint32_t seed = 11;
  for (const auto& file : seeds) {
    for (const auto& v : DamagedCopies(file, 300, seed, 60)) {
      TCodec c;
      TLXBitmap b;
      c.Read(v, b);
      EXPECT_LE(int64_t(b.Width()) * b.Height(), int64_t(1) << 26);
    }
  }
}

TEST(TGAController, QuelmarCliMakesIconsOfCorpusFiles) {
  REQUIRE_CORPUS();
  if (!std::filesystem::exists(std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli"))
    GTEST_SKIP() << "quelmar-cli is not built";
  const std::string dir = ScratchDir("tga-cli");
  for (const char* name : {"image-rs/images/bottom_right.tga", "pillow/common/200x32_rgba_tl_rle.tga",
                           "pillow/common/200x32_p_bl_raw.tga", "pillow/la.tga"})
    EXPECT_EQ(CliIconProblem(CorpusPath(std::string("tga/") + name), dir), "") << name;
}
