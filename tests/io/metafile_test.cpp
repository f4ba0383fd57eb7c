// ImportMetafile: the sizing rules, the key-colour transparency, the rows of
// the format table, hostile files; renderings judged against the corpus's
// references made by the platform's own metafile player.
#include "io/metafile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "codecs/png.h"
#include "image/bitmap.h"
#include "io/controller.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"
#include "tests/io/metafilebytes.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

TRGBAImage Render(TTalvexIO& io) { return FromBitmap(*io.Bitmap()); }

// Share of pixels whose largest channel difference passes `threshold`.
double Mismatch(const TRGBAImage& a, const TRGBAImage& b, int threshold) {
  if (a.Width != b.Width || a.Height != b.Height || a.Width == 0) return 1;
  size_t bad = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x) {
      const uint8_t *p = a.At(x, y), *q = b.At(x, y);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[c]) - int(q[c])));
      bad += d > threshold;
    }
  return double(bad) / (double(a.Width) * a.Height);
}

// The same, but a pixel that matches the other picture within one pixel's
// distance is no difference: it takes out the rasterisers' choice of which
// boundary pixels a shape owns, and leaves real differences.
double MismatchNear(const TRGBAImage& a, const TRGBAImage& b, int threshold) {
  if (a.Width != b.Width || a.Height != b.Height || a.Width == 0) return 1;
  auto close = [&](const uint8_t* p, int x, int y) {
    if (x < 0 || y < 0 || x >= b.Width || y >= b.Height) return false;
    const uint8_t* q = b.At(x, y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(p[c]) - int(q[c])) > threshold) return false;
    return true;
  };
  size_t bad = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x) {
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) found = close(a.At(x, y), x + dx, y + dy);
      bad += !found;
    }
  return double(bad) / (double(a.Width) * a.Height);
}

struct TCounter {
  int finishes = 0;
  static void Finish(void* c, void*) { ++static_cast<TCounter*>(c)->finishes; }
};

}  // namespace

// ---------------------------------------------------------------- sizing

struct TSizeCase {
  int64_t ownW, ownH;
  int32_t w, h;
  int32_t wantW, wantH;
};

TEST(MetafileSize, FollowsTheRules) {
  const TSizeCase cases[] = {
      {400, 300, 200, -1, 200, 150},                // aspect from the width
      {400, 300, -1, 150, 200, 150},                // aspect from the height
      {400, 300, 50, 70, 50, 70},                   // both given
      {400, 300, -1, -1, 400, 300},                 // own size
      {64000, 16000, -1, -1, 16000, 4000},          // 4:1 wider than 16000
      {16000, 64000, -1, -1, 4000, 16000},
      {2000000000, 1000000000, -1, -1, 16000, 8000},  // width x 16000 passes 32 bits
      {400, 300, -1, 2000000000, 16000, 12000},     // height x W passes 32 bits
      {100000, 1, -1, -1, 16000, 1},                // a thin picture keeps one row
      {400, 0, -1, 100, 0, 0},                      // no height to take the aspect from
      {0, 300, 100, -1, 0, 0},
      {400, 300, 0, -1, 0, 0},
  };
  for (const TSizeCase& c : cases) {
    const TMetafileSize s = MetafileRenderSize(c.ownW, c.ownH, c.w, c.h);
    EXPECT_EQ(s.Width, c.wantW) << c.ownW << "x" << c.ownH << " asked " << c.w << "," << c.h;
    EXPECT_EQ(s.Height, c.wantH) << c.ownW << "x" << c.ownH << " asked " << c.w << "," << c.h;
  }
}

// ---------------------------------------------------------------- small files made here

