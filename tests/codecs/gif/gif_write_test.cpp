// The GIF writer: its layout, what it mends (long and empty comments, an
// unmapped transparent colour, a position off its own screen), its files read
// back by our reader and by Pillow, ImageMagick and giflib's tools.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "tests/codecs/gif/gifbuild.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"

namespace {

// A picture of w x h with at most `colours` distinct colours, and an alpha
// channel with some transparent pixels when alpha is set.
std::unique_ptr<TLXBitmap> Picture(int w, int h, int colours, bool alpha, uint32_t seed) {
  // Draws `colours` random colours from a seeded generator, so each run is repeatable. Each pixel
  // takes entry (x/3 + 7y + a random 0 or 1) mod colours. Where alpha is set, pixels with (x + y)
  // % 5 == 0 get alpha 0 and the rest 255.
  auto b = std::make_unique<TLXBitmap>();
  b->Allocate(w, h, lx24RGB);
  std::mt19937 rng(seed);
  std::vector<TRGB> palette(static_cast<size_t>(colours));
  for (TRGB& c : palette) c = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  for (int y = 0; y < h; ++y) {
    uint8_t* d = b->Scanline(y);
    for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, &palette[size_t((x / 3 + y * 7 + int(rng() % 2)) % colours)], 3);
  }
  if (alpha) {
    TLXBitmap* a = b->AlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->Scanline(y)[x] = (x + y) % 5 == 0 ? 0 : 255;
  }
  return b;
}

// Holds the written bytes, whether the abort flag ended up set, and every progress percent
// reported.
struct TWritten {
  std::vector<uint8_t> bytes;
  bool aborted = false;
  std::vector<int> percents;
};

// GIFWriteStream signals failure through the atomic flag wired into progress. The flag's value
// after the call becomes `aborted`.
TWritten Write(TLXBitmap* b, TIOParamsVals& p) {
  TMemoryStream s;
  std::atomic<bool> abort{false};
  TWritten w;
  TIOProgress progress;
  progress.abort = &abort;
  progress.callback = RecordPercent;
  progress.context = &w.percents;
  GIFWriteStream(s, b, p, progress);
  w.bytes = s.Data();
  w.aborted = abort;
  return w;
}

// Where the image descriptor starts: after the header, the global table and
// the extensions.
size_t DescriptorAt(const std::vector<uint8_t>& f) {
  // The low 3 bits of byte 10 give a table of 2^(n+1) entries, 3 bytes each. For example, 0xF7
  // gives 256 × 3 = 768, so p = 781. Each 0x21 extension is skipped past its label, then sub-block
  // by sub-block (length byte plus data) to its zero terminator.
  size_t p = 13 + (size_t(3) << ((f[10] & 7) + 1));
  while (p < f.size() && f[p] == 0x21) {
    p += 2;
    while (p < f.size() && f[p] != 0) p += size_t(f[p]) + 1;
    ++p;
  }
  return p;
}

TEST(GifWrite, AlphaAtDepthEightTakesEntry255) {
  auto b = Picture(5, 3, 40, true, 1);
  TIOParamsVals p(nullptr);
  // Forty colours plus transparency need one table entry more than the colours use.
  p.BitsPerSample = 8;
  const TWritten w = Write(b.get(), p);
  ASSERT_FALSE(w.aborted);
  EXPECT_EQ(std::string(w.bytes.begin(), w.bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(w.bytes[6], 5);
  EXPECT_EQ(w.bytes[8], 3);
  // 0xF7 sets the global-table flag and colour resolution, with table size bits 7, which means 256
  // entries.
  EXPECT_EQ(w.bytes[10], 0xF7) << "a 256-entry global table";
  const size_t control = 13 + 768;
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + long(control), w.bytes.begin() + long(control) + 8),
            (std::vector<uint8_t>{0x21, 0xF9, 0x04, 0x09, 0, 0, 255, 0}));
  // The writer records in the parameters that it wrote transparency.
  EXPECT_TRUE(p.GIFTransparent);
  EXPECT_EQ(w.bytes[control + 8], 0x2C) << "no comments: the image follows";
  // The last data sub-block terminator comes right before the trailer.
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.end() - 2, w.bytes.end()), (std::vector<uint8_t>{0x00, 0x3B}));
  EXPECT_EQ(w.percents, (std::vector<int>{0, 30, 70, 100}));

  TGifRead r;
  ReadGif(w.bytes, r);
  ASSERT_FALSE(r.aborted);
  ASSERT_NE(r.mask, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(r.mask->Scanline(y)[x], b->AlphaChannel()->Scanline(y)[x]) << x << "," << y;
      // Only opaque pixels are compared, because a transparent pixel reads back as entry 255's
      // colour.
      if (r.mask->Scanline(y)[x]) {
        EXPECT_EQ(r.bitmap.GetPixelRGB(x, y), b->GetPixelRGB(x, y)) << x << "," << y;
      }
    }
}

