#include "codecs/pxm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/controller.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"
#include "tests/support/streams.h"

using namespace std::string_literals;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct TCodec {
  TIOParamsVals params{nullptr};
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  TCodec() { progress.abort = &abortFlag; }

  bool Read(const std::vector<uint8_t>& file, TLXBitmap& b, bool paramsOnly = false) {
    abortFlag = false;
    TMemoryStream s(file);
    PXMReadStream(s, &b, params, progress, paramsOnly);
    return !abortFlag;
  }
  bool Read(const std::string& text, TLXBitmap& b) { return Read(Bytes(text), b); }
  bool ReadFile(const std::string& name, TLXBitmap& b) { return Read(ReadFileBytes(name), b); }
  std::vector<uint8_t> Write(TLXBitmap& b) {
    abortFlag = false;
    TMemoryStream s;
    PXMWriteStream(s, &b, params, progress);
    return s.Data();
  }
};

TRGB Px(TLXBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }
TRGB Grey(uint8_t g) { return TRGB{g, g, g}; }

bool Detects(const std::string& text) {
  TMemoryStream s(Bytes(text));
  return IsPXMStream(s);
}

// Pixels of two pictures that differ by more than tolerance in some sample.
int CountOff(TLXBitmap& b, const TRGBAImage& ref, int tolerance) {
  if (ref.Width != b.Width() || ref.Height != b.Height()) return -1;
  int bad = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = Px(b, x, y);
      const uint8_t* r = ref.At(x, y);
      bad += std::abs(c.r - r[0]) > tolerance || std::abs(c.g - r[1]) > tolerance ||
             std::abs(c.b - r[2]) > tolerance;
    }
  return bad;
}

// Netpbm's own reading of a file's first image, brought to 8 bits (rounded) by
// pamdepth; empty when netpbm cannot give the whole of it. (pamdepth reads on
// after the first image and fails on trailing bytes that are no second one.)
TRGBAImage NetpbmRead(const std::string& file, const std::string& dir) {
  const std::string out = dir + "/netpbm.pnm";
  std::remove(out.c_str());
  RunTool("pamdepth 255 '" + file + "' > '" + out + "'");
  const std::vector<uint8_t> d = ReadFileBytes(out);
  TRGBAImage img = ParseNetpbm(d);
  // Its header is three lines ("P5" or "P6", the size, 255).
  size_t header = 0;
  for (int lines = 0; header < d.size() && lines < 3; ++header) lines += d[header] == '\n';
  const size_t raster = size_t(img.Width) * img.Height * (d.size() > 1 && d[1] == '6' ? 3 : 1);
  if (d.size() < header + raster) return {};
  return img;
}

std::string CorpusFile(const std::string& name) { return CorpusPath("pnm/" + name); }

void Fill24(TLXBitmap& b, int w, int h, TRGB (*f)(int, int)) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const TRGB c = f(x, y);
      r[3 * x] = c.b; r[3 * x + 1] = c.g; r[3 * x + 2] = c.r;
    }
  }
}

TRGB Pattern(int x, int y) {
  return TRGB{uint8_t(x * 13 + y), uint8_t(255 - x * 7), uint8_t((x ^ y) * 11)};
}

}  // namespace

// ---------------------------------------------------------------- reading

TEST(PXMRead, PlainBitmapWithCommentAndSeparators) {
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read("P1\n#  a comment \t\n2 1\n0 1\n", b));
  EXPECT_EQ(b.PixelFormat(), lx1g);
  EXPECT_EQ(Px(b, 0, 0), Grey(255));
  EXPECT_EQ(Px(b, 1, 0), Grey(0));
  ASSERT_EQ(c.params.PXMComments.size(), 1u);
  EXPECT_EQ(c.params.PXMComments[0], "a comment");
  EXPECT_EQ(c.params.BitsPerSample, 1);
  EXPECT_EQ(c.params.SamplesPerPixel, 1);
  EXPECT_EQ(c.params.DpiX(), 300);
  // Raster characters need no separators; comments among them are skipped.
  ASSERT_TRUE(c.Read("P1 3 2 01# 1 1 1\n1\n110", b));
  EXPECT_EQ(Px(b, 0, 0), Grey(255));
  EXPECT_EQ(Px(b, 1, 0), Grey(0));
  EXPECT_EQ(Px(b, 2, 0), Grey(0));
  EXPECT_EQ(Px(b, 2, 1), Grey(255));
}

