// The PostScript writer: its lines, ASCII85, the data counts, what Ghostscript
// makes of every coding, the EPS form and clean failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "codecs/pdf/ascii85.h"
#include "codecs/pdf/pswrite.h"
#include "io/controller.h"
#include "tests/codecs/pdf/pagetesting.h"
#include "tests/support/corpus.h"
#include "tests/support/streams.h"

namespace {

// eps is captured by value so WriteWith can pass the lambda on like any writer.
bool WritePS(TStream& s, TLXBitmap& b, TIOParamsVals& p, bool eps = false) {
  return WriteWith([eps](TStream& st, TLXBitmap* bm, TIOParamsVals& pr,
                         TIOProgress& pg) { PSWriteStream(st, bm, pr, pg, eps); },
                   s, b, p);
}

// count receives the number of encoded characters, line breaks and the closing "~>" left out: 1
// for "z", 2 for one byte, 100 for 80 bytes.
std::string A85(const std::vector<uint8_t>& bytes, size_t* count = nullptr) {
  std::string out;
  const size_t n = ASCII85Encode(bytes.data(), bytes.size(), out);
  if (count) *count = n;
  return out;
}

// The number after "%%BeginData:" and the bytes between its line and "%%EndData".
void CheckDataCounts(const std::string& ps) {
  size_t at = 0;
  int blocks = 0;
  while ((at = ps.find("%%BeginData:", at)) != std::string::npos) {
    // The data line ends with CRLF; lineEnd is where the counted bytes begin.
    const size_t lineEnd = ps.find("\r\n", at) + 2;
    // at + 12 skips "%%BeginData:", and stol passes over the padding spaces to the number.
    const long claimed = std::stol(ps.substr(at + 12));
    EXPECT_EQ(ps.substr(ps.find(" ASCII Bytes", at), 14), " ASCII Bytes\r\n");
    const size_t end = ps.find("%%EndData", lineEnd);
    ASSERT_NE(end, std::string::npos);
    // The claimed count covers every byte up to "%%EndData", the "~>\r\n" closing the ASCII85 data
    // included.
    EXPECT_EQ(claimed, long(end - lineEnd));
    at = end;
    ++blocks;
  }
  // Each document holds exactly one data block.
  EXPECT_EQ(blocks, 1);
}

class PSWriterTools : public TDocumentTest {
protected:
  std::string Save(TLXBitmap& b, TIOParamsVals& p, const std::string& name, bool eps = false) {
    return SaveWith([&](TStream& s) { return WritePS(s, b, p, eps); }, name);
  }
};

}  // namespace

TEST(ASCII85, Groups) {
  size_t n = 0;
  // Four zero bytes shrink to the single character "z".
  EXPECT_EQ(A85({0, 0, 0, 0}, &n), "z~>\r\n");
  EXPECT_EQ(n, 1u);
  // A last group of k bytes gives k + 1 characters: one byte becomes two.
  EXPECT_EQ(A85({0}, &n), "!!~>\r\n");
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(A85({}), "~>\r\n");
  EXPECT_EQ(A85({0xFF, 0xFF, 0xFF, 0xFF}), "s8W-!~>\r\n");
  EXPECT_EQ(A85({'M', 'a', 'n', ' '}), "9jqo^~>\r\n");
  // Lines break after the group that passes 74 characters: 15 groups make 75.
  const std::string long_ = A85(std::vector<uint8_t>(80, 0xAB), &n);
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(long_.find("\r\n"), 75u);
  // 100 characters, one CRLF after the fifteenth group and the four characters of "~>\r\n".
  EXPECT_EQ(long_.size(), 100u + 2 + 4);
}