// Every depth, with and without alpha, interlaced or not, comes back as it was.
TEST(GifWrite, EveryDepthReadsBackExactly) {
  for (int depth = 1; depth <= 8; ++depth)
    for (bool alpha : {false, true})
      for (bool interlaced : {false, true}) {
        // Depth d leaves room for 2^d colours, one fewer when alpha needs an entry, and at least
        // 2. At depth 1 with alpha, 2 colours plus transparency need 3 entries, so the file is
        // written at depth 2.
        const int colours = std::max(2, (1 << depth) - (alpha ? 1 : 0));
        auto b = Picture(37, 23, colours, alpha, uint32_t(depth * 4 + alpha * 2 + interlaced));
        TIOParamsVals p(nullptr);
        p.BitsPerSample = depth;
        p.GIFInterlaced = interlaced;
        const TWritten w = Write(b.get(), p);
        const std::string what = std::to_string(depth) + (alpha ? " alpha" : "") + (interlaced ? " interlaced" : "");
        ASSERT_FALSE(w.aborted) << what;
        TGifRead r;
        ReadGif(w.bytes, r);
        ASSERT_FALSE(r.aborted) << what;
        EXPECT_EQ(r.params.BitsPerSample, alpha ? std::max(depth, 2) : depth) << what << ": one bit leaves no entry for transparency";
        EXPECT_EQ(r.params.GIFInterlaced, interlaced);
        int bad = 0;
        for (int y = 0; y < 23; ++y)
          for (int x = 0; x < 37 && bad < 3; ++x) {
            const bool clear = alpha && b->AlphaChannel()->Scanline(y)[x] == 0;
            // With no mask at all, every pixel counts as opaque.
            EXPECT_EQ(r.mask ? r.mask->Scanline(y)[x] == 0 : false, clear) << what;
            if (!clear && !(r.bitmap.GetPixelRGB(x, y) == b->GetPixelRGB(x, y))) {
              ++bad;
              ADD_FAILURE() << what << " pixel " << x << "," << y;
            }
          }
      }
}

TEST(GifWrite, OneBitPicturesKeepTheirBitsAndTheMinimumCodeSizeIsTwo) {
  TLXBitmap b;
  b.Allocate(9, 2, lx1g);
  b.Scanline(0)[0] = 0xA5;
  b.Scanline(0)[1] = 0x80;
  b.Scanline(1)[0] = 0x0F;
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 1;
  const TWritten w = Write(&b, p);
  ASSERT_FALSE(w.aborted);
  // 0x80 sets the global-table flag with size bits 0, which means 2 entries.
  EXPECT_EQ(w.bytes[10], 0x80) << "a two-entry table";
  // The minimum code size byte follows the 10-byte descriptor. A 1-bit image still gets 2 there.
  EXPECT_EQ(w.bytes[DescriptorAt(w.bytes) + 10], 2) << "minimum code size 1 raised to 2";
  TGifRead r;
  ReadGif(w.bytes, r);
  ASSERT_EQ(r.bitmap.PixelFormat(), lx1g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(r.bitmap.GetPixelRGB(x, y), b.GetPixelRGB(x, y)) << x << "," << y;

  // Two colours at depth 1 keep their colours, the darker first.
  auto two = Picture(6, 2, 2, false, 5);
  const TWritten w2 = Write(two.get(), p);
  TGifRead r2;
  ReadGif(w2.bytes, r2);
  EXPECT_EQ(r2.bitmap.GetPixelRGB(3, 1), two->GetPixelRGB(3, 1));
  // Weighs red, green and blue 21/71/8 to compare the brightness of entry 0 (bytes 13–15) with
  // entry 1 (bytes 16–18).
  EXPECT_LE(21 * w2.bytes[13] + 71 * w2.bytes[14] + 8 * w2.bytes[15], 21 * w2.bytes[16] + 71 * w2.bytes[17] + 8 * w2.bytes[18]);
}

// A palette picture keeps its indexes when they fit the depth, and is reduced
// like a colour picture when it uses more.
TEST(GifWrite, PalettePicturesKeepOrReduceTheirIndexes) {
  TLXBitmap b;
  b.Allocate(16, 4, lx8p);
  for (int i = 0; i < 256; ++i) b.Palette()[i] = TRGB{uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) b.Scanline(y)[x] = uint8_t((x + y) % 16);
  for (int depth : {4, 2}) {
    TIOParamsVals p(nullptr);
    p.BitsPerSample = depth;
    const TWritten w = Write(&b, p);
    ASSERT_FALSE(w.aborted);
    TGifRead r;
    ReadGif(w.bytes, r, 0, false, true);
    ASSERT_EQ(r.bitmap.PixelFormat(), lx8p);
    if (depth == 4) {
      // Row 2, x 5 holds (5 + 2) % 16 = 7.
      EXPECT_EQ(r.bitmap.Scanline(2)[5], 7) << "indexes kept";
      EXPECT_EQ(r.bitmap.Palette()[7], b.Palette()[7]);
    } else {
      EXPECT_EQ(r.params.ColorMapCount, 4);
      std::set<int> used;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) used.insert(r.bitmap.Scanline(y)[x]);
      EXPECT_GE(used.size(), 3u) << "sixteen colours reduced to four, not all to one";
    }
  }
}