TEST(PXMRead, BinaryBitmapOneIsBlack) {
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(std::string("P4\n10 2\n") + "\x80\x40\xFF\xC0", b));
  EXPECT_EQ(Px(b, 0, 0), Grey(0));
  EXPECT_EQ(Px(b, 1, 0), Grey(255));
  EXPECT_EQ(Px(b, 9, 0), Grey(0));
  EXPECT_EQ(Px(b, 8, 0), Grey(255));
  EXPECT_EQ(Px(b, 9, 1), Grey(0));
}

// Every kind scales its samples from its maximum, the binary colour kind too,
// and values above the maximum count as the maximum.
TEST(PXMRead, SamplesFollowTheMaximum) {
  struct Case { std::string file; std::vector<uint8_t> grey; };
  const std::vector<Case> cases = {
      {"P5 3 1 10\n" + std::string("\x0A\x05\x0B"), {255, 127, 255}},
      {"P2 3 1 10\n10 5 99999999999", {255, 127, 255}},
      {"P6 1 1 10\n" + std::string("\x0A\x05\x00", 3), {255, 127, 0}},   // red, green, blue
      {"P3 1 1 10 10 5 0", {255, 127, 0}},
      {"P5 2 1 255\n\xC8\x01", {200, 1}},
      {"P2 2 1 1 1 0", {255, 0}},
  };
  for (const Case& k : cases) {
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.Read(k.file, b)) << k.file;
    EXPECT_EQ(b.PixelFormat(), lx24RGB);
    if (k.file[1] == '6' || k.file[1] == '3') {
      EXPECT_EQ(Px(b, 0, 0), (TRGB{k.grey[2], k.grey[1], k.grey[0]})) << k.file;
      EXPECT_EQ(c.params.SamplesPerPixel, 3);
    } else {
      for (size_t x = 0; x < k.grey.size(); ++x) EXPECT_EQ(Px(b, int(x), 0), Grey(k.grey[x])) << k.file;
      EXPECT_EQ(c.params.SamplesPerPixel, 1);
    }
    EXPECT_EQ(c.params.BitsPerSample, 8);
  }
}

// Maxima above 255: two bytes a sample, most significant first.
TEST(PXMRead, SixteenBitSamplesAreBigEndianPairs) {
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read("P5 3 1 65535\n\xFF\xFF\x80\x00\x00\xFF"s, b));
  EXPECT_EQ(Px(b, 0, 0), Grey(255));
  EXPECT_EQ(Px(b, 1, 0), Grey(127));
  EXPECT_EQ(Px(b, 2, 0), Grey(0));
  ASSERT_TRUE(c.Read("P6 1 1 1000\n\x03\xE8\x01\xF4\x00\x00"s, b));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{0, 127, 255}));  // blue, green, red
  ASSERT_TRUE(c.Read("P2 2 1 65535 65535 257", b));
  EXPECT_EQ(Px(b, 1, 0), Grey(1));
}

// Colour rows of every width up to a few blocks of the row copy keep each
// pixel in place, reading and writing.
TEST(PXMRead, ColourRowsOfEveryWidthRoundTrip) {
  for (int w = 1; w <= 23; ++w) {
    std::string file = "P6 " + std::to_string(w) + " 2 255\n";
    for (int i = 0; i < w * 2 * 3; ++i) file += char(i * 7 + w);
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.Read(file, b)) << w;
    const size_t raster = file.size() - size_t(w) * 6;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + raster + (y * w + x) * 3;
        ASSERT_EQ(Px(b, x, y), (TRGB{p[2], p[1], p[0]})) << w << " " << x << "," << y;
      }
    EXPECT_EQ(c.Write(b), Bytes(file)) << w;
  }
}

