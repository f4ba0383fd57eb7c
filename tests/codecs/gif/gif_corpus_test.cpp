// GIF files nobody here wrote: the pygif suite against its expected frames,
// Pillow's and image-rs's files against Pillow's own decode, and every corpus
// file cut short and with flipped bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "image/bitmap.h"
#include "io/controller.h"
#include "platform/stream.h"
#include "tests/codecs/gif/gifbuild.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"

namespace {

namespace fs = std::filesystem;

// A load through the controller as the converter does it: frame 0, composed
// on the screen when the file is an animation.
struct TLoad {
  TTalvexIO io;
  bool ok = false;
  explicit TLoad(const std::vector<uint8_t>& bytes) {
    TMemoryStream s(bytes);
    io.LoadStream(s);
    ok = !io.AbortFlag && !io.Bitmap()->IsEmpty();
  }
  TLXBitmap& B() { return *io.Bitmap(); }
  int Alpha(int x, int y) { return B().HasAlphaChannel() ? B().AlphaChannel()->Scanline(y)[x] : 255; }
};

std::map<std::string, std::string> ReadConf(const std::string& file) {
  std::ifstream conf(file);
  std::map<std::string, std::string> cfg;  // "section.key" -> value
  std::string line, section;
  while (std::getline(conf, line)) {
    if (line.size() > 2 && line[0] == '[') section = line.substr(1, line.find(']') - 1);
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) cfg[section + "." + line.substr(0, eq)] = line.substr(eq + 3);
  }
  return cfg;
}

// Compares our picture, placed at (left, top) of an RGBA reference of
// refWidth: where both are opaque the colours agree, where the reference is
// transparent ours is too. Returns the pixels compared, -1 on a mismatch.
int64_t Compare(TLoad& l, const uint8_t* ref, int refWidth, int refHeight, int left, int top, const std::string& what) {
  int64_t compared = 0;
  int bad = 0;
  for (int y = 0; y < l.B().Height() && top + y < refHeight; ++y)
    for (int x = 0; x < l.B().Width() && left + x < refWidth; ++x) {
      const uint8_t* e = ref + (size_t(top + y) * size_t(refWidth) + size_t(left + x)) * 4;
      const int a = l.Alpha(x, y);
      const TRgbEntry c = PixelAt(l.B(), x, y);
      const bool same = e[3] == 0 ? a == 0 : e[3] != 255 || a != 255 || (c == TRgbEntry{e[0], e[1], e[2]});
      if (!same && bad++ < 3)
        ADD_FAILURE() << what << " pixel " << x << "," << y << ": ours " << int(c.r) << "," << int(c.g) << ","
                      << int(c.b) << "/" << a << ", expected " << int(e[0]) << "," << int(e[1]) << "," << int(e[2])
                      << "/" << int(e[3]);
      ++compared;
    }
  return bad ? -1 : compared;
}

// pygif: the expected frame 0 is the screen after frame 0. A single image
// loads at its own size, so it is compared at its place on the screen; an
// animation loads composed on the screen and compares whole.
TEST(GifCorpus, PygifSuite) {
  REQUIRE_CORPUS();
  const std::string dir = CorpusPath("gif/pygif/");
  // Refused with AbortFlag. Corrupt LZW codes (the suite lists no frames):
  // invalid-code, overflow-codes, overflow-codes-max. No image to show:
  // zero-width, zero-height, zero-size, max-size (screens without images) and
  // no-data (a screen without images, which pygif shows as a transparent
  // screen: there is no image 0 to load). Images of width or height 0:
  // image-zero-width, image-zero-height, image-zero-size (pygif shows the
  // empty screen).
  const std::set<std::string> refused = {"invalid-code", "overflow-codes", "overflow-codes-max", "zero-width",
                                         "zero-height", "zero-size", "no-data", "image-zero-width",
                                         "image-zero-height", "image-zero-size", "max-size"};
  // Loaded, with pixels that differ by rule. invalid-colors (listed without
  // frames) names index 2 of a two-entry table: it takes black, as in Pillow.
  // missing-pixels ends its data early: the missing pixels take index 0 where
  // pygif leaves them transparent. And every file where pygif lists fewer
  // frames than the file has images: pygif joins an image without a delay to
  // the frame after it, where each image here is a frame of its own, so its
  // frame 0 is not our image 0 (images-overlap, dispose-restore-previous...).
  const std::set<std::string> differs = {"invalid-colors", "missing-pixels"};
  std::ifstream list(dir + "TESTS");
  std::string name;
  int tests = 0, compared = 0, merged = 0;
  while (list >> name) {
    ++tests;
    auto cfg = ReadConf(dir + name + ".conf");
    TLoad l(ReadFileBytes(dir + cfg["config.input"]));
    EXPECT_EQ(l.ok, !refused.count(name)) << name;
    if (!l.ok || differs.count(name)) continue;
    const std::string frames = cfg["config.frames"];
    const int frameCount = frames.empty() ? 0 : int(std::count(frames.begin(), frames.end(), ',')) + 1;
    if (frameCount != std::max(l.io.ImageCount(), 1)) {
      ++merged;
      continue;
    }
    const std::string first = frames.substr(0, frames.find(','));
    const int w = std::stoi(cfg["config.width"]), h = std::stoi(cfg["config.height"]);
    const auto rgba = ReadFileBytes(dir + cfg[first + ".pixels"]);
    ASSERT_EQ(rgba.size(), size_t(w) * size_t(h) * 4) << name;
    const bool composed = l.io.ImageCount() > 1;
    if (composed) {
      EXPECT_EQ(l.B().Width(), std::max(w, 1)) << name;
    }
    const TIOParamsVals& p = l.io.Params();
    if (Compare(l, rgba.data(), w, h, composed ? 0 : p.GIFLeft, composed ? 0 : p.GIFTop, name) > 0) ++compared;
  }
  RecordProperty("compared", compared);
  RecordProperty("merged", merged);
  EXPECT_EQ(tests, 84);
  EXPECT_GE(compared, 60);
}

