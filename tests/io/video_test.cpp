// Video frames: AVI files made here by the ffmpeg command, each frame compared
// with ffmpeg's own decode of it; the record's video fields; bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/controller.h"
#include "io/formattable.h"
#include "platform/stream.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class IOVideo : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (make deps installs it)";
    dir_ = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // A 64 x 48 test picture of `frames` frames at `rate` per second, coded with `codec`.
  std::string MakeAVI(const std::string& name, const std::string& codec, int frames = 6,
                      const std::string& rate = "25") {
    const std::string out = Path(name);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=" + rate + " -frames:v " +
                            std::to_string(frames) + " -c:v " + codec + " '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }

  // ffmpeg's decode of frame `index` as rows of blue, green, red (every frame
  // decoded once per file).
  std::vector<uint8_t> Reference(const std::string& avi, int index) {
    const std::string out = avi + ".raw";
    if (!fs::exists(out)) {
      const std::string cmd = "ffmpeg -v error -y -i '" + avi + "' -pix_fmt bgr24 -f rawvideo '" + out + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const std::vector<uint8_t> all = ReadAll(out);
    const size_t frame = 64 * 48 * 3;
    if (all.size() < frame * size_t(index + 1)) return {};
    return {all.begin() + std::ptrdiff_t(frame * index), all.begin() + std::ptrdiff_t(frame * (index + 1))};
  }

  // Largest difference of a byte between the bitmap and ffmpeg's frame.
  static int MaxDifference(TLXBitmap& b, const std::vector<uint8_t>& ref) {
    const size_t row = size_t(b.Width()) * 3;
    if (b.PixelFormat() != lx24RGB || ref.size() != row * size_t(b.Height())) return 256;
    int worst = 0;
    for (int y = 0; y < b.Height(); ++y) {
      const uint8_t* p = b.Scanline(y);
      const uint8_t* r = ref.data() + row * size_t(y);
      for (size_t i = 0; i < row; ++i) worst = std::max(worst, std::abs(int(p[i]) - int(r[i])));
    }
    return worst;
  }
  std::string dir_;
};

struct TCodecCase {
  const char* name;
  const char* codec;
  int tolerance;  // 0: a lossless coding must come out exactly
  int bitsPerSample, samplesPerPixel;
};

TEST_F(IOVideo, EveryFrameEqualsFfmpegsDecode) {
  const TCodecCase cases[] = {
      {"bgr24.avi", "rawvideo -pix_fmt bgr24", 0, 8, 3},
      {"pal8.avi", "rawvideo -pix_fmt pal8", 0, 8, 1},
      {"mjpeg.avi", "mjpeg -q:v 3", 2, 8, 3},
      {"mpeg4.avi", "mpeg4 -q:v 5 -bf 2 -g 4", 2, 8, 3},
  };
  for (const TCodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string avi = MakeAVI(c.name, c.codec);
    TTalvexIO io;
    ASSERT_EQ(io.OpenAVIFile(avi), 6);
    EXPECT_EQ(io.Params().AVIFrameCount, 6);
    EXPECT_EQ(io.Params().FileName, avi);
    // Frames in any order, also backwards across key frames; the first one
    // not at the start (a palette comes with the first frame only).
    for (int index : {3, 0, 1, 5, 2, 2, 4}) {
      SCOPED_TRACE(index);
      io.LoadAVIFrame(index);
      ASSERT_FALSE(io.AbortFlag);
      EXPECT_LE(MaxDifference(*io.Bitmap(), Reference(avi, index)), c.tolerance);
      EXPECT_EQ(io.Params().Width, 64);
      EXPECT_EQ(io.Params().Height, 48);
      EXPECT_EQ(io.Params().AVIFrameDelay, 40);
      EXPECT_EQ(io.Params().BitsPerSample, c.bitsPerSample);
      EXPECT_EQ(io.Params().SamplesPerPixel, c.samplesPerPixel);
      EXPECT_EQ(io.Params().DpiX(), 300);
    }
    io.CloseAVIFile();
    io.LoadAVIFrame(0);  // nothing open: no frame, and the caller learns it
    EXPECT_TRUE(io.AbortFlag);
  }
}

TEST_F(IOVideo, FrameDelayFollowsTheRate) {
  for (auto [rate, delay] : {std::pair{"10", 100}, {"30000/1001", 33}, {"3", 333}}) {
    SCOPED_TRACE(rate);
    const std::string avi = MakeAVI("r.avi", "rawvideo -pix_fmt bgr24", 2, rate);
    TTalvexIO io;
    ASSERT_EQ(io.OpenAVIFile(avi), 2);
    EXPECT_EQ(io.Params().AVIFrameDelay, 0) << "known once a frame is loaded";
    io.LoadAVIFrame(1);
    EXPECT_EQ(io.Params().AVIFrameDelay, delay);
  }
}

TEST_F(IOVideo, LoadFileTakesTheRowsFrameIndex) {
  const std::string avi = MakeAVI("clip.AVI", "mjpeg -q:v 3");
  const TIOFormat* row = IOFormatRowForExtension("avi", iorLoadByExtension);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->ImageIndex, nullptr);
  int finishes = 0;
  TTalvexIO io;
  io.OnFinishWork = {[](void* c, void*) { ++*static_cast<int*>(c); }, &finishes};
  io.Params().*(row->ImageIndex) = 3;
  io.Params().JPEGQuality = 17;
  io.LoadFile(avi);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(io.Params().FileType, ioAVI);
  EXPECT_EQ(io.Params().FileName, avi);
  EXPECT_EQ(io.Params().AVIFrameCount, 6);
  EXPECT_LE(MaxDifference(*io.Bitmap(), Reference(avi, 3)), 2);
  // Past the last frame: nothing loaded, and said so.
  io.Params().*(row->ImageIndex) = 6;
  io.LoadFile(avi);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(finishes, 2);

  // In the background the record is complete when OnFinishWork runs.
  TLXBitmap target;
  TTalvexIO bg;
  bg.AttachBitmap(&target);
  bg.Asynchronous = true;
  struct TSeen {
    int32_t type = -1;
    int32_t count = -1;
  } seen;
  bg.OnFinishWork = {[](void* c, void* sender) {
                       auto* s = static_cast<TSeen*>(c);
                       s->type = static_cast<TTalvexIO*>(sender)->Params().FileType;
                       s->count = static_cast<TTalvexIO*>(sender)->Params().AVIFrameCount;
                     },
                     &seen};
  bg.LoadFile(avi);
  bg.WaitForThreads(false);
  EXPECT_FALSE(bg.AbortFlag);
  EXPECT_EQ(seen.type, ioAVI);
  EXPECT_EQ(seen.count, 6);
  EXPECT_LE(MaxDifference(target, Reference(avi, 0)), 2);
}