TEST(PXMRead, BadHeadersAreRefused) {
  for (const std::string& file : {
           "P5 2 2 0\n\0\0\0\0"s,            // maximum 0: no scale
           "P5 2 2 65536\n\0\0\0\0\0\0\0\0"s,  // beyond what two bytes hold
           "P6 2 2 4294967296\n"s,           // beyond every integer
           "P5 2 2 x\n\0\0\0\0"s,            // no number
           "P5 2 2\n"s,                      // no maximum
           "P5 0 0 2 255\n"s,                // a width of 0 twice
           "P7 2 2 255\n\0\0\0\0"s,          // no such kind
           "Q5 2 2 255\n\0\0\0\0"s,
           "P5"s,
           ""s,
       }) {
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(file, b)) << file;
    EXPECT_TRUE(b.IsEmpty()) << file;
  }
  // A width token of 0 stands for the next token.
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read("P5 0 2 1 255\n\x10\x20", b));
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(Px(b, 1, 0), Grey(0x20));
}

// A picture the data cannot hold is refused before anything is allocated, and
// short data is refused after the rows it has.
TEST(PXMRead, TruncatedDataIsRefused) {
  for (const std::string& file : {"P6 60000 60000 255\n\1\2\3"s, "P1 3 2 0 1 0 1"s, "P2 2 2 255 1 2 3"s,
                                  "P4 9 2\n\0\0\0"s, "P5 2 2 1000\n\0\0\0\0\0\0\0"s,
                                  "P3 2 -2 255\n"s /* '-' separates: 2 x 2 and no raster */}) {
    TCodec c;
    TLXBitmap b;
    EXPECT_FALSE(c.Read(file, b)) << file;
  }
  // Parameter reads need no raster.
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.Read(Bytes("P6 # size\n 6000 4000 65535\n"), b, true));
  EXPECT_EQ(c.params.Width, 6000);
  EXPECT_EQ(c.params.Height, 4000);
  EXPECT_EQ(c.params.PXMComments, std::vector<std::string>{"size"});
  EXPECT_TRUE(b.IsEmpty());
}

TEST(PXMRead, HeaderEndsAfterOneSeparatorOrAComment) {
  TCodec c;
  TLXBitmap b;
  // The raster's first byte is a blank (0x20) here, and after the comment a line feed.
  ASSERT_TRUE(c.Read(std::string("P5 2 1 255  \x7F"), b));
  EXPECT_EQ(Px(b, 0, 0), Grey(0x20));
  ASSERT_TRUE(c.Read(std::string("P5 2 1 255#x\n\n\x7F"), b));
  EXPECT_EQ(Px(b, 0, 0), Grey(0x0A));
  EXPECT_EQ(c.params.PXMComments, std::vector<std::string>{"x"});
}

TEST(PXMDetect, MagicAndTwoPositiveNumbers) {
  EXPECT_TRUE(Detects("P6\n# c\n3 2\n255\n"));
  EXPECT_TRUE(Detects("P1 1 1"));
  EXPECT_FALSE(Detects("P7 3 2 255"));
  EXPECT_FALSE(Detects("P5 3 0 255"));
  EXPECT_FALSE(Detects("P5 3"));
  EXPECT_FALSE(Detects("P5 3 x 255"));
  EXPECT_FALSE(Detects("\x89PNG\r\n"));
}

// ---------------------------------------------------------------- writing

TEST(PXMWrite, KindFollowsRecordAndBitmap) {
  TLXBitmap src;
  Fill24(src, 2, 1, [](int x, int) { return x ? TRGB{255, 0, 0} : TRGB{0, 0, 255}; });  // red, blue
  TCodec c;
  c.params.BitsPerSample = 8;
  c.params.SamplesPerPixel = 1;
  EXPECT_EQ(c.Write(src), Bytes("P5 2 1 255\n\x35\x14"));  // luminance: red 53, blue 20
  c.params.SamplesPerPixel = 3;
  EXPECT_EQ(c.Write(src), Bytes("P6 2 1 255\n\xFF\0\0\0\0\xFF"s));
  TLXBitmap bw;
  Fill24(bw, 2, 1, [](int x, int) { return x ? TRGB{255, 255, 255} : TRGB{0, 0, 0}; });
  c.params.BitsPerSample = 1;
  c.params.SamplesPerPixel = 1;
  EXPECT_EQ(c.Write(bw), Bytes("P4 2 1\n\x80"));
  EXPECT_EQ(bw.PixelFormat(), lx24RGB);  // the caller's bitmap is not changed
  TLXBitmap mono;
  mono.Allocate(10, 1, lx1g);
  mono.Scanline(0)[0] = 0x7F;
  mono.Scanline(0)[1] = 0xFF;
  c.params.BitsPerSample = 8;
  c.params.SamplesPerPixel = 3;
  EXPECT_EQ(c.Write(mono), Bytes("P4 10 1\n\x80\x00"s));  // padding bits 0
}