TEST(GifWrite, CommentsLongEmptyAndSeveralRoundTrip) {
  auto b = Picture(4, 4, 3, false, 2);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 2;
  const std::string longText(600, 'x');
  // The 600-character comment spans sub-blocks of 255, 255 and 90 bytes. The embedded NUL survives
  // because the string's length is given.
  p.GIFComments = {"first", "", longText, std::string("nul\0inside", 10)};
  const TWritten w = Write(b.get(), p);
  ASSERT_FALSE(w.aborted);
  TGifRead r;
  ReadGif(w.bytes, r);
  ASSERT_FALSE(r.aborted);
  // The empty comment does not come back; the other three return in order.
  EXPECT_EQ(r.params.GIFComments, (std::vector<std::string>{"first", longText, std::string("nul\0inside", 10)}));
}

TEST(GifWrite, TransparentColourTheTableLacksMarksNothing) {
  auto b = Picture(6, 3, 3, false, 3);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  p.GIFTransparent = true;
  // This colour is in no pixel of the picture.
  p.GIFTransparentColor = TRGB{1, 2, 3};  // in no pixel
  TWritten w = Write(b.get(), p);
  // Without comments, the 8-byte control extension sits directly before the descriptor. Byte 3 of
  // it holds the flags.
  const size_t control = DescriptorAt(w.bytes) - 8;
  EXPECT_EQ(w.bytes[control + 3] & 1, 0) << "no pixel is that colour";
  // The writer clears the flag when no pixel carries the colour.
  EXPECT_FALSE(p.GIFTransparent);

  p.GIFTransparent = true;
  // The colour of pixel (1,1), so at least that pixel must be masked.
  p.GIFTransparentColor = b->GetPixelRGB(1, 1);
  w = Write(b.get(), p);
  TGifRead r;
  ReadGif(w.bytes, r);
  ASSERT_NE(r.mask, nullptr);
  EXPECT_EQ(r.mask->Scanline(1)[1], 0);
  EXPECT_EQ(r.params.GIFTransparentColor, b->GetPixelRGB(1, 1));
}

TEST(GifWrite, PositionStaysOnItsOwnScreen) {
  auto b = Picture(10, 5, 4, false, 4);
  TIOParamsVals p(nullptr);
  p.GIFLeft = 7;
  p.GIFTop = 3;
  p.GIFDelay = 300;
  TWritten w = Write(b.get(), p);
  TGifRead r;
  ReadGif(w.bytes, r);
  // The screen grows to hold the image at its position: 7 + 10 = 17 wide and 3 + 5 = 8 high.
  EXPECT_EQ(r.params.GIFScreenWidth, 17);
  EXPECT_EQ(r.params.GIFScreenHeight, 8);
  EXPECT_EQ(r.params.GIFLeft, 7);
  EXPECT_EQ(r.params.GIFDelay, 300);
  // 65530 + 10 passes 65535, so the image cannot sit there. It moves to 0 and the screen shrinks
  // to the image's width.
  p.GIFLeft = 65530;
  w = Write(b.get(), p);
  TGifRead far;
  ReadGif(w.bytes, far);
  EXPECT_EQ(far.params.GIFLeft, 0) << "no screen can hold it there";
  EXPECT_EQ(far.params.GIFScreenWidth, 10);
}

TEST(GifWrite, FailuresSetAbortFlag) {
  auto b = Picture(4, 4, 3, false, 2);
  TIOParamsVals p(nullptr);
  p.GIFCompressor = nullptr;
  const TGIFCompressor saved = DefaultGIFCompressor;
  // With neither a per-parameter nor a default compressor there is nothing to write the data with.
  // The default is restored straight away so later tests still have it.
  DefaultGIFCompressor = nullptr;
  const TWritten w = Write(b.get(), p);
  DefaultGIFCompressor = saved;
  EXPECT_TRUE(w.aborted);
  EXPECT_EQ(w.bytes.back(), 0) << "nothing after the image descriptor";
  TLXBitmap empty;
  TIOParamsVals q(nullptr);
  // A bitmap with no pixels also sets the abort flag.
  EXPECT_TRUE(Write(&empty, q).aborted);
}

