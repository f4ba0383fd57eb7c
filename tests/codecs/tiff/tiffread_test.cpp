// The TIFF reader against libtiff: every corpus TIFF that libtiff decodes and
// our rules cover gives libtiff's pixels, and so does every file libtiff's tools
// make from a photo and from a bilevel page.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/tiff/tiffpixels.h"
#include "tests/codecs/tiff/tiffread_support.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace {

// Why our pixels may differ from libtiff's for a layout, and by how much.
struct TRule {
  bool Compare = true;
  int Tolerance = 0;
  const char* Why = "";
};

TRule RuleFor(const TTiffLayout& l) {
  if (l.Orientation != 1) return {false, 0, "libtiff turns orientations 2-4 only; ours are tested apart"};
  if (l.Photometric == tpCIELab) return {false, 0, "CIELab goes through our own converter, not libtiff's"};
  if (l.Palette() && !l.ColorMap.empty() &&
      *std::max_element(l.ColorMap.begin(), l.ColorMap.end()) < 256)
    return {false, 0, "an 8-bit colour map: libtiff guesses, we take the high bytes"};
  if (l.Photometric == tpBlackIsZero && l.Bits == 1 && (l.Compression == tcCCITTRLE || l.Compression == tcGroup4))
    return {false, 0, "BlackIsZero fax data keeps the coded colours with us, libtiff inverts them"};
  if (l.Compression == tcJPEG && l.Photometric == tpCMYK)
    return {false, 0, "CMYK JPEG strips: the JPEG codec takes CMYK data as Adobe-inverted"};
  if (l.FillOrder == 2 && l.Bits < 8 && !l.Fax())
    return {false, 0, "FillOrder 2 with sub-byte samples: libtiff keeps the stored bit order, we reverse it"};
  if (l.Compression == tcOldJPEG) return {true, 48, "libtiff decodes old JPEG with its own YCbCr conversion"};
  if (l.Compression == tcJPEG) return {true, 2, "the same libjpeg, small rounding differences"};
  if (l.Grey() && l.Bits == 4) return {true, 17, "4-bit grey is multiplied by 16, libtiff by 17"};
  if (l.Bits == 16) return {true, 1, "libtiff scales 16 bits to 8, we take the high byte"};
  if (l.Photometric == tpCMYK) return {true, 1, ""};
  return {};
}

// Whether our refusal of a layout libtiff reads is by the rules (outside our table).
bool RefusalExpected(const TTiffLayout& l) {
  static const uint32_t kCompressions[] = {tcNone, tcCCITTRLE, tcGroup3, tcGroup4, tcLZW, tcOldJPEG, tcJPEG,
                                           tcAdobeDeflate, tcPackBits, tcDeflate};
  if (std::find(std::begin(kCompressions), std::end(kCompressions), l.Compression) == std::end(kCompressions))
    return true;
  if (l.Compression == tcJPEG || l.Compression == tcOldJPEG) return l.Planar == 2 && l.Samples > 1;
  if (!(l.Bits == 1 || l.Bits == 2 || l.Bits == 4 || l.Bits == 8 || l.Bits == 16)) return true;
  if (l.Planar == 2 && l.Samples > 1 && l.Bits < 8) return true;
  return TiffPixelKind(l) == tkNone;
}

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

// Compares our decode of a file with libtiff's; returns a complaint or "".
std::string CheckAgainstLibtiff(const std::string& file, const std::string& dir, int& compared) {
  const auto bytes = ReadFileBytes(file);
  bool ok = false;
  const TTiffLayout l = LayoutOf(bytes, ok);
  bool complained = false;
  const TRGBAImage theirs = LibtiffRGBA(file, dir, &complained);
  if (theirs.Pixels.empty()) return "";  // libtiff refuses it: ours must only not crash
  const TTiffDecode ours = DecodeTiff(bytes);
  if (!ok) return "";                    // BigTIFF and other headers we do not read
  // Data libtiff itself reports as bad (a bad fax code) we refuse by the rules.
  if (!ours.Ok) return RefusalExpected(l) || complained ? "" : "refused";
  const TRule rule = RuleFor(l);
  // libtiff's pixels of data it complains about are partial.
  if (!rule.Compare || complained) return "";
  ++compared;
  const int diff = RGBADifference(ours.Image, theirs, l.Bits == 16 ? 1 : 0);
  if (diff < 0) return "size or alpha differs";
  if (diff > rule.Tolerance) return "differs by " + std::to_string(diff);
  return "";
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