TEST(PXMWrite, CommentsStandOnLinesOfTheirOwn) {
  TLXBitmap src;
  Fill24(src, 1, 1, [](int, int) { return TRGB{0, 0, 0}; });
  TCodec c;
  c.params.BitsPerSample = 8;
  c.params.SamplesPerPixel = 1;
  c.params.PXMComments = {"one", "two\nP6 9 9"};
  EXPECT_EQ(c.Write(src), Bytes("P5 \n# one\n\n# two P6 9 9\n1 1 255\n\0"s));
  TLXBitmap back;
  ASSERT_TRUE(c.Read(c.Write(src), back));
  EXPECT_EQ(back.Width(), 1);
  EXPECT_EQ(c.params.PXMComments, (std::vector<std::string>{"one", "two P6 9 9"}));
}

TEST(PXMWrite, ShortStreamAndEmptyBitmapSetAbortFlag) {
  TLXBitmap src;
  Fill24(src, 40, 40, Pattern);
  TCodec c;
  TShortStream s(100);
  PXMWriteStream(s, &src, c.params, c.progress);
  EXPECT_TRUE(c.abortFlag);
  TLXBitmap empty;
  EXPECT_TRUE(c.Write(empty).empty());
  EXPECT_TRUE(c.abortFlag);
}

TEST(PXMWrite, OtherFormatsGoThroughAColourCopy) {
  TLXBitmap g;
  g.Allocate(2, 1, lx8g);
  g.Scanline(0)[0] = 10;
  g.Scanline(0)[1] = 200;
  TCodec c;
  c.params.BitsPerSample = 8;
  c.params.SamplesPerPixel = 1;
  EXPECT_EQ(c.Write(g), Bytes("P5 2 1 255\n\x0A\xC8"));
  EXPECT_EQ(g.PixelFormat(), lx8g);
}

// ---------------------------------------------------------------- independent files

// Pillow's one picture in every kind: the plain files decode as their binary
// namesakes, and all match ImageMagick's decode (the 16-bit files one step
// apart at most: ImageMagick rounds where this reader truncates).
TEST(PXMCorpus, PillowPicturesMatchImageMagickAndTheirPlainTwins) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("pxm-pillow");
  struct Case { std::string binary, plain; int tolerance; };
  for (const Case& k : {Case{"hopper_1bit.pbm", "hopper_1bit_plain.pbm", 0},
                        Case{"hopper_8bit.pgm", "hopper_8bit_plain.pgm", 0},
                        Case{"hopper_8bit.ppm", "hopper_8bit_plain.ppm", 0},
                        Case{"hopper_16bit.pgm", "hopper_16bit_plain.pgm", 1},
                        Case{"hopper.ppm", "", 0}, Case{"hopper.pnm", "", 0},
                        Case{"16_bit_binary.pgm", "", 1}}) {
    const std::string file = CorpusFile("pillow/" + k.binary);
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.ReadFile(file, b)) << k.binary;
    EXPECT_EQ(CountOff(b, MagickRead(file, dir), k.tolerance), 0) << k.binary;
    if (k.plain.empty()) continue;
    TLXBitmap p;
    ASSERT_TRUE(c.ReadFile(CorpusFile("pillow/" + k.plain), p)) << k.plain;
    EXPECT_EQ(CountOff(p, FromBitmap(b), 0), 0) << k.plain;
  }
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.ReadFile(CorpusFile("pillow/hopper.pnm"), b));
  EXPECT_EQ(c.params.PXMComments, std::vector<std::string>{"Created by GIMP version 2.10.8 PNM plug-in"});
}

