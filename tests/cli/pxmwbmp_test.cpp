// quelmar-cli with the portable bitmap family and WBMP: icons from each kind,
// and each kind written by extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/codecs/imagefiles.h"
#include "tests/support/corpus.h"

namespace {

// The path is fixed when the test is built from QUELMAR_BINARY_DIR, and each test skips rather
// than fails when no file exists there.
const std::string kCli = std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli";

// Only the tool's path is single-quoted, so a build directory with spaces stays one shell word;
// the arguments are passed to the shell as they are.
int Cli(const std::string& args, std::string* out = nullptr) { return RunTool("'" + kCli + "' " + args, out); }

}  // namespace

TEST(PXMWBMPCli, MakesIconsFromEveryKind) {
  if (!std::filesystem::exists(kCli)) GTEST_SKIP() << "quelmar-cli is not built";
  REQUIRE_TOOL("icotool");
  REQUIRE_TOOL("pbmtowbmp");
  const std::string dir = ScratchDir("pxmwbmp-cli");
  // The four sources are a grey PGM, a colour PPM turned into plain text by pnmtoplainpnm, a
  // bilevel PBM, and a WBMP that is 140 wide where the other three are 40.
  ASSERT_EQ(RunTool("pgmramp -diagonal 40 30 > " + dir + "/a.pgm"), 0);
  ASSERT_EQ(RunTool("pgmramp -diagonal 40 30 | pgmtoppm red-blue | pnmtoplainpnm > " + dir + "/b.ppm"), 0);
  ASSERT_EQ(RunTool("pbmmake -gray 40 30 > " + dir + "/c.pbm"), 0);
  ASSERT_EQ(RunTool("pbmmake -gray 140 30 | pbmtowbmp > " + dir + "/d.wbmp"), 0);
  // Whatever the source's kind or depth, each 16-pixel icon must list in icotool as a 16 x 16
  // entry at 32 bits.
  for (const std::string name : {"a.pgm", "b.ppm", "c.pbm", "d.wbmp"}) {
    const std::string ico = dir + "/" + name + ".ico";
    ASSERT_EQ(Cli("convert " + dir + "/" + name + " " + ico + " --size 16"), 0) << name;
    std::string list;
    ASSERT_EQ(RunTool("icotool -l " + ico, &list), 0) << name;
    EXPECT_NE(list.find("--width=16 --height=16 --bit-depth=32"), std::string::npos) << name << ": " << list;
  }
  std::string info;
  // info must also read the plain-text PPM, whose width is 40.
  ASSERT_EQ(Cli("info " + dir + "/b.ppm", &info), 0);
  EXPECT_NE(info.find("width: 40"), std::string::npos) << info;
}

TEST(PXMWBMPCli, WritesEachKindByExtension) {
  if (!std::filesystem::exists(kCli)) GTEST_SKIP() << "quelmar-cli is not built";
  REQUIRE_TOOL("pamfile");
  REQUIRE_TOOL("wbmptopbm");
  const std::string dir = ScratchDir("pxmwbmp-cli-write");
  ASSERT_EQ(RunTool("pgmramp -diagonal 300 30 | pgmtoppm red-blue > " + dir + "/src.ppm"), 0);
  // Only the extension picks the written kind. pamfile must find the full 300 x 30 in each, "pxm"
  // included.
  for (const std::string ext : {"ppm", "pgm", "pbm", "pxm"}) {
    const std::string out = dir + "/out." + ext;
    ASSERT_EQ(Cli("convert " + dir + "/src.ppm " + out), 0) << ext;
    std::string kind;
    ASSERT_EQ(RunTool("pamfile " + out, &kind), 0) << ext;
    EXPECT_NE(kind.find("300 by 30"), std::string::npos) << kind;
  }
  // pamfile does not read WBMP, so the output is first turned back into PBM by wbmptopbm, which
  // must give a raw PBM of the same size.
  ASSERT_EQ(Cli("convert " + dir + "/src.ppm " + dir + "/out.wbmp"), 0);
  std::string kind;
  ASSERT_EQ(RunTool("wbmptopbm " + dir + "/out.wbmp | pamfile", &kind), 0);
  EXPECT_NE(kind.find("PBM raw, 300 by 30"), std::string::npos) << kind;
}