TEST(MetafileImport, DrawsAnEmfAndKeysTheUnpaintedArea) {
  const auto emf = TestEmf(RedSquareRecords());
  TTalvexIO io;
  io.SetBackground(0xFFFFFF);
  ImportMetafileMemory(io, emf.data(), emf.size(), -1, true, -1);
  ASSERT_FALSE(io.AbortFlag);
  TLXBitmap& b = *io.Bitmap();
  ASSERT_EQ(b.Width(), 96);  // 25.4 mm at 96 dpi
  ASSERT_EQ(b.Height(), 96);
  EXPECT_EQ(io.Params().FileType, ioEMF);
  EXPECT_EQ(io.Params().DpiX(), 300);
  const TRGB inside = b.GetPixelRGB(30, 30), outside = b.GetPixelRGB(80, 80);
  EXPECT_EQ(inside.r, 255);
  EXPECT_EQ(inside.g, 0);
  EXPECT_EQ(outside.g, 255);  // the controller's background
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaAt(30, 30), 255);
  EXPECT_EQ(b.AlphaAt(80, 80), 0);
  EXPECT_FALSE(b.AlphaChannel()->Full);
}

TEST(MetafileImport, WithoutAlphaTheTargetHasNoChannel) {
  const auto emf = TestEmf(RedSquareRecords());
  TTalvexIO io;
  ImportMetafileMemory(io, emf.data(), emf.size(), 48, false, -1);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Bitmap()->Width(), 48);
  EXPECT_EQ(io.Bitmap()->Height(), 48);
  EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(15, 15).r, 255);  // the square scaled by half
}

TEST(MetafileImport, DrawsAWmfWithAndWithoutPlaceableHeader) {
  for (bool placeable : {true, false}) {
    const auto wmf = TestWmf(placeable);
    TTalvexIO io;
    io.SetBackground(0xFFFFFF);
    ImportMetafileMemory(io, wmf.data(), wmf.size(), -1, true, -1);
    ASSERT_FALSE(io.AbortFlag) << placeable;
    TLXBitmap& b = *io.Bitmap();
    EXPECT_EQ(io.Params().FileType, ioWMF);
    ASSERT_EQ(b.Width(), 100) << placeable;
    ASSERT_EQ(b.Height(), 100) << placeable;
    EXPECT_EQ(b.GetPixelRGB(45, 25).b, 255) << placeable;  // the blue rectangle
    EXPECT_EQ(b.GetPixelRGB(45, 25).r, 0) << placeable;
    EXPECT_EQ(b.AlphaAt(85, 15), 0) << placeable;
    EXPECT_EQ(b.AlphaAt(80, 80), 255) << placeable;  // the line
  }
}

TEST(MetafileImport, ZeroSizeOnlyFinishes) {
  const auto emf = TestEmf(RedSquareRecords());
  TTalvexIO io;
  TCounter counter;
  io.OnFinishWork = {TCounter::Finish, &counter};
  ImportMetafileMemory(io, emf.data(), emf.size(), 0, true, -1);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_TRUE(io.Bitmap()->IsEmpty());
  EXPECT_EQ(counter.finishes, 1);
}

TEST(MetafileImport, BytesThatAreNoMetafileSetAbortFlag) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(200, 0),
      TestEmf({}, /*frameRight=*/0, /*boundsRight=*/-1),  // no frame, no bounds: size 0
      TestEmf({}, 2540, 99, /*headerSize=*/400),           // a header longer than the file
  };
  for (const auto& bytes : bad) {
    TTalvexIO io;
    TCounter counter;
    io.OnFinishWork = {TCounter::Finish, &counter};
    ImportMetafileMemory(io, bytes.data(), bytes.size(), -1, true, -1);
    EXPECT_TRUE(io.AbortFlag) << bytes.size();
    EXPECT_EQ(counter.finishes, 1);
  }
}

