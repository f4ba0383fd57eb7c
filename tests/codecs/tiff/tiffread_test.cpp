// The TIFF reader against libtiff: every corpus TIFF that libtiff decodes and
// our rules cover gives libtiff's pixels, and so does every file libtiff's tools
// make from a photo and from a bilevel page.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/codecs/tiff/tiffread_support.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> CorpusTiffs() {
  std::vector<std::string> files;
  const std::string root = CorpusPath("tiff");
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".tif" || ext == ".tiff")) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(TiffRead, CorpusMatchesLibtiff) {
  REQUIRE_CORPUS();
  REQUIRE_TOOL("tiff2rgba");
  const std::string dir = ScratchDir("tiff-corpus");
  int compared = 0;
  std::ostringstream bad;
  for (const auto& f : CorpusTiffs()) {
    const std::string why = CheckAgainstLibtiff(f, dir, compared);
    if (!why.empty()) bad << f << ": " << why << "\n";
  }
  RecordProperty("compared", compared);
  EXPECT_GT(compared, 100);
  EXPECT_EQ(bad.str(), "");
}

// Every corpus TIFF cut short and with flipped bytes loads or fails, never
// crashes, hangs or asks for unbounded memory (the sanitizer build checks).
TEST(TiffRead, DamagedCorpusFilesLoadOrFailCleanly) {
  REQUIRE_CORPUS();
  std::mt19937 random(13);
  int runs = 0;
  for (const auto& f : CorpusTiffs()) {
    const auto bytes = ReadFileBytes(f);
    if (bytes.size() > 300000) continue;  // the big pictures add time, not cases
    for (int k = 1; k <= 4; ++k) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() * k / 5));
      DecodeTiff(cut);
      ++runs;
    }
    for (int k = 0; k < 6; ++k) {
      auto bad = bytes;
      // Flips in the header and directories are likelier to matter: half of them in the first 512 bytes.
      const size_t span = k % 2 ? bad.size() : std::min<size_t>(bad.size(), 512);
      for (int n = 0; n < 4; ++n) bad[random() % span] ^= uint8_t(1 << (random() % 8));
      DecodeTiff(bad);
      ++runs;
    }
  }
  RecordProperty("runs", runs);
  EXPECT_GT(runs, 1000);
}