struct TPillowFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Pillow's frame 0 of each file as RGBA (the screen, with the frame at its place).
std::vector<TPillowFrame> PillowFrames(const std::vector<std::string>& files, const std::string& dir) {
  std::ostringstream py;
  py << "import sys\nfrom PIL import Image\n"
        "for i, f in enumerate(sys.argv[1:]):\n"
        "  try:\n"
        "    im = Image.open(f); im.seek(0); im = im.convert('RGBA')\n"
        "    open('" << dir << "/%d.rgba' % i, 'wb').write(im.tobytes()); print(i, im.size[0], im.size[1])\n"
        "  except Exception as e:\n"
        "    print(i, 0, 0)\n";
  std::ofstream(dir + "/dump.py") << py.str();
  std::string cmd = "/usr/bin/python3 " + dir + "/dump.py";
  for (const auto& f : files) cmd += " '" + f + "'";
  std::string out;
  RunTool(cmd, &out);
  std::vector<TPillowFrame> frames(files.size());
  std::istringstream lines(out);
  size_t i;
  int w, h;
  while (lines >> i >> w >> h) {
    if (i >= frames.size() || w == 0) continue;
    frames[i] = {w, h, ReadFileBytes(dir + "/" + std::to_string(i) + ".rgba")};
  }
  return frames;
}

std::vector<std::string> CorpusGifs(const std::vector<std::string>& folders) {
  std::vector<std::string> files;
  for (const auto& folder : folders)
    for (const auto& e : fs::recursive_directory_iterator(CorpusPath(folder)))
      if (e.path().extension() == ".gif") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Pillow's and image-rs's files: the ones meant to be refused are, the others
// load and agree with Pillow's frame 0 wherever both are opaque.
TEST(GifCorpus, PillowAndImageRsFilesAgreeWithPillow) {
  REQUIRE_CORPUS();
  if (RunTool("/usr/bin/python3 -c 'import PIL'") != 0) GTEST_SKIP() << "Pillow is not installed (make deps)";
  const auto files = CorpusGifs({"gif/pillow", "gif/image-rs/images"});
  const auto frames = PillowFrames(files, ScratchDir("gif-corpus-pillow"));
  // decompression_bomb and zero_width claim absurd sizes with an LZW code size
  // of 143; zero-loop-count holds no image at all.
  const std::set<std::string> refused = {"decompression_bomb.gif", "zero_width.gif", "zero-loop-count.gif"};
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = fs::path(files[i]).filename().string();
    TLoad l(ReadFileBytes(files[i]));
    EXPECT_EQ(l.ok, !refused.count(name)) << name;
    if (!l.ok || frames[i].width == 0) continue;
    const bool composed = l.io.ImageCount() > 1;
    const TIOParamsVals& p = l.io.Params();
    if (Compare(l, frames[i].rgba.data(), frames[i].width, frames[i].height, composed ? 0 : p.GIFLeft,
                composed ? 0 : p.GIFTop, name) > 0)
      ++compared;
  }
  RecordProperty("compared", compared);
  EXPECT_GE(compared, 40);
}

// Every corpus file cut short at several points and with bytes flipped loads
// or is refused, without a crash, a hang or unbounded memory (run it under the
// sanitizers).
TEST(GifCorpus, DamagedFilesLoadOrAreRefused) {
  REQUIRE_CORPUS();
  const auto files = CorpusGifs({"gif"});
  int loads = 0;
  for (const auto& f : files) {
    const auto good = ReadFileBytes(f);
    if (good.size() > 200 * 1024) continue;  // the two large animations: nothing new, much time
    std::vector<std::vector<uint8_t>> variants;
    for (size_t cut : {size_t(6), size_t(13), good.size() / 4, good.size() / 2, good.size() - 2})
      if (cut < good.size()) variants.emplace_back(good.begin(), good.begin() + long(cut));
    for (size_t k = 1; k <= 4; ++k) {
      auto flipped = good;
      for (size_t at = 10 + k; at < flipped.size(); at += flipped.size() / (k + 2) + 1) flipped[at] ^= uint8_t(0x5A * k);
      variants.push_back(std::move(flipped));
    }
    for (const auto& v : variants) {
      TLoad l(v);
      ++loads;
      if (l.ok) {
        EXPECT_GT(l.B().Width(), 0);
      }
    }
  }
  RecordProperty("loads", loads);
  EXPECT_GT(loads, 1000);
}

}  // namespace