// The 16-bit grey file against Pillow's reading of its 32-bit TIFF twin,
// scaled as this reader scales: Trunc(v * 255 / 65535).
TEST(PXMCorpus, SixteenBitGreyMatchesItsTIFFTwin) {
  REQUIRE_CORPUS();
  std::string values;
  const int rc = RunTool("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" +
                             CorpusFile("pillow/16_bit_binary_pgm.tiff") +
                             "'); print(im.size, ' '.join(str(v) for v in im.getdata()))\"",
                         &values);
  if (rc != 0) GTEST_SKIP() << "Pillow is not installed (make deps): " << values;
  TCodec c;
  TLXBitmap b;
  ASSERT_TRUE(c.ReadFile(CorpusFile("pillow/16_bit_binary.pgm"), b));
  ASSERT_EQ(values.substr(0, values.find(')') + 1), "(20, 100)");
  std::istringstream in(values.substr(values.find(')') + 1));
  int bad = 0, n = 0;
  for (long v; in >> v; ++n) bad += Px(b, n % 20, n / 20) != Grey(uint8_t(v * 255 / 65535));
  EXPECT_EQ(n, 2000);
  EXPECT_EQ(bad, 0);
}

TEST(PXMCorpus, ImageRsBitmapsMatchTheirReferences) {
  REQUIRE_CORPUS();
  for (const std::string name : {"narrow.pbm", "issue-794.pbm"}) {
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.ReadFile(CorpusFile("image-rs/images/" + name), b)) << name;
    EXPECT_EQ(CountOff(b, PNGFileRead(CorpusFile("image-rs/reference/" + name + ".png")), 0), 0) << name;
  }
}

TEST(PXMCorpus, BadFilesAreRefused) {
  REQUIRE_CORPUS();
  TCodec c;
  TLXBitmap b;
  EXPECT_FALSE(c.ReadFile(CorpusFile("pillow/negative_size.ppm"), b));  // height beyond every integer
  EXPECT_FALSE(c.ReadFile(CorpusFile("pillow/courB08.pbm"), b));        // a PNG under a .pbm name
  // By name the controller takes it for a bitmap and fails; by content it is a PNG.
  TTalvexIO io;
  io.LoadFile(CorpusFile("pillow/courB08.pbm"));
  EXPECT_TRUE(io.AbortFlag);
  TMemoryStream s(ReadFileBytes(CorpusFile("pillow/courB08.pbm")));
  EXPECT_EQ(io.DetectStreamFormat(s), ioPNG);
}

// image-rs's fuzzer inputs have no expected result: each decodes as netpbm
// decodes it, or is refused. Where the two disagree the table says why.
TEST(PXMCorpus, FuzzedFilesDecodeAsNetpbmOrAreRefused) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("pamdepth");
  const std::string dir = ScratchDir("pxm-fuzzed");
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(CorpusFile("image-rs/fuzz"))) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string differ;
  for (const auto& path : files) {
    const std::string file = path.string();
    TCodec c;
    TLXBitmap b;
    const bool ours = c.ReadFile(file, b);
    const TRGBAImage ref = NetpbmRead(file, dir);
    const bool theirs = ref.Width > 0;
    if (ours && theirs) {
      EXPECT_EQ(CountOff(b, ref, 1), 0) << file;
    } else if (ours != theirs) {
      differ += path.filename().string() + (ours ? " (ours)" : " (netpbm)") + "\n";
    }
  }
  // Netpbm stops at a sample above the maximum, where this reader takes the
  // maximum; it reads "P222", "P114" and "P1140" as the magics "P2" and "P1" followed
  // by a width, where this reader's tokens (and Pillow) see no magic.
  EXPECT_EQ(differ,
            "id_000236,src_000159,op_flip2,pos_7,+cov (ours)\n"
            "id_000327,src_000234,op_flip2,pos_7 (ours)\n"
            "id_000425,src_000404,op_havoc,rep_4 (netpbm)\n"
            "id_000463,src_000455,op_havoc,rep_2 (netpbm)\n"
            "id_000537,src_000134+000501,op_splice,rep_4 (netpbm)\n");
}

