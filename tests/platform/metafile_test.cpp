// The metafile player: bitmaps of every depth, clipping and the saved
// context, paths, stretched DIBs, text, raster operations, band playback.
#include "platform/metafile/metafile.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/metafile/mfdib.h"
#include "tests/io/metafilebytes.h"

namespace {

// A played picture, 0x00RRGGBB per pixel.
struct TPicture {
  int W = 0, H = 0;
  std::vector<uint32_t> Px;
  uint32_t At(int x, int y) const { return Px[size_t(y) * W + x] & 0xFFFFFF; }
};

TPicture Play(const std::vector<uint8_t>& bytes, int w = 96, int h = 96, uint32_t fill = 0xFFFFFF) {
  TMetafile m;
  EXPECT_TRUE(m.LoadFromMemory(bytes.data(), bytes.size()));
  TPicture p{w, h, std::vector<uint32_t>(size_t(w) * h, fill)};
  m.Play(p.Px.data(), w * 4, w, h, 0, w, h);
  return p;
}

// Little-endian words of a record body from bytes (padded to 4).
std::vector<uint32_t> Words(std::vector<uint8_t> bytes) {
  while (bytes.size() % 4) bytes.push_back(0);
  std::vector<uint32_t> w(bytes.size() / 4);
  for (size_t i = 0; i < w.size(); ++i) w[i] = GetLE32(&bytes[i * 4]);
  return w;
}

std::vector<uint8_t> Header(int32_t w, int32_t h, int bits, uint32_t compression = 0, uint32_t colours = 0) {
  std::vector<uint8_t> b;
  for (uint32_t x : {40u, uint32_t(w), uint32_t(h)}) AppendLE32(b, x);
  AppendLE16(b, 1);
  AppendLE16(b, uint32_t(bits));
  for (uint32_t x : {compression, 0u, 0u, 0u, colours, 0u}) AppendLE32(b, x);
  return b;
}

// STRETCHDIBITS of a DIB (header + table, bits) to the logical rectangle.
TEmfRecord StretchDib(const std::vector<uint8_t>& bmi, const std::vector<uint8_t>& bits, int32_t x, int32_t y,
                      int32_t w, int32_t h, int32_t srcW, int32_t srcH, uint32_t rop = 0xCC0020) {
  const uint32_t offBmi = 80, offBits = uint32_t(80 + (bmi.size() + 3) / 4 * 4);
  TEmfRecord r{81, {0, 0, 0, 0, uint32_t(x), uint32_t(y), 0, 0, uint32_t(srcW), uint32_t(srcH), offBmi,
                    uint32_t(bmi.size()), offBits, uint32_t(bits.size()), 0, rop, uint32_t(w), uint32_t(h)}};
  for (uint32_t v : Words(bmi)) r.Params.push_back(v);
  for (uint32_t v : Words(bits)) r.Params.push_back(v);
  return r;
}

cairo_surface_t* Decode(const std::vector<uint8_t>& bmi, const std::vector<uint8_t>& bits) {
  return mf::DecodeDib(bmi.data(), bmi.size(), bits.data(), bits.size(), false, {});
}

uint32_t SurfacePixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

}  // namespace

TEST(MetafileDib, DecodesEveryDepth) {
  // Two pixels wide, two rows, bottom-up: the top row is the second in the data.
  struct TCase {
    int bits;
    uint32_t compression;
    std::vector<uint8_t> table, bits_;
    uint32_t topLeft, bottomRight;
  };
  const std::vector<uint8_t> palette = {0, 0, 255, 0, 0, 255, 0, 0};  // red, green (blue, green, red, 0)
  const TCase cases[] = {
      {1, 0, palette, {0x40, 0, 0, 0, 0x80, 0, 0, 0}, 0x00FF00, 0x00FF00},
      {4, 0, palette, {0x01, 0, 0, 0, 0x10, 0, 0, 0}, 0x00FF00, 0x00FF00},
      {8, 0, palette, {0, 1, 0, 0, 1, 0, 0, 0}, 0x00FF00, 0x00FF00},
      {16, 0, {}, {0x1F, 0, 0, 0x7C, 0x00, 0x7C, 0x1F, 0}, 0xFF0000, 0xFF0000},  // 5-5-5
      {24, 0, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0}, 0x0000FF, 0x00FF00},
      {32, 0, {}, {255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0}, 0x00FF00, 0},
      // Run-length 8: row 0 (bottom) two pixels of index 1, end of line, row 1 one of 0.
      {8, 1, palette, {2, 1, 0, 0, 1, 0, 0, 1}, 0xFF0000, 0x00FF00},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bmi = Header(2, 2, c.bits, c.compression, c.table.empty() ? 0 : 2);
    bmi.insert(bmi.end(), c.table.begin(), c.table.end());
    cairo_surface_t* s = Decode(bmi, c.bits_);
    ASSERT_NE(s, nullptr) << c.bits << "/" << c.compression;
    EXPECT_EQ(SurfacePixel(s, 0, 0), c.topLeft) << c.bits << "/" << c.compression;
    EXPECT_EQ(SurfacePixel(s, 1, 1), c.bottomRight) << c.bits << "/" << c.compression;
    cairo_surface_destroy(s);
  }
}

