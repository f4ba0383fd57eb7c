// The TGA reader and writer against files and tools nobody here wrote, and
// through the controller and quelmar-cli.
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/tga/tga.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/controller.h"
#include "tests/codecs/tga/tgafiles.h"
#include "tests/support/corpus.h"

using namespace tgatest;

// ---------------------------------------------------------------- independent files

namespace {

// The expected picture of a corpus file, or "" when the folder has none.
std::string ReferenceOf(const std::filesystem::path& file) {
  const std::string name = file.stem().string(), dir = file.parent_path().string();
  // The reference folder beside the corpus folder is checked first, then a PNG of the same stem in
  // the file's own folder.
  if (std::filesystem::exists(dir + "/../reference/" + name + ".tga.png")) return dir + "/../reference/" + name + ".tga.png";
  if (std::filesystem::exists(dir + "/" + name + ".png")) return dir + "/" + name + ".png";
  // common/{w}x{h}_{mode}_{origin}_{compression}.tga share {w}x{h}_{mode}.png
  const size_t cut = name.rfind('_', name.rfind('_') - 1);
  // Worked case: "200x32_rgba_tl_rle" has its last '_' before "rle" and the one before that before
  // "tl", so the cut gives "200x32_rgba" and the shared picture is "200x32_rgba.png".
  if (cut != std::string::npos && std::filesystem::exists(dir + "/" + name.substr(0, cut) + ".png"))
    return dir + "/" + name.substr(0, cut) + ".png";
  // Here the two-underscore cut gives "200x32_p_bl", which has no picture, so this one name is
  // sent to the common folder's "200x32_p.png" by hand.
  if (name == "200x32_p_bl_raw_origin") return dir + "/common/200x32_p.png";
  return "";
}

}  // namespace

// Each .tga file in the three folders that has a reference picture is decoded and compared with
// it, with the tolerance HowOf picks from its header; files without a reference are skipped and
// not counted.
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
  // With fewer than 35 comparisons the test fails, so a moved or renamed reference folder cannot
  // leave it passing on a handful of files.
  EXPECT_GE(compared, 35);
  RecordProperty("compared", compared);
}

TEST(TGACorpus, FilesWithoutReferencesMatchPillow) {
  REQUIRE_CORPUS();
  // Pillow is the only source of expected pictures here, so without it there is nothing to compare
  // against.
  if (RunTool("/usr/bin/python3 -c 'import PIL'") != 0) GTEST_SKIP() << "Pillow is not installed (make deps)";
  const std::string dir = ScratchDir("tga-pillow");
  // rgb32rle*: 32 bits with an alpha depth of 0, so the fourth bytes are no
  // alpha here; Pillow takes them as alpha anyway: colours only.
  struct Case { const char* file; bool rgbOnly; };
  // For rgba16 the flag is true as well, and HowOf adds kFiveBits to it because its depth is 16
  // and its type is not grey.
  for (const Case& k : {Case{"tga/image-rs/images/black_white.tga", false}, Case{"tga/pillow/la.tga", false},
                        Case{"tga/pillow/rgba16.tga", true}, Case{"tga/pillow/tga_id_field.tga", false},
                        Case{"tga/pillow/rgb32rle.tga", true}, Case{"tga/pillow/rgb32rle_top_right.tga", true},
                        Case{"tga/pillow/rgb32rle_bottom_right.tga", true}}) {
    const std::string file = CorpusPath(k.file), out = dir + "/p.pam";
    // Pillow converts the file to RGBA and saves it as the reference PNG; the paths sit in single
    // quotes inside the double-quoted Python command.
    ASSERT_EQ(RunTool("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + file +
                      "').convert('RGBA').save('" + dir + "/p.png')\""), 0) << k.file;
    TCodec c;
    TLXBitmap b;
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    ASSERT_TRUE(c.Read(bytes, b)) << k.file;
    // Worked case: rgba16 gives kRGBOnly | kFiveBits, so alpha is ignored and only the top five
    // bits (mask 0xF8) of each colour sample must match.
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
  // Each file gets a fresh codec and bitmap, so a failed read cannot leave state behind for the
  // next.
  for (const std::string& name : refused) {
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(ReadFileBytes(CorpusPath("tga/" + name)), b)) << name;
  }
  TCodec c;
  TLXBitmap b;
  // The read's result is ignored for this file: it may be refused or decoded, but what it yields
  // may hold at most one pixel.
  c.Read(ReadFileBytes(CorpusPath("tga/image-rs/regression/sixteen-bit-gray-colormap2.tga")), b);
  // The product is taken in 64 bits so that a huge width times height cannot overflow int.
  EXPECT_LE(int64_t(b.Width()) * b.Height(), 1);
}

