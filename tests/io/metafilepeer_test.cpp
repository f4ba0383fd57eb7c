// EMF renderings against an independent renderer: libemf2svg's emf2svg-conv
// turns the file into SVG, librsvg's rsvg-convert rasterises it at our size.
// The peer is small to install but knows less than a metafile player: it
// ignores raster operations, clipping, character spacing (Dx) and bitmap
// clipping to the source, draws the default brush black (the default is
// white), and smooths edges. So the figure is a share of pixels alike within
// 25 % per channel, and the floor is set well below the figures measured
// (libUEMF's reference 0.88; libemf2svg's drawings 0.64 to 1.0).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "image/bitmap.h"
#include "io/controller.h"
#include "io/metafile.h"
#include "tests/codecs/imagefiles.h"
#include "tests/io/metafilebytes.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

double Similarity(const TRGBAImage& ours, const TRGBAImage& peer) {
  if (ours.Width != peer.Width || ours.Height != peer.Height || ours.Width == 0) return 0;
  size_t alike = 0;
  for (int y = 0; y < ours.Height; ++y)
    for (int x = 0; x < ours.Width; ++x) {
      const uint8_t *p = ours.At(x, y), *q = peer.At(x, y);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[c]) - int(q[c])));
      alike += d <= 64;
    }
  return double(alike) / (double(ours.Width) * ours.Height);
}

// Our rendering at the picture's own size on white, and the peer's at the same size.
double CompareWithPeer(const std::string& file, const std::string& dir) {
  TTalvexIO io;
  io.SetBackground(0xFFFFFF);
  io.LoadFile(file);
  if (io.AbortFlag) return 0;
  TLXBitmap& b = *io.Bitmap();
  b.RemoveAlphaChannel();
  const TRGBAImage ours = FromBitmap(b);
  const std::string svg = dir + "/peer.svg", png = dir + "/peer.png";
  std::remove(png.c_str());
  RunTool("emf2svg-conv -i '" + file + "' -o '" + svg + "'");
  RunTool("rsvg-convert -w " + std::to_string(ours.Width) + " -h " + std::to_string(ours.Height) +
          " -b white '" + svg + "' -o '" + png + "'");
  return Similarity(ours, PNGFileRead(png));
}

}  // namespace

TEST(MetafilePeer, EmfDrawingsLookLikeTheIndependentRenderings) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("emf2svg-conv");
  REQUIRE_TOOL("rsvg-convert");
  const std::string dir = ScratchDir("metafile-peer");
  const double reference = CompareWithPeer(CorpusPath("metafile/libuemf/test_libuemf_ref.emf"), dir);
  std::printf("test_libuemf_ref.emf: %.3f alike\n", reference);
  EXPECT_GT(reference, 0.85);
  int files = 0;
  for (const auto& e : fs::directory_iterator(CorpusPath("metafile/libemf2svg/emf"))) {
    const std::string name = e.path().filename().string();
    // test-065 draws a rectangle with the default brush: white here, black in the peer.
    if (e.path().extension() != ".emf" || name == "test-065.emf") continue;
    const double alike = CompareWithPeer(e.path().string(), dir);
    std::printf("%s: %.3f alike\n", name.c_str(), alike);
    EXPECT_GT(alike, 0.55) << name;
    ++files;
  }
  EXPECT_EQ(files, 18);
  fs::remove_all(dir);
}

// WMF against libwmf's wmf2gd, which, like the platform, fits the picture to
// what the records draw. Pillow's drawing and a file made here.
TEST(MetafilePeer, WmfDrawingsLookLikeLibwmfRenderings) {
  REQUIRE_TOOL("wmf2gd");
  const std::string dir = ScratchDir("metafile-wmf-peer");
  std::vector<std::string> files = {dir + "/made.wmf"};
  WriteFileBytes(files[0], TestWmf(true));
  if (CorpusAvailable()) files.push_back(CorpusPath("metafile/pillow/drawing.wmf"));
  for (const std::string& file : files) {
    const std::string png = dir + "/peer.png";
    std::remove(png.c_str());
    RunTool("wmf2gd -o '" + png + "' '" + file + "'");
    const TRGBAImage peer = PNGFileRead(png);
    ASSERT_GT(peer.Width, 0) << file;
    TTalvexIO io;
    io.SetBackground(0xFFFFFF);
    ImportMetafile(io, file, peer.Width, false, peer.Height);
    ASSERT_FALSE(io.AbortFlag) << file;
    const double alike = Similarity(FromBitmap(*io.Bitmap()), peer);
    std::printf("%s: %.3f alike\n", file.c_str(), alike);
    EXPECT_GT(alike, 0.95) << file;
  }
  fs::remove_all(dir);
}