TEST(MetafileDib, RefusesWhatItCannotHold) {
  const std::vector<uint8_t> none;
  EXPECT_EQ(Decode(Header(2, 2, 24), std::vector<uint8_t>(8)), nullptr);          // rows missing
  EXPECT_EQ(Decode(Header(0, 2, 24), std::vector<uint8_t>(16)), nullptr);         // no width
  EXPECT_EQ(Decode(Header(100000, 100000, 1), std::vector<uint8_t>(64)), nullptr);  // 10^10 pixels
  EXPECT_EQ(Decode(Header(30000, 30000, 8, 1), std::vector<uint8_t>(4)), nullptr);  // a tiny run-length claim
  EXPECT_EQ(Decode(Header(2, 2, 7), std::vector<uint8_t>(16)), nullptr);          // no such depth
  EXPECT_EQ(Decode(Header(2, 2, 24, 4), std::vector<uint8_t>(16)), nullptr);      // JPEG without a decoder
  std::vector<uint8_t> shortHeader = Header(2, 2, 24);
  shortHeader.resize(20);
  EXPECT_EQ(Decode(shortHeader, std::vector<uint8_t>(16)), nullptr);
}

TEST(MetafilePlayer, ClipsAndRestoresTheClip) {
  auto records = RedSquareRecords();
  records.insert(records.begin() + 3, {{33, {}},                    // SAVEDC
                                       {30, {0, 0, 30, 96}}});     // INTERSECTCLIPRECT: the left part
  records.push_back({34, {uint32_t(-1)}});                          // RESTOREDC
  records.push_back({43, {60, 60, 90, 90}});                        // a second square, unclipped
  const TPicture p = Play(TestEmf(records));
  EXPECT_EQ(p.At(20, 20), 0xFF0000u);
  EXPECT_EQ(p.At(40, 20), 0xFFFFFFu);  // outside the clip
  EXPECT_EQ(p.At(70, 70), 0xFF0000u);  // drawn after the restore
}

TEST(MetafilePlayer, FillsAPathAndStretchesADib) {
  std::vector<TEmfRecord> records = {
      {39, {1, 0, 0x00FF00, 0}}, {37, {1}}, {37, {0x80000008u}},  // green brush, no pen
      {59, {}},                                                   // BEGINPATH
      {86, {0, 0, 0, 0, 3, 0x000A000Au, 0x000A0028u, 0x0028000Au}},  // POLYGON16 (10,10) (40,10) (10,40)
      {60, {}},                                                   // ENDPATH
      {62, {0, 0, 0, 0}},                                         // FILLPATH
  };
  // A 2 x 1 DIB, blue then red, stretched over (50, 50)-(90, 70).
  records.push_back(StretchDib(Header(2, 1, 24), {255, 0, 0, 0, 0, 255, 0, 0}, 50, 50, 40, 20, 2, 1));
  const TPicture p = Play(TestEmf(records));
  EXPECT_EQ(p.At(15, 15), 0x00FF00u);
  EXPECT_EQ(p.At(35, 35), 0xFFFFFFu);  // beyond the triangle's long side
  EXPECT_EQ(p.At(55, 60), 0x0000FFu);
  EXPECT_EQ(p.At(85, 60), 0xFF0000u);
}

TEST(MetafilePlayer, RasterOperationsCombineWithTheDestination) {
  // White DIB pixels ANDed over a red square keep it; an inverted destination turns white to black.
  std::vector<TEmfRecord> records = RedSquareRecords();
  records.push_back(StretchDib(Header(1, 1, 24), {255, 255, 255, 0}, 10, 10, 20, 20, 1, 1, 0x8800C6));  // SRCAND
  records.push_back({76, {0, 0, 0, 0, 60, 60, 20, 20, 0x550009, 0, 0, 0x3F800000, 0, 0, 0x3F800000, 0, 0,
                          0, 0, 0, 0, 0, 0}});  // BITBLT DSTINVERT, no source
  const TPicture p = Play(TestEmf(records));
  EXPECT_EQ(p.At(20, 20), 0xFF0000u);
  EXPECT_EQ(p.At(70, 70), 0x000000u);
}