// Files of netpbm and ImageMagick in every kind and at several maxima decode
// to netpbm's pixels (one step apart where a maximum other than 255 makes
// netpbm round and this reader truncate).
TEST(PXMTools, ReadsFilesOfNetpbmAndImageMagick) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("pamdepth");
  const std::string dir = ScratchDir("pxm-tools");
  const std::string src = dir + "/src.ppm", grey = dir + "/grey.pgm";
  ASSERT_EQ(RunTool("convert -seed 4 -size 37x21 plasma:fractal -depth 8 '" + src + "'"), 0);
  ASSERT_EQ(RunTool("ppmtopgm '" + src + "' > '" + grey + "'"), 0);
  struct Case { std::string command; int tolerance; };
  const std::vector<Case> cases = {
      {"cp '" + src + "' OUT", 0},
      {"pnmtoplainpnm '" + src + "' > OUT", 0},
      {"pnmtoplainpnm '" + grey + "' > OUT", 0},
      {"pamdepth 65535 '" + src + "' > OUT", 1},
      {"pamdepth 65535 '" + grey + "' > OUT", 1},
      {"pamdepth 65535 '" + src + "' | pnmtoplainpnm > OUT", 1},
      {"pamdepth 1000 '" + src + "' > OUT", 1},
      {"pamdepth 100 '" + grey + "' > OUT", 1},
      {"pamdepth 7 '" + src + "' | pnmtoplainpnm > OUT", 1},
      {"pbmmake -gray 13 7 > OUT", 0},
      {"pbmmake -gray 13 7 | pnmtoplainpnm > OUT", 0},
      {"pgmtopbm -threshold '" + grey + "' > OUT", 0},
      {"pgmtopbm -threshold '" + grey + "' | pnmtoplainpnm > OUT", 0},
      {"pgmramp -diagonal 40 23 > OUT", 0},
      {"pgmramp -lr -maxval 4000 300 2 > OUT", 1},
      {"convert '" + src + "' -compress none OUT", 0},
      {"convert '" + grey + "' -depth 16 OUT", 1},
      {"convert '" + src + "' -monochrome pbm:OUT", 0},
  };
  int i = 0;
  for (const Case& k : cases) {
    const std::string out = dir + "/t" + std::to_string(i++) + ".pnm";
    std::string cmd = k.command;
    cmd.replace(cmd.find("OUT"), 3, out);
    ASSERT_EQ(RunTool(cmd), 0) << cmd;
    TCodec c;
    TLXBitmap b;
    ASSERT_TRUE(c.ReadFile(out, b)) << cmd;
    const TRGBAImage ref = NetpbmRead(out, dir);
    ASSERT_GT(ref.Width, 0) << cmd;
    EXPECT_EQ(CountOff(b, ref, k.tolerance), 0) << cmd;
  }
}

// What the writer makes reads back as the same pixels in netpbm, ImageMagick
// and Pillow, with the comments kept.
TEST(PXMTools, WrittenFilesReadBackInNetpbmImageMagickAndPillow) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("pamdepth");
  const std::string dir = ScratchDir("pxm-written");
  TLXBitmap colour;
  Fill24(colour, 19, 6, Pattern);
  TLXBitmap mono;
  mono.Allocate(19, 6, lx1g);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 3; ++x) mono.Scanline(y)[x] = uint8_t(0x5A ^ (y * 37) ^ x);
  struct Case { int bps, spp; TLXBitmap* bitmap; const char* kind; };
  int i = 0;
  for (const Case& k : {Case{8, 3, &colour, "PPM raw"}, Case{8, 1, &colour, "PGM raw"},
                        Case{1, 1, &colour, "PBM raw"}, Case{8, 3, &mono, "PBM raw"}}) {
    TCodec c;
    c.params.BitsPerSample = k.bps;
    c.params.SamplesPerPixel = k.spp;
    c.params.PXMComments = {"made by a test", "second line"};
    const std::string out = dir + "/w" + std::to_string(i++) + ".pnm";
    WriteFileBytes(out, c.Write(*k.bitmap));
    ASSERT_FALSE(c.abortFlag);
    // What we expect: our own decode of the written file.
    TLXBitmap back;
    ASSERT_TRUE(c.ReadFile(out, back)) << out;
    EXPECT_EQ(c.params.PXMComments, (std::vector<std::string>{"made by a test", "second line"}));
    if (k.bitmap == &colour && k.spp == 3) {
      EXPECT_EQ(CountOff(back, FromBitmap(colour), 0), 0);
    }
    if (k.bitmap == &mono) {
      EXPECT_EQ(CountOff(back, FromBitmap(mono), 0), 0);
    }
    std::string info;
    RunTool("pamfile '" + out + "'", &info);
    EXPECT_NE(info.find(std::string(k.kind) + ", 19 by 6"), std::string::npos) << info;
    EXPECT_EQ(CountOff(back, NetpbmRead(out, dir), 0), 0) << out;
    EXPECT_EQ(CountOff(back, MagickRead(out, dir), 0), 0) << out;
    std::string pil;
    const int rc = RunTool("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + out +
                               "').convert('RGB'); print(im.size, im.getpixel((0,0)), im.getpixel((18,5)))\"",
                           &pil);
    if (rc != 0 && pil.find("No module") != std::string::npos) continue;
    const TRGB a = Px(back, 0, 0), z = Px(back, 18, 5);
    const std::string want = "(19, 6) (" + std::to_string(a.r) + ", " + std::to_string(a.g) + ", " +
                             std::to_string(a.b) + ") (" + std::to_string(z.r) + ", " +
                             std::to_string(z.g) + ", " + std::to_string(z.b) + ")";
    EXPECT_NE(pil.find(want), std::string::npos) << out << ": " << pil;
  }
}

