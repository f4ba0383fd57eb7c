// JPEG 2000 through the controller and quelmar-cli: loads by extension and by
// content, saves by extension, icons from JP2 files and code streams.
#include <gtest/gtest.h>

#include "io/controller.h"
#include "tests/codecs/jpeg2000/j2kpeers.h"
#include "tests/support/corpus.h"

namespace {

// Each case must load by file name and by content alone with the same file type and pixels, then
// survive a save and reload under each extension with those pixels unchanged.
TEST(J2KController, LoadsSavesAndDetectsBothFileTypes) {
  REQUIRE_CORPUS();
  const std::string dir = ScratchDir("j2kio");
  // A corpus path, the file type the controller must report, and the picture's width and height.
  struct Case { const char* file; int type; int w, h; };
  const Case cases[] = {{"jpeg2000/pillow/test-card-lossless.jp2", ioJP2, 640, 480},
                        {"jpeg2000/oxideav/rgb-48x32-cprl-53.j2k", ioJ2K, 48, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TTalvexIO io;
    io.LoadFile(CorpusPath(c.file));
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.Params().FileType, c.type);
    EXPECT_EQ(io.Bitmap()->Width(), c.w);
    EXPECT_EQ(io.Bitmap()->Height(), c.h);
    const TRGBAImage loaded = FromBitmap(*io.Bitmap());

    // A memory stream carries no file name, so the type must be found from the bytes themselves.
    TMemoryStream s(ReadFileBytes(CorpusPath(c.file)));
    TTalvexIO byContent;
    byContent.LoadStream(s);
    ASSERT_FALSE(byContent.AbortFlag);
    EXPECT_EQ(byContent.Params().FileType, c.type);
    EXPECT_EQ(FromBitmap(*byContent.Bitmap()).Pixels, loaded.Pixels);

    // The extension picks the output format; every save starts from io's bitmap as first loaded.
    for (const char* ext : {".jp2", ".j2k", ".j2c"}) {
      const std::string out = dir + "/saved" + ext;
      io.SaveFile(out);
      ASSERT_FALSE(io.AbortFlag) << ext;
      TTalvexIO back;
      back.LoadFile(out);
      ASSERT_FALSE(back.AbortFlag) << ext;
      // Exact equality means each of the three saves must keep these pictures without loss.
      EXPECT_EQ(FromBitmap(*back.Bitmap()).Pixels, loaded.Pixels) << ext;
    }
  }
}

TEST(J2KController, CliMakesIconsFromJP2AndCodeStreams) {
  REQUIRE_CORPUS();
  const std::string cli = std::string(QUELMAR_BINARY_DIR) + "/quelmar-cli";
  // Skipped unless HaveTool finds the binary or test -x finds it executable.
  if (!HaveTool(cli) && RunTool("test -x '" + cli + "'") != 0) GTEST_SKIP() << "quelmar-cli is not built";
  const std::string dir = ScratchDir("j2kcli");
  for (const char* file : {"jpeg2000/pillow/test-card-lossless.jp2", "jpeg2000/oxideav/rgb-48x32-cprl-53.j2k"}) {
    SCOPED_TRACE(file);
    const std::string ico = dir + "/out.ico";
    // Removing the last icon keeps a failed conversion from passing on the previous file's output.
    std::remove(ico.c_str());
    ASSERT_EQ(RunTool("'" + cli + "' convert '" + CorpusPath(file) + "' '" + ico + "' --icon-sizes 16,32,48"), 0);
    TTalvexIO io;
    io.LoadFile(ico);
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.Params().FileType, ioICO);
    // 16 is the first of the sizes asked for.
    EXPECT_EQ(io.Bitmap()->Width(), 16);
  }
}

}  // namespace