TEST(MetafilePlayer, DrawsTextInTheTextColour) {
  std::vector<uint8_t> face = {'D', 0, 'e', 0, 'j', 0, 'a', 0, 'V', 0, 'u', 0, ' ', 0, 'S', 0, 'a', 0, 'n', 0, 's', 0};
  face.resize(292);  // the face, then the rest of the extended font description
  TEmfRecord font{82, {1, uint32_t(-40), 0, 0, 0, 700, 0, 0}};
  for (uint32_t v : Words(face)) font.Params.push_back(v);
  std::vector<uint8_t> text = {'H', 0, 'H', 0};
  TEmfRecord out{84, {0, 0, 0, 0, 1, 0, 0, 10, 10, 2, 76, 0, 0, 0, 0, 0, 80}};  // text at 76, Dx at 80
  for (uint32_t v : Words(text)) out.Params.push_back(v);
  out.Params.push_back(30);
  out.Params.push_back(30);
  const std::vector<TEmfRecord> records = {font, {37, {1}}, {24, {0x0000FF}}, {18, {1}}, out};
  const TPicture p = Play(TestEmf(records));
  int painted = 0, reddish = 0, far = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      const uint32_t c = p.At(x, y);
      if (c == 0xFFFFFF) continue;
      ++painted;
      reddish += int(c >> 16) >= int(c >> 8 & 255) + 64;  // glyph edges are smoothed towards white
      far += x < 8 || y < 8 || x > 80 || y > 60;
    }
  EXPECT_GT(painted, 100);
  EXPECT_GE(reddish, painted * 8 / 10);
  EXPECT_EQ(far, 0);  // nothing away from the two letters at (10, 10) and (40, 10)
}

TEST(MetafilePlayer, BandsMakeTheWholePicture) {
  const auto bytes = TestEmf(RedSquareRecords());
  const TPicture whole = Play(bytes);
  TMetafile m;
  ASSERT_TRUE(m.LoadFromMemory(bytes.data(), bytes.size()));
  std::vector<uint32_t> banded(96 * 96, 0xFFFFFF);
  for (int top = 0; top < 96; top += 7)
    m.Play(banded.data() + size_t(top) * 96, 96 * 4, 96, std::min(7, 96 - top), top, 96, 96);
  for (uint32_t& v : banded) v &= 0xFFFFFF;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_EQ(banded[size_t(y) * 96 + x], whole.At(x, y)) << x << "," << y;
}

// A gradient triangle reaching millions of pixels past the picture (found by
// fuzzing: shading it took seconds) is filled with its vertices' mean colour;
// one inside the picture is shaded.
TEST(MetafilePlayer, HugeGradientTrianglesAreFilledFlat) {
  auto gradient = [](int32_t farY) {
    return TEmfRecord{118, {0, 0, 0, 0, 3, 1, 2,                         // 3 vertices, 1 triangle
                            0, 0, 0xFFFF, 0,                             // (0, 0) red
                            96, 0, 0xFFFF0000u, 0,                       // (96, 0) green
                            48, uint32_t(farY), 0, 0xFFFF,               // (48, farY) blue
                            0, 1, 2}};
  };
  const TPicture huge = Play(TestEmf({gradient(56753196)}));
  EXPECT_EQ(huge.At(48, 5), 0x555555u);
  const TPicture shaded = Play(TestEmf({gradient(90)}));
  EXPECT_GT(shaded.At(10, 2) >> 16, 0xC0u);   // near the red corner
  EXPECT_GT(shaded.At(86, 2) >> 8 & 255, 0xC0u);  // near the green one
}

// Mix modes of figures over white: which colour the red square leaves.
TEST(MetafilePlayer, MixModesOfFigures) {
  const struct {
    uint32_t rop2;
    uint32_t want;
  } cases[] = {{13, 0xFF0000}, {1, 0x000000}, {16, 0xFFFFFF}, {6, 0x000000},   // copy, black, white, not
               {4, 0x00FFFF}, {7, 0x00FFFF}, {9, 0xFF0000}, {11, 0xFFFFFF}};  // not copy, xor, mask, nop
  for (const auto& c : cases) {
    auto records = RedSquareRecords();
    records.insert(records.begin(), {20, {c.rop2}});  // SETROP2
    EXPECT_EQ(Play(TestEmf(records)).At(30, 30), c.want) << "R2 mode " << c.rop2;
  }
}