TEST(PSWriter, PageLinesAndHeader) {
  TLXBitmap b;
  MakeColour(b, 640, 480);
  TIOParamsVals p(nullptr);
  TMemoryStream s;
  ASSERT_TRUE(WritePS(s, b, p));
  const std::string ps = Text(s.Data());
  EXPECT_EQ(ps.substr(0, 16), "%!PS-Adobe-3.0\r\n");
  EXPECT_NE(ps.find("\r\n%%Creator: Talvex by Corvane\r\n%%Title: No Title\r\n%%CreationDate: "), std::string::npos);
  EXPECT_TRUE(std::regex_search(ps, std::regex("%%CreationDate: [A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\r\n")));
  // The page count is padded to six characters. The image is placed with "0 842 translate" and a
  // negative vertical scale so that row 0 lands at the top, and each colour channel gets its own
  // row string, read one after another.
  EXPECT_NE(ps.find("\r\n%%Pages: 1     \r\n%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%BeginProlog\r\n"
                    "10 dict begin\r\n%%EndProlog\r\n%%Page: 1 1\r\n"
                    "0 842 translate\r\n595 -446 scale\r\n640 480 8\r\n[ 640 0 0 480 0 0 ]\r\n"
                    "/rstr 640 string def\r\n/gstr 640 string def\r\n/bstr 640 string def\r\n"
                    "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}\r\n"),
            std::string::npos);
  // "true 3" hands the three channel procedures to colorimage as separate sources; the byte count
  // after BeginData is padded with spaces.
  EXPECT_NE(ps.find("\r\ntrue 3\r\n%%BeginData:      "), std::string::npos);
  const std::string tail = "~>\r\n%%EndData\r\nshowpage\r\n%%Trailer\r\nend\r\n%%EOF\r\n";
  EXPECT_EQ(ps.substr(ps.size() - tail.size()), tail);
  CheckDataCounts(ps);
}

TEST(PSWriter, RecordSaysWhatIsWritten) {
  TLXBitmap b;
  MakeColour(b, 4, 4);
  TIOParamsVals p(nullptr);
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 8;
  TMemoryStream s;
  ASSERT_TRUE(WritePS(s, b, p));
  // The record is brought in line with what was written: three samples of 8 bits for the colour
  // bitmap.
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.BitsPerSample, 8);
  // An lx1g bitmap is written as bilevel data even under a colour record.
  TLXBitmap mono;
  MakeBilevel(mono, 9, 3);
  TMemoryStream m;
  ASSERT_TRUE(WritePS(m, mono, p));
  // Width, height and 1 bit per sample.
  EXPECT_NE(Text(m.Data()).find("\r\n9 3 1\r\n"), std::string::npos);
}

TEST(PSWriter, DataCountsCoverEveryByteUpToEndData) {
  // Codes 0 to 3 of both kinds, each checked for exactly one data block whose count matches its
  // bytes.
  for (bool colour : {false, true})
    for (int c = 0; c <= 3; ++c) {
      TLXBitmap b;
      if (colour) MakeColour(b, 50, 40);
      else MakeBilevel(b, 150, 40);
      TIOParamsVals p(nullptr);
      p.PSCompression = uint8_t(c);
      TMemoryStream s;
      ASSERT_TRUE(WritePS(s, b, p));
      SCOPED_TRACE(std::to_string(colour) + " " + std::to_string(c));
      CheckDataCounts(Text(s.Data()));
    }
}