// Pillow, ImageMagick and giflib read what we write: depths 1 to 8, alpha,
// interlace, comments.
TEST(GifWrite, PeersReadWhatWeWrite) {
  // ImageMagick's tools are needed for this test. Pillow and giflib checks run only when found.
  REQUIRE_TOOL("convert");
  const std::string dir = ScratchDir("gif-write-peers");
  const bool pillow = RunTool("/usr/bin/python3 -c 'import PIL'") == 0;
  const bool giflib = HaveTool("gif2rgb") && HaveTool("gifbuild");
  int n = 0;
  for (int depth : {1, 2, 3, 4, 5, 6, 7, 8})
    for (bool alpha : {false, true}) {
      // Interlacing is switched on for depths 3 and 6.
      const bool interlaced = depth % 3 == 0;
      const int colours = std::max(2, (1 << depth) - (alpha ? 1 : 0));
      auto b = Picture(41, 19, colours, alpha, uint32_t(100 + n));
      TIOParamsVals p(nullptr);
      p.BitsPerSample = depth;
      p.GIFInterlaced = interlaced;
      // The 300-character comment spans two sub-blocks, 255 and 45 bytes.
      p.GIFComments = {"made by a test", std::string(300, 'c')};
      const TWritten w = Write(b.get(), p);
      ASSERT_FALSE(w.aborted);
      const std::string gif = dir + "/w" + std::to_string(n++) + ".gif";
      WriteFileBytes(gif, w.bytes);
      const std::string what = gif + " depth " + std::to_string(depth) + (alpha ? " alpha" : "");
      // The expected RGBA, transparent pixels 0,0,0,0.
      std::vector<uint8_t> rgba, rgb;
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 41; ++x) {
          const TRGB c = b->GetPixelRGB(x, y);
          const bool clear = alpha && b->AlphaChannel()->Scanline(y)[x] == 0;
          rgba.insert(rgba.end(), {clear ? uint8_t(0) : c.r, clear ? uint8_t(0) : c.g, clear ? uint8_t(0) : c.b,
                                   uint8_t(clear ? 0 : 255)});
          rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
      // Zeroes red, green and blue wherever alpha is 0, so the colour a tool leaves under
      // transparent pixels does not matter.
      auto zeroClear = [](std::vector<uint8_t> v) {
        for (size_t i = 0; i < v.size(); i += 4)
          if (v[i + 3] == 0) v[i] = v[i + 1] = v[i + 2] = 0;
        return v;
      };
      // Converts the file to raw 8-bit RGBA, 4 bytes per pixel.
      ASSERT_EQ(RunTool("convert " + gif + " -depth 8 rgba:" + gif + ".im"), 0) << what;
      EXPECT_EQ(zeroClear(ReadFileBytes(gif + ".im")), rgba) << "ImageMagick " << what;
      // ImageMagick keeps the last comment extension of an image only.
      std::string comments;
      RunTool("identify -format '%c' " + gif, &comments);
      EXPECT_EQ(comments, std::string(300, 'c')) << "ImageMagick " << what;
      if (pillow) {
        ASSERT_EQ(RunTool("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + gif +
                          "'); open('" + gif + ".pil', 'wb').write(im.convert('RGBA').tobytes()); "
                          "open('" + gif + ".txt', 'wb').write(im.info.get('comment', b''))\""),
                  0)
            << what;
        EXPECT_EQ(zeroClear(ReadFileBytes(gif + ".pil")), rgba) << "Pillow " << what;
        const auto comment = ReadFileBytes(gif + ".txt");
        EXPECT_NE(std::string(comment.begin(), comment.end()).find("made by a test"), std::string::npos) << what;
        EXPECT_NE(std::string(comment.begin(), comment.end()).find(std::string(300, 'c')), std::string::npos) << what;
      }
      if (giflib) {
        // The expected bytes here are plain RGB with no alpha, so this comparison runs only for
        // pictures without transparency.
        if (!alpha) {
          ASSERT_EQ(RunTool("gif2rgb -1 -o " + gif + ".gl " + gif), 0) << what;
          EXPECT_EQ(ReadFileBytes(gif + ".gl"), rgb) << "giflib " << what;
        }
        std::string dump;
        EXPECT_EQ(RunTool("gifbuild -d " + gif, &dump), 0) << dump;
        EXPECT_NE(dump.find("made by a test"), std::string::npos) << dump;
        // Only 255 consecutive c's, one full sub-block, are required in the dump.
        EXPECT_NE(dump.find(std::string(255, 'c')), std::string::npos) << "giflib: the long comment";
      }
    }
}

}  // namespace