TEST(MetafileImport, DamagedRecordsAreSkipped) {
  // A polyline claiming a billion points, a text claiming more characters than
  // its record, a selection of an object that was never made, a restore of a
  // state never saved, a record running past the file: the square still shows.
  std::vector<TEmfRecord> records = {
      {87, {0, 0, 0, 0, 0x40000000u, 0x00010001u}},           // POLYLINE16
      {84, {0, 0, 0, 0, 1, 0, 0, 10, 10, 0x7FFFFFFFu, 76, 0, 0, 0, 0, 0, 0}},  // EXTTEXTOUTW
      {37, {77}},                                              // SELECTOBJECT
      {34, {-5u}},                                             // RESTOREDC
  };
  const auto square = RedSquareRecords();
  records.insert(records.end(), square.begin(), square.end());
  auto emf = TestEmf(records);
  emf.insert(emf.end() - 20, {70, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F});  // a COMMENT larger than the file
  TTalvexIO io;
  ImportMetafileMemory(io, emf.data(), emf.size(), -1, true, -1);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(30, 30).r, 255);
}

// A PNG inside a StretchDIBits record (compression BI_PNG) goes through our PNG codec.
TEST(MetafileImport, DrawsAnEmbeddedPng) {
  TLXBitmap picture;
  picture.Allocate(2, 1, lx24RGB);
  uint8_t* row = picture.Scanline(0);
  const uint8_t pixels[6] = {0, 0, 255, 255, 0, 0};  // red, blue (blue, green, red order)
  std::copy(pixels, pixels + 6, row);
  TMemoryStream png;
  TIOParamsVals params(nullptr);
  std::atomic<bool> abort{false};
  TIOProgress progress;
  progress.abort = &abort;
  PNGWriteStream(png, &picture, params, progress, nullptr);
  ASSERT_FALSE(abort);
  const std::vector<uint8_t>& data = png.Data();
  // BITMAPINFOHEADER: 2 x 1, 0 bits, BI_PNG (5), image size = the PNG's.
  std::vector<uint32_t> words = {0, 0, 0, 0, 10, 10, 0, 0, 2, 1, 80, 40, 120, uint32_t(data.size()), 0, 0xCC0020,
                                 60, 30, 40, 2, 1, 0x00000001u, 5, uint32_t(data.size()), 0, 0, 0, 0};
  std::vector<uint8_t> padded = data;
  while (padded.size() % 4) padded.push_back(0);
  for (size_t i = 0; i < padded.size(); i += 4) words.push_back(GetLE32(&padded[i]));
  const auto emf = TestEmf({{81, words}});
  TTalvexIO io;
  ImportMetafileMemory(io, emf.data(), emf.size(), -1, false, -1);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(20, 25).r, 255);  // the left half of (10, 10)-(70, 40)
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(60, 25).b, 255);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(60, 25).r, 0);
}

// ---------------------------------------------------------------- the controller's routes

TEST(MetafileImport, LoadFileAndLoadFileAsReachTheImport) {
  REQUIRE_CORPUS();
  const std::string wmf = CorpusPath("metafile/pillow/drawing.wmf");
  const std::string emf = CorpusPath("metafile/pillow/drawing.emf");
  TTalvexIO io;
  io.LoadFile(wmf);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, ioWMF);
  EXPECT_EQ(io.Params().FileName, wmf);
  EXPECT_EQ(io.Bitmap()->Width(), 110);  // 1369 units at 1200 per inch, at 96 dpi
  EXPECT_TRUE(io.Bitmap()->HasAlphaChannel());
  io.LoadFileAs(emf, ioEMF);
  ASSERT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, ioEMF);
  EXPECT_EQ(io.Bitmap()->Width(), 110);  // a frame of 28.99 mm
  // The code only picks the import: an EMF asked for as WMF is still an EMF.
  io.LoadFileAs(emf, ioWMF);
  EXPECT_EQ(io.Params().FileType, ioEMF);
}

TEST(MetafileImport, AFileThatCannotBeOpenedRaisesAfterFinishWork) {
  TTalvexIO io;
  TCounter counter;
  io.OnFinishWork = {TCounter::Finish, &counter};
  EXPECT_THROW(ImportMetafile(io, ScratchDir("metafile-missing") + "/none.emf", -1, true, -1), EStreamError);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(counter.finishes, 1);
}

// ---------------------------------------------------------------- the corpus

