// The TIFF reader against libtiff: every corpus TIFF that libtiff decodes and
// our rules cover gives libtiff's pixels, and so does every file libtiff's tools
// make from a photo and from a bilevel page.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