TEST(TGATools, ReadsFilesOfNetpbmAndImageMagick) {
  REQUIRE_TOOL("pamtotga");
  REQUIRE_TOOL("convert");
  if (RunTool("/usr/bin/python3 -c 'import PIL'") != 0) GTEST_SKIP() << "Pillow is not installed (make deps)";
  const std::string dir = ScratchDir("tga-tools");
  const std::string src = dir + "/src.ppm", pal = dir + "/pal.ppm", grey = dir + "/grey.pgm";
  const std::string mono = dir + "/mono.pbm", alpha = dir + "/alpha.png";
  // A fixed seed makes the plasma source the same on every run; the other inputs are derived from
  // it.
  RunTool("convert -seed 3 -size 41x17 plasma:fractal -depth 8 '" + src + "'");
  // A copy of at most 200 colours, so that palette TGA files can be made from it.
  RunTool("convert '" + src + "' -colors 200 -depth 8 '" + pal + "'");
  RunTool("convert '" + src + "' -colorspace gray -depth 8 '" + grey + "'");
  // A black disc on white gives a two-colour picture for pamtotga's -mono.
  RunTool("convert -size 41x17 xc:white -fill black -draw 'circle 20,8 20,2' '" + mono + "'");
  // The gradient becomes the alpha channel, and PNG32 keeps an RGBA file.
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
  // Four more cases, one for each corner origin, all from the alpha picture with RLE.
  for (const char* orient : {"TopLeft", "TopRight", "BottomLeft", "BottomRight"})
    cases.push_back({"convert '" + alpha + "' -orient " + orient + " -compress RLE TGA:OUT", alpha});
  int i = 0;
  for (const Case& k : cases) {
    const std::string out = dir + "/t" + std::to_string(i++) + ".tga";
    std::string cmd = k.command;
    // Only the first "OUT" is replaced; each command holds exactly one.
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
    // Pillow's reading must match ours for every file, whatever its origin bit.
    EXPECT_EQ(CountDifferences(b, PNGFileRead(dir + "/p.png"), c.mask.get()), 0) << cmd;
    // The source picture is checked only for netpbm's files and the TopLeft file, whose rows are
    // marked as they are stored.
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
  // Stripes three columns wide step one level per row over six levels; x=4, y=1 gives k=2 and the
  // colour (80, 175, 5).
  FillRGB(src, 19, 6, [](int x, int y) {
    const int k = (x / 3 + y) % 6;
    return TRGB{uint8_t(40 * k), uint8_t(255 - 40 * k), uint8_t(k & 1 ? 250 : 5)};
  });
  TLXBitmap two;
  // Pixels with (x + y) divisible by 3 are white and the rest black, a picture a 1-bit file can
  // hold.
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
    // The 1-bit case writes the two-colour picture; all the others write the striped one.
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
    // Grey files are not compared with the colour source, since the writer reduces them to grey.
    if (!k.grey) {
      EXPECT_EQ(CountDifferences(ours, FromBitmap(picture, k.withAlpha ? &alpha : nullptr), r.mask.get()), 0) << out;
    }
    // netpbm and ImageMagick know no 1-bit TGA files; Pillow does.
    if (k.bps != 1) {
      RunTool("tgatoppm '" + out + "' > '" + dir + "/n.ppm'");
      // tgatoppm gives a PPM with no alpha, so no mask is passed and only colours are compared.
      EXPECT_EQ(CountDifferences(ours, ParseNetpbm(ReadFileBytes(dir + "/n.ppm")), nullptr, true), 0)
          << "netpbm " << out;
      EXPECT_EQ(CountDifferences(ours, MagickRead(out, dir), r.mask.get()), 0) << "ImageMagick " << out;
    }
    // Unlike the first tests, a missing Pillow only skips this last comparison.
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
  // A 9x4 picture; pixel (8, 3) is (160, 150, 90), since x*20 = 160 and y*50 = 150.
  FillRGB(*io.Bitmap(), 9, 4, [](int x, int y) { return TRGB{uint8_t(x * 20), uint8_t(y * 50), 90}; });
  TLXBitmap* a = io.Bitmap()->AlphaChannel();
  // One alpha sample, row 2 column 5, is set to 30 so that the round trip can show alpha kept.
  a->Scanline(2)[5] = 30;
  a->SyncFull();
  io.SaveFile(dir + "/a.tga");
  ASSERT_FALSE(io.AbortFlag);
  TTalvexIO back;
  back.LoadFile(dir + "/a.tga");
  ASSERT_FALSE(back.AbortFlag);
  EXPECT_EQ(back.Params().FileType, ioTGA);
  // The values traced for (8, 3) when the picture was filled.
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(8, 3), (TRGB{160, 150, 90}));
  ASSERT_TRUE(back.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(back.Bitmap()->AlphaChannel()->Scanline(2)[5], 30);

  // A stream of the same bytes has no file name, so the type must come from the content alone.
  TMemoryStream s(ReadFileBytes(dir + "/a.tga"));
  EXPECT_EQ(back.DetectStreamFormat(s), ioTGA);
  back.LoadStream(s);
  EXPECT_FALSE(back.AbortFlag);

  // The icon is made from the loaded TGA picture and read back to check that its type is ICO.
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
  // Five writer settings give seeds: 1-bit, 4-bit, 8-bit grey with RLE, and RGB with and without
  // RLE.
  for (const Case& k : {Case{1, 1, false}, Case{4, 1, false}, Case{8, 1, true}, Case{8, 3, true}, Case{8, 3, false}}) {
    TCodec c;
    c.params.BitsPerSample = k.bps;
    c.params.SamplesPerPixel = k.spp;
    c.params.TGACompressed = k.compressed;
    // Only the uncompressed RGB file is written with the alpha mask.
    seeds.push_back(c.Write(src, k.spp == 3 && !k.compressed ? &alpha : nullptr));
  }
  // A fixed seed makes the damaged copies the same on every run.
  uint32_t seed = 11;
  for (const auto& file : seeds) {
    for (const auto& v : DamagedCopies(file, 300, seed, 60)) {
      TCodec c;
      TLXBitmap b;
      // The result is ignored: a damaged file may be refused or decoded, but it must not crash.
      c.Read(v, b);
      // The picture may hold at most 2^26 (67,108,864) pixels, with the product taken in 64 bits.
      EXPECT_LE(int64_t(b.Width()) * b.Height(), int64_t(1) << 26);
    }
  }
}

TEST(TGAController, QuelmarCliMakesIconsOfCorpusFiles) {
  REQUIRE_CORPUS();
  // Without the built binary the test is skipped rather than failed.
  if (!std::filesystem::exists(std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli"))
    GTEST_SKIP() << "quelmar-cli is not built";
  const std::string dir = ScratchDir("tga-cli");
  // CliIconProblem returns an empty string when the tool made an icon of the file.
  for (const char* name : {"image-rs/images/bottom_right.tga", "pillow/common/200x32_rgba_tl_rle.tga",
                           "pillow/common/200x32_p_bl_raw.tga", "pillow/la.tga"})
    EXPECT_EQ(CliIconProblem(CorpusPath(std::string("tga/") + name), dir), "") << name;
}