// Pillow's drawing against renderings by the platform's own player. Neither
// side smooths edges, but the rasterisers' rules for which boundary pixels a
// shape owns differ: pixels differing by more than 64 in a channel make up
// 0.2 % (1625 x 1625) to 3.4 % (82 x 82) of the picture, all on outlines. With
// a one-pixel latitude (MismatchNear) fewer than 0.5 % may remain.
TEST(MetafileCorpus, PillowDrawingMatchesItsReferences) {
  REQUIRE_CORPUS();
  struct TRef {
    const char* file;
    const char* reference;
    int w, h;
  } refs[] = {
      {"drawing.emf", "drawing_emf_ref.png", 1625, 1625},
      {"drawing.emf", "drawing_emf_ref_72_144.png", 82, 164},
      {"drawing.wmf", "drawing_wmf_ref.png", 82, 82},
      {"drawing.wmf", "drawing_wmf_ref_144.png", 164, 164},
  };
  for (const TRef& r : refs) {
    TTalvexIO io;
    io.SetBackground(0xFFFFFF);
    ImportMetafile(io, CorpusPath(std::string("metafile/pillow/") + r.file), r.w, false, r.h);
    ASSERT_FALSE(io.AbortFlag) << r.file;
    const TRGBAImage ref = PNGFileRead(CorpusPath(std::string("metafile/pillow/") + r.reference));
    const TRGBAImage ours = Render(io);
    const double off = Mismatch(ours, ref, 64), offNear = MismatchNear(ours, ref, 64);
    std::printf("%s: %.4f of pixels differ by more than 64, %.4f with a pixel's latitude\n", r.reference, off,
                offNear);
    EXPECT_LT(off, 0.04) << r.reference;
    EXPECT_LT(offNear, 0.005) << r.reference;
  }
}

TEST(MetafileCorpus, EveryDrawingLoads) {
  REQUIRE_CORPUS();
  int files = 0;
  for (const char* dir : {"metafile/libemf2svg/emf", "metafile/libuemf", "metafile/pillow"})
    for (const auto& e : fs::directory_iterator(CorpusPath(dir))) {
      const std::string ext = e.path().extension().string();
      if (ext != ".emf" && ext != ".wmf") continue;
      TTalvexIO io;
      io.LoadFile(e.path().string());
      EXPECT_FALSE(io.AbortFlag) << e.path();
      EXPECT_FALSE(io.Bitmap()->IsEmpty()) << e.path();
      ++files;
    }
  EXPECT_GE(files, 30);
}

// Each damaged file is refused or drawn with its bad record skipped; the
// sanitizer build checks that nothing reads outside the records.
TEST(MetafileCorpus, CorruptedFilesAreRefusedOrSkipped) {
  REQUIRE_CORPUS();
  int files = 0;
  for (const auto& e : fs::directory_iterator(CorpusPath("metafile/libemf2svg/emf-corrupted"))) {
    if (e.path().extension() != ".emf") continue;
    TTalvexIO io;
    TCounter counter;
    io.OnFinishWork = {TCounter::Finish, &counter};
    io.LoadFile(e.path().string());
    EXPECT_EQ(counter.finishes, 1) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 12);
}

// The eight mapping modes draw one picture: each must come out as MM_TEXT's.
TEST(MetafileCorpus, MappingModesDrawTheSamePicture) {
  REQUIRE_CORPUS();
  auto draw = [](const char* mode) {
    TTalvexIO io;
    io.SetBackground(0xFFFFFF);
    ImportMetafile(io, CorpusPath(std::string("metafile/libuemf/test_mm_") + mode + "_ref.emf"), 400, false, -1);
    return Render(io);
  };
  const TRGBAImage text = draw("text");
  ASSERT_GT(text.Width, 0);
  for (const char* mode : {"lometric", "himetric", "loenglish", "hienglish", "twips", "isotropic", "anisotropic"}) {
    const double off = Mismatch(draw(mode), text, 64);
    std::printf("test_mm_%s_ref.emf: %.4f of pixels differ from MM_TEXT\n", mode, off);
    EXPECT_LT(off, 0.02) << mode;
  }
}