TEST_F(IOVideo, AVideoInAStreamLoadsItsFrame) {
  const std::string avi = MakeAVI("s.avi", "rawvideo -pix_fmt pal8", 4);
  std::vector<uint8_t> bytes = {'x', 'y', 'z'};  // the video starts further in
  const std::vector<uint8_t> file = ReadAll(avi);
  bytes.insert(bytes.end(), file.begin(), file.end());
  TMemoryStream stream(bytes);
  stream.SetPosition(3);
  TTalvexIO io;
  io.Params().AVIFrameIndex = 2;
  io.LoadStream(stream);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, ioAVI);
  EXPECT_EQ(io.Params().AVIFrameCount, 4);
  EXPECT_EQ(MaxDifference(*io.Bitmap(), Reference(avi, 2)), 0);

  stream.SetPosition(3);
  TTalvexIO params;
  params.ReadParamsStream(stream);
  EXPECT_EQ(params.Params().FileType, ioAVI);
  EXPECT_EQ(params.Params().Width, 64);
  EXPECT_EQ(params.Params().AVIFrameCount, 4);
  EXPECT_TRUE(params.Bitmap()->IsEmpty());
}

TEST_F(IOVideo, BadFilesFailCleanly) {
  const std::string avi = MakeAVI("good.avi", "rawvideo -pix_fmt bgr24");
  const std::vector<uint8_t> good = ReadAll(avi);
  TTalvexIO io;
  EXPECT_EQ(io.OpenAVIFile(Path("missing.avi")), 0);
  EXPECT_TRUE(io.AbortFlag);
  WriteAll(Path("text.avi"), {'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o'});
  io.LoadFile(Path("text.avi"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, ioAVI);

  // Cut short: some frames are missing; whatever loads, nothing breaks.
  for (size_t keep : {size_t(12), size_t(300), good.size() / 2}) {
    WriteAll(Path("cut.avi"), std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(keep)));
    TTalvexIO cut;
    const int frames = cut.OpenAVIFile(Path("cut.avi"));
    for (int i = 0; i < frames; ++i) cut.LoadAVIFrame(i);
    cut.LoadAVIFrame(frames);
    EXPECT_TRUE(cut.AbortFlag);
  }

  // A raw picture of 524304 x 212 from a file of 1.7 KB (found by fuzzing: it
  // took seconds to convert): refused before decoding.
  {
    TTalvexIO small;
    const std::string data = std::string(QUELMAR_SOURCE_DIR) + "/tests/io/data/avi-raw-claim-beyond-file.avi";
    small.LoadFile(data);
    EXPECT_TRUE(small.AbortFlag);
    TFileStream s(data, TFileMode::fmOpenRead);
    small.LoadStream(s);
    EXPECT_TRUE(small.AbortFlag);
    EXPECT_TRUE(small.Bitmap()->IsEmpty());
  }

  // A picture claimed far beyond any memory: refused before decoding.
  std::vector<uint8_t> huge = good;
  for (size_t at = 0; at + 8 <= huge.size(); ++at) {
    const bool avih = std::memcmp(&huge[at], "avih", 4) == 0;
    const bool strf = std::memcmp(&huge[at], "strf", 4) == 0;
    if (!avih && !strf) continue;
    const size_t w = at + (avih ? 40 : 12);  // dwWidth of the main header, biWidth of the format
    for (size_t k = 0; k < 8; ++k) huge[w + k] = k % 4 == 3 ? 0 : 0x7f;  // 8355711 x 8355711
  }
  WriteAll(Path("huge.avi"), huge);
  TTalvexIO big;
  big.LoadFile(Path("huge.avi"));
  EXPECT_TRUE(big.AbortFlag);
  EXPECT_TRUE(big.Bitmap()->IsEmpty());
}

TEST_F(IOVideo, TheCommandLineMakesAnIconOfTheFirstFrame) {
  const std::string cli = std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "quelmar-cli is not built";
  const std::string avi = MakeAVI("movie.avi", "mjpeg -q:v 3");
  const std::string out = Path("movie.ico");
  const std::string cmd = "'" + cli + "' convert '" + avi + "' '" + out + "' --size 16";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  TTalvexIO check;
  check.LoadFile(out);
  EXPECT_FALSE(check.AbortFlag);
  EXPECT_EQ(check.Params().FileType, ioICO);
  EXPECT_EQ(check.Bitmap()->Width(), 16);
}

}  // namespace