TEST(PSWriter, FaxFilterDescribesTheData) {
  TLXBitmap b;
  MakeBilevel(b, 37, 23);
  TIOParamsVals p(nullptr);
  p.PSCompression = 2;
  TMemoryStream s;
  ASSERT_TRUE(WritePS(s, b, p));
  // K 23 equals the row count, so every row after the first is two-dimensional.
  EXPECT_NE(Text(s.Data()).find("currentfile /ASCII85Decode filter << /K 23 /BlackIs1 false /Columns 37 /Rows 23 "
                                "/EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                                "/CCITTFaxDecode filter\r\n"),
            std::string::npos);
}

TEST(PSWriter, BadInputsFailCleanly) {
  TIOParamsVals p(nullptr);
  TLXBitmap empty;
  TMemoryStream s;
  EXPECT_FALSE(WritePS(s, empty, p));
  EXPECT_EQ(s.Size(), 0);
  TLXBitmap b;
  MakeColour(b, 30, 20);
  // A negative paper height is refused with nothing written.
  p.PSPaperHeight = -5;
  EXPECT_FALSE(WritePS(s, b, p));
  EXPECT_EQ(s.Size(), 0);
  p.PSPaperHeight = 842;
  TMemoryStream full;
  ASSERT_TRUE(WritePS(full, b, p));
  // From no room up to one byte short of the whole document: every short stream must fail.
  for (int64_t room : {int64_t(0), int64_t(50), full.Size() / 2, full.Size() - 1}) {
    TShortStream shortStream(room);
    EXPECT_FALSE(WritePS(shortStream, b, p)) << room;
  }
  // A millionth page would not fit the six characters of "%%Pages: ".
  TPSDocument doc;
  // The next page would be the 1000000th, seven digits, so PSAddPage refuses it before writing
  // anything.
  doc.Pages = 999999;
  TMemoryStream many;
  EXPECT_FALSE(WriteWith([&](TStream& st, TLXBitmap* bm, TIOParamsVals& pr, TIOProgress& pg) {
    PSAddPage(doc, st, bm, pr, pg);
  }, many, b, p));
  EXPECT_EQ(many.Size(), 0);
}

TEST(PSWriter, ControllerSavesEPSByExtensionAndFinishesAnOpenDocument) {
  const std::string dir = ScratchDir("ps-controller");
  TLXBitmap b;
  MakeBilevel(b, 40, 30);
  {
    TTalvexIO io;
    io.AttachBitmap(&b);
    io.SaveFile(dir + "/a.ps");
    EXPECT_FALSE(io.AbortFlag);
    // The extension is matched whatever its case: ".EPS" gives the EPS form.
    io.SaveFile(dir + "/a.EPS");
    EXPECT_FALSE(io.AbortFlag);
    EXPECT_EQ(Text(ReadFileBytes(dir + "/a.ps")).substr(0, 16), "%!PS-Adobe-3.0\r\n");
    const std::string eps = Text(ReadFileBytes(dir + "/a.EPS"));
    EXPECT_EQ(eps.substr(0, 25), "%!PS-Adobe-3.0 EPSF-3.0\r\n");
    EXPECT_NE(eps.find("%%BoundingBox: 0 396 595 842\r\n"), std::string::npos);  // 40 x 30 fitted: 595 x 446

    std::atomic<bool> abortFlag{false};
    TIOProgress progress;
    progress.abort = &abortFlag;
    auto stream = std::make_unique<TFileStream>(dir + "/open.ps", TFileMode::fmCreate);
    // The document's header goes to the stream here with the given box; pages follow through
    // PSAddPage on the same stream.
    auto doc = PSBeginDocument(*stream, io.Params(), progress, false, TPSBox{0, 0, 594, 841});
    PSAddPage(*doc, *stream, &b, io.Params(), progress);
    PSAddPage(*doc, *stream, &b, io.Params(), progress);
    // Ownership passes to the controller, which writes the trailer when its block ends.
    io.SetOpenPSDocument(std::move(doc), std::move(stream));
  }
  const std::string ps = Text(ReadFileBytes(dir + "/open.ps"));
  // The padded count now reads 2, the pages added before the handover.
  EXPECT_NE(ps.find("%%Pages: 2     \r\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Page: 2 2\r\n"), std::string::npos);
  EXPECT_EQ(ps.substr(ps.size() - 23), "%%Trailer\r\nend\r\n%%EOF\r\n");
  std::filesystem::remove_all(dir);
}

// Every coding through Ghostscript, on a paper of the picture's size.
TEST_F(PSWriterTools, EveryCodingRendersToTheSourcePixels) {
  REQUIRE_TOOL("gs");
  for (bool colour : {false, true})
    for (int c = 0; c <= 3; ++c) {
      SCOPED_TRACE(std::string(colour ? "colour " : "bilevel ") + std::to_string(c));
      TLXBitmap b;
      if (colour) MakeColour(b, 61, 43);
      else MakeBilevel(b, 203, 97);
      TIOParamsVals p(nullptr);
      p.PSCompression = uint8_t(c);
      p.JPEGQuality = 95;
      p.PSPaperWidth = b.Width();
      p.PSPaperHeight = b.Height();
      const std::string file = Save(b, p, "page.ps");
      // Bilevel pictures are rendered grey and colour ones in RGB; the paper matches the picture
      // at 72 dpi.
      const TDiff d = Compare(GhostscriptRender(file, dir, b.Width(), b.Height(), !colour), FromBitmap(b));
      // -1 means the sizes differed, such as when Ghostscript rendered nothing.
      ASSERT_GE(d.max, 0) << "no rendering";
      // Colour code 3 is lossy and held only to a mean difference under 5; every other coding must
      // match exactly.
      if (colour && c == 3) EXPECT_LT(d.mean, 5.0);
      else EXPECT_EQ(d.max, 0) << "mean " << d.mean;
    }
}

TEST_F(PSWriterTools, PS2PDFAcceptsIt) {
  REQUIRE_TOOL("ps2pdf");
  REQUIRE_TOOL("pdfimages");
  TLXBitmap b;
  MakeBilevel(b, 120, 80);
  TIOParamsVals p(nullptr);
  const std::string file = Save(b, p, "page.ps");
  std::string out;
  EXPECT_EQ(RunTool("ps2pdf '" + file + "' '" + dir + "/page.pdf'", &out), 0) << out;
  // ps2pdf must print nothing, no warning or error.
  EXPECT_EQ(out, "");
  RunTool("pdfimages -list '" + dir + "/page.pdf'", &out);
  EXPECT_NE(out.find("   120    80  gray"), std::string::npos) << out;
}

// The EPS box is the drawn picture's, and Ghostscript's bbox device agrees.
TEST_F(PSWriterTools, EPSBoundingBoxIsTheDrawnImage) {
  REQUIRE_TOOL("gs");
  struct TCase {
    int w, h;
    const char* box;
  };
  // 100 x 50 fills 595 points of width and is 297.5 high, written as 297, so the box starts at 842
  // - 297 = 545; 50 x 200 fills 842 high and 50 x 842 / 200 = 210.5 becomes 210.
  for (const TCase& c : {TCase{100, 50, "0 545 595 842"}, TCase{50, 200, "0 0 210 842"}}) {
    TLXBitmap b;
    MakeColour(b, c.w, c.h);
    // Paint it all dark so that the bbox device sees every pixel.
    for (int y = 0; y < c.h; ++y) std::fill_n(b.Scanline(y), c.w * 3, uint8_t(10));
    TIOParamsVals p(nullptr);
    const std::string file = Save(b, p, "pic.eps", true);
    const std::string text = Text(ReadFileBytes(file));
    EXPECT_EQ(text.substr(0, 25), "%!PS-Adobe-3.0 EPSF-3.0\r\n");
    EXPECT_NE(text.find(std::string("%%BoundingBox: ") + c.box + "\r\n"), std::string::npos) << c.box;
    std::string out;
    // The bbox device prints the box of all that was marked on the page, which is the dark picture
    // here.
    RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox '" + file + "'", &out);
    int x0, y0, x1, y1;
    std::istringstream expected(c.box);
    expected >> x0 >> y0 >> x1 >> y1;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("%%HiResBoundingBox: ([\\d.]+) ([\\d.]+) ([\\d.]+) ([\\d.]+)")))
        << out;
    // Ghostscript's high-resolution box must come within one point of each written edge.
    EXPECT_NEAR(std::stod(m[1]), x0, 1.0);
    EXPECT_NEAR(std::stod(m[2]), y0, 1.0);
    EXPECT_NEAR(std::stod(m[3]), x1, 1.0);
    EXPECT_NEAR(std::stod(m[4]), y1, 1.0);
  }
}