// ---------------------------------------------------------------- through the controller

TEST(PXMController, LoadsByExtensionAndContentAndMakesAnIcon) {
  const std::string dir = ScratchDir("pxm-controller");
  TTalvexIO io;
  Fill24(*io.Bitmap(), 9, 4, Pattern);
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 1;
  io.SaveFile(dir + "/a.pgm");
  ASSERT_FALSE(io.AbortFlag);
  TTalvexIO back;
  back.LoadFile(dir + "/a.pgm");
  ASSERT_FALSE(back.AbortFlag);
  EXPECT_EQ(back.Params().FileType, ioPXM);
  EXPECT_EQ(back.Params().SamplesPerPixel, 1);
  const TRGB c = Pattern(8, 3);
  EXPECT_EQ(back.Bitmap()->GetPixelRGB(8, 3), Grey(uint8_t((c.r * 21 + c.g * 71 + c.b * 8) / 100)));

  TMemoryStream s(ReadFileBytes(dir + "/a.pgm"));
  EXPECT_EQ(back.DetectStreamFormat(s), ioPXM);
  back.LoadStream(s);
  EXPECT_FALSE(back.AbortFlag);
  EXPECT_EQ(back.Bitmap()->Width(), 9);

  back.Params().IconSizes[0] = {16, 16};
  back.Params().IconBitCounts[0] = 32;
  back.SaveIconFile(dir + "/a.ico");
  EXPECT_FALSE(back.AbortFlag);
  TTalvexIO icon;
  icon.LoadFile(dir + "/a.ico");
  EXPECT_FALSE(icon.AbortFlag);
  EXPECT_EQ(icon.Bitmap()->Width(), 16);
}

// Truncations and byte flips of every kind of file: any outcome but a crash, a
// hang or a runaway allocation is fine.
TEST(PXMRead, CorruptedFilesNeverCrash) {
  std::vector<std::vector<uint8_t>> seeds;
  TLXBitmap src;
  Fill24(src, 7, 5, Pattern);
  for (int spp : {1, 3}) {
    TCodec c;
    c.params.SamplesPerPixel = spp;
    c.params.BitsPerSample = spp == 1 && seeds.empty() ? 1 : 8;
    c.params.PXMComments = {"x"};
    seeds.push_back(c.Write(src));
  }
  for (const std::string& t : {"P1 7 2 0101010 1010101"s, "P2 3 1 65535 0 300 65535"s,
                               "P3 1 2 7 1 2 3 4 5 6"s, "P5 2 1 1000\n\1\2\3\4"s}) seeds.push_back(Bytes(t));
  if (CorpusAvailable())
    for (const std::string name : {"pillow/hopper_8bit_plain.ppm", "pillow/hopper_16bit.pgm", "pillow/hopper_1bit.pbm"})
      seeds.push_back(ReadFileBytes(CorpusFile(name)));
  uint32_t seed = 7;
  int decoded = 0;
  for (const auto& file : seeds) {
    for (size_t cut = 0; cut < file.size(); cut += 1 + file.size() / 40) {
      TCodec c;
      TLXBitmap b;
      decoded += c.Read(std::vector<uint8_t>(file.begin(), file.begin() + cut), b);
    }
    for (int n = 0; n < 300; ++n) {
      std::vector<uint8_t> f = file;
      const size_t head = std::min<size_t>(f.size(), 64);
      seed = seed * 1664525u + 1013904223u;
      f[(seed >> 8) % head] = uint8_t(seed >> 24);
      TCodec c;
      TLXBitmap b;
      decoded += c.Read(f, b);
    }
  }
  EXPECT_GT(decoded, 0);
}
