// The PDF writer: the document's layout, what qpdf, poppler and Ghostscript
// make of every coding, and clean failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "codecs/pdf/pdfwrite.h"
#include "codecs/pdf/pswrite.h"
#include "io/controller.h"
#include "tests/codecs/pdf/pagetesting.h"
#include "tests/support/corpus.h"
#include "tests/support/streams.h"

namespace {

// Adapts PDFWriteStream to WriteWith, giving true only when no abort was raised.
bool WritePDF(TStream& s, TLXBitmap& b, TIOParamsVals& p) { return WriteWith(PDFWriteStream, s, b, p); }

// The text of object n ("n 0 obj" up to "endobj").
std::string ObjectText(const std::string& pdf, int n) {
  // The leading newline keeps "1 0 obj" from matching inside "11 0 obj". A missing object gives an
  // empty string; a missing "endobj" gives the rest of the text.
  const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  const size_t at = pdf.find(head);
  if (at == std::string::npos) return {};
  const size_t start = at + head.size();
  return pdf.substr(start, pdf.find("\nendobj\n", start) - start);
}

class PDFWriterTools : public TDocumentTest {
protected:
  std::string Save(TLXBitmap& b, TIOParamsVals& p, const std::string& name) {
    // The lambda captures b and p by reference, so SaveWith writes the caller's current bitmap and
    // record.
    return SaveWith([&](TStream& s) { return WritePDF(s, b, p); }, name);
  }
};

}  // namespace

TEST(PDFWriter, OnePageDocumentLayout) {
  TLXBitmap b;
  MakeColour(b, 640, 480);
  TIOParamsVals p(nullptr);
  TMemoryStream s;
  ASSERT_TRUE(WritePDF(s, b, p));
  const std::string pdf = Text(s.Data());
  EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
  // The tree is numbered after the page, so the catalog points at 6: resources 2, image 3, content
  // 4, page 5, tree 6, information 7.
  EXPECT_EQ(ObjectText(pdf, 1), "<< /Type /Catalog\n/Pages 6 0 R\n>>");
  EXPECT_EQ(ObjectText(pdf, 2), "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>");
  // PDFCompression 2 (the default) does not apply to colour: no filter.
  EXPECT_EQ(ObjectText(pdf, 3).rfind(
                "<< /Type /XObject\n/Subtype /Image\n/Length 921600\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"
            "/Width 640\n/Height 480\n>>\nstream\n", 0),
            0u);
  // The 640 x 480 picture fills 595 points of width, so 480 x 595 / 640 = 446.25 high, written as
  // 446; it starts at 842 - 446 = 396 to hang from the top. /Length 32 counts "q\n", the
  // 21-character cm line, "/lm1 Do\n" and "Q".
  EXPECT_EQ(ObjectText(pdf, 4), "<< /Length 32\n>>\nstream\nq\n595 0 0 446 0 396 cm\n/lm1 Do\nQ\nendstream");
  EXPECT_EQ(ObjectText(pdf, 5), "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
                                "/Parent 6 0 R\n>>");
  EXPECT_EQ(ObjectText(pdf, 6), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
  // Empty information fields: only the date.
  const std::string info = ObjectText(pdf, 7);
  EXPECT_EQ(info.substr(0, 22), "<< /CreationDate (D:20");
  // 38 characters are "<< /CreationDate (", "D:" with fourteen digits, ")" and "\n>>": the date to
  // the second, with no time zone and no other entry.
  EXPECT_EQ(info.size(), 38u) << info;
  // /Size 8 counts objects 0 to 7.
  EXPECT_NE(pdf.find("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n"), std::string::npos);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
}

TEST(PDFWriter, FaxParametersDescribeTheData) {
  TLXBitmap b;
  MakeBilevel(b, 37, 23);
  TIOParamsVals p(nullptr);
  // Codes 2 and 3 are both fax codings; K -1 marks pure two-dimensional coding, and BlackIs1 false
  // fits MakeBilevel's set bits being white.
  for (int c : {2, 3}) {
    p.PDFCompression = uint8_t(c);
    TMemoryStream s;
    ASSERT_TRUE(WritePDF(s, b, p));
    const std::string image = ObjectText(Text(s.Data()), 3);
    // Group 3 two-dimensional data codes every row after the first in 2-D: K covers all 23 rows.
    const std::string k = c == 2 ? "-1" : "23";
    EXPECT_NE(image.find("/Filter /CCITTFaxDecode\n/DecodeParms << /K " + k +
                         "\n/BlackIs1 false\n/Columns 37\n/Rows 23\n/EndOfLine false\n/Uncompressed true\n"
                         "/EncodedByteAlign false\n/EndOfBlock false\n>>\n/ColorSpace /DeviceGray\n"
                         "/BitsPerComponent 1\n/Width 37\n/Height 23\n>>"),
              std::string::npos)
        << image.substr(0, 300);
  }
}

TEST(PDFWriter, BilevelBitmapIsBilevelWhateverTheRecordSays) {
  TLXBitmap b;
  MakeBilevel(b, 20, 10);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.PDFCompression = 0;
  TMemoryStream s;
  ASSERT_TRUE(WritePDF(s, b, p));
  const std::string image = ObjectText(Text(s.Data()), 3);
  // 30 bytes are 10 rows of (20 + 7) / 8 = 3 bytes unfiltered, so the 8-bit, three-sample record
  // gave way to the bitmap.
  EXPECT_NE(image.find("/Length 30\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n"), std::string::npos) << image;
}

TEST(PDFWriter, BadInputsFailCleanly) {
  TIOParamsVals p(nullptr);
  TLXBitmap empty;
  TMemoryStream s;
  // An empty bitmap fails before a single byte reaches the stream.
  EXPECT_FALSE(WritePDF(s, empty, p));
  EXPECT_EQ(s.Size(), 0);
  TLXBitmap b;
  MakeBilevel(b, 40, 30);
  // A zero paper width is refused, again with nothing written.
  p.PDFPaperWidth = 0;
  EXPECT_FALSE(WritePDF(s, b, p));
  EXPECT_EQ(s.Size(), 0);
  p.PDFPaperWidth = 595;
  TMemoryStream full;
  ASSERT_TRUE(WritePDF(full, b, p));
  // From no room at all, through exactly the nine-byte header line, up to one byte short of the
  // whole document: every short stream must fail.
  for (int64_t room : {int64_t(0), int64_t(9), int64_t(200), full.Size() / 2, full.Size() - 1}) {
    TShortStream shortStream(room);
    EXPECT_FALSE(WritePDF(shortStream, b, p)) << room;
  }
}

TEST(PDFWriter, ControllerSavesAndDestructionFinishesAnOpenDocument) {
  const std::string dir = ScratchDir("pdf-controller");
  TLXBitmap b;
  MakeBilevel(b, 40, 30);
  {
    TTalvexIO io;
    io.AttachBitmap(&b);
    io.SaveFile(dir + "/a.pdf");
    EXPECT_FALSE(io.AbortFlag);
    EXPECT_EQ(Text(ReadFileBytes(dir + "/a.pdf")).substr(0, 8), "%PDF-1.4");
    TMemoryStream s;
    io.SavePDFStream(s);
    EXPECT_FALSE(io.AbortFlag);
    // SavePDFStream must give the same byte count as SaveFile did for the file.
    EXPECT_EQ(size_t(s.Size()), ReadFileBytes(dir + "/a.pdf").size());

    // A two-page document left open: nothing is written until the controller goes.
    auto doc = PDFBeginDocument();
    std::atomic<bool> abortFlag{false};
    TIOProgress progress;
    progress.abort = &abortFlag;
    PDFAddPage(*doc, &b, io.Params(), progress);
    PDFAddPage(*doc, &b, io.Params(), progress);
    // The controller takes over both the document and its file stream.
    io.SetOpenPDFDocument(std::move(doc), std::make_unique<TFileStream>(dir + "/open.pdf", TFileMode::fmCreate));
    // The title is set after the pages were added yet appears below, so the information object is
    // built when the controller finishes the document.
    io.Params().PDFTitle = "Open";
    EXPECT_TRUE(ReadFileBytes(dir + "/open.pdf").empty());
  }
  // The controller's block has ended, so the document is finished by now.
  const std::string pdf = Text(ReadFileBytes(dir + "/open.pdf"));
  EXPECT_NE(pdf.find("/Count 2\n"), std::string::npos);
  EXPECT_NE(pdf.find("/Title (Open)"), std::string::npos);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  if (HaveTool("qpdf")) {
    std::string out;
    EXPECT_EQ(RunTool("qpdf --check '" + dir + "/open.pdf'", &out), 0) << out;
  }
  std::filesystem::remove_all(dir);
}

// Every coding, read back by qpdf, pdfimages, pdftoppm and Ghostscript. The
// paper is the picture's size, so one point is one pixel at 72 dpi.
TEST_F(PDFWriterTools, EveryCodingRendersToTheSourcePixels) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("gs");
  struct TCase {
    bool colour;
    int compression;
    const char* enc;  // pdfimages' name of the filter
  };
  // pdfimages lists codes 0 and 1 and bilevel code 4 alike as "image", so only the renderings tell
  // those codings apart.
  const TCase cases[] = {{false, 0, "image"}, {false, 1, "image"}, {false, 2, "ccitt"}, {false, 3, "ccitt"},
                         {false, 4, "image"}, {true, 0, "image"},  {true, 1, "image"},  {true, 4, "jpeg"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.colour ? "colour " : "bilevel ") + std::to_string(c.compression));
    TLXBitmap b;
    // Odd widths make the rows end inside a byte; the bilevel one is wide enough for several bytes
    // per row.
    if (c.colour) MakeColour(b, 61, 43);
    else MakeBilevel(b, 203, 97);
    TIOParamsVals p(nullptr);
    p.PDFCompression = uint8_t(c.compression);
    p.JPEGQuality = 95;
    // The paper matches the picture, so Ghostscript at 72 dpi gives one pixel per source pixel.
    p.PDFPaperWidth = b.Width();
    p.PDFPaperHeight = b.Height();
    const std::string file = Save(b, p, "page.pdf");
    std::string out;
    EXPECT_EQ(RunTool("qpdf --check '" + file + "'", &out), 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    RunTool("pdfimages -list '" + file + "'", &out);
    // page num type width height color comp bpc enc ...
    std::istringstream list(out.substr(out.rfind("---\n") + 4));
    std::string page, num, type, width, height, color, comp, bpc, enc;
    list >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
    EXPECT_EQ(type, "image");
    EXPECT_EQ(width, std::to_string(b.Width()));
    EXPECT_EQ(height, std::to_string(b.Height()));
    // "rgb38" reads as rgb, 3 components, 8 bits; "gray11" as gray, 1 component, 1 bit.
    EXPECT_EQ(color + comp + bpc, c.colour ? "rgb38" : "gray11");
    EXPECT_EQ(enc, c.enc);

    const TRGBAImage source = FromBitmap(b);
    // pdftoppm renders at 288 dpi, four pixels per point, so it is compared with the source blown
    // up four times.
    const TDiff poppler = Compare(PopplerRender(file, dir), Upscale(source, 4));
    const TDiff gs = Compare(GhostscriptRender(file, dir, b.Width(), b.Height(), false), source);
    // Colour code 4 is lossy: max >= 0 only proves the sizes matched, Compare's -1 being a
    // mismatch, and the mean stays under 5.
    if (c.compression == 4 && c.colour) {
      EXPECT_GE(poppler.max, 0);
      EXPECT_LT(poppler.mean, 5.0);
      EXPECT_GE(gs.max, 0);
      EXPECT_LT(gs.mean, 5.0);
    } else {
      EXPECT_EQ(poppler.max, 0) << "mean " << poppler.mean;
      EXPECT_EQ(gs.max, 0) << "mean " << gs.mean;
    }
  }
}

// The picture hangs from the top-left corner, fitted by the smaller ratio.
TEST_F(PDFWriterTools, PortraitAndLandscapePapers) {
  REQUIRE_TOOL("gs");
  struct TCase {
    int w, h, paperW, paperH, drawnW, drawnH;
  };
  // 100 x 50 on 300 x 400: ratios 3 and 8, the smaller 3 gives 300 x 150; 50 x 100 on 400 x 300:
  // ratios 8 and 3 give 150 x 300.
  for (const TCase& c : {TCase{100, 50, 300, 400, 300, 150}, TCase{50, 100, 400, 300, 150, 300}}) {
    TLXBitmap b;
    MakeBilevel(b, c.w, c.h);
    TIOParamsVals p(nullptr);
    p.PDFPaperWidth = c.paperW;
    p.PDFPaperHeight = c.paperH;
    const std::string file = Save(b, p, "paper.pdf");
    const TRGBAImage r = GhostscriptRender(file, dir, c.paperW, c.paperH, true);
    ASSERT_EQ(r.Width, c.paperW);
    ASSERT_EQ(r.Height, c.paperH);
    int wrong = 0;
    for (int y = 0; y < c.paperH; ++y)
      for (int x = 0; x < c.paperW; ++x) {
        const bool inside = x < c.drawnW && y < c.drawnH;
        // Each paper pixel maps back by scaling, such as x = 299 to 299 x 100 / 300 = 99; paper
        // outside the drawn area must stay white.
        const int expected = inside ? b.GetPixelRGB(x * c.w / c.drawnW, y * c.h / c.drawnH).r : 255;
        wrong += r.At(x, y)[0] != expected;
      }
    EXPECT_EQ(wrong, 0) << c.paperW << "x" << c.paperH;
  }
}

TEST_F(PDFWriterTools, InformationStringsWithParenthesesAndBackslashes) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  TLXBitmap b;
  MakeColour(b, 8, 8);
  TIOParamsVals p(nullptr);
  // Unbalanced parentheses and a backslash, which must be escaped inside a PDF string for pdfinfo
  // to read them back unchanged.
  p.PDFTitle = "a (b)) \\ c(";
  p.PDFAuthor = "A\tB";
  p.PDFProducer = "Quelmar";
  const std::string file = Save(b, p, "info.pdf");
  std::string out;
  EXPECT_EQ(RunTool("qpdf --check '" + file + "'", &out), 0) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  RunTool("pdfinfo '" + file + "'", &out);
  EXPECT_NE(out.find("Title:           a (b)) \\ c(\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Producer:        Quelmar\n"), std::string::npos) << out;
  // Information fields left empty are left out of the document, as Subject is here.
  EXPECT_EQ(out.find("Subject:"), std::string::npos) << out;
}

namespace {

struct TProgressLog {
  std::vector<int> percents;
  std::atomic<bool>* abort = nullptr;
  int abortAt = -1;  // sets AbortFlag once this many reports came
};

// The second argument is not used; each report appends its percent, the abort pointer is set once
// the count reaches abortAt.
void LogProgress(void* context, void*, int percent) {
  auto* log = static_cast<TProgressLog*>(context);
  log->percents.push_back(percent);
  // With abortAt -1 this never fires, for the count is at least 1 once a report came.
  if (int(log->percents.size()) == log->abortAt) log->abort->store(true);
}

}  // namespace

// Both writers report per row and stop at the row after AbortFlag is set,
// leaving no finished document.
TEST(PDFWriter, ProgressAndAbortInBothWriters) {
  using TWriter = void (*)(TStream&, TLXBitmap*, TIOParamsVals&, TIOProgress&);
  // PSWriteStream takes an EPS argument besides, so a capture-free lambda calling it with four
  // arguments converts to the same function-pointer type.
  const TWriter writers[] = {PDFWriteStream, [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr) {
                               PSWriteStream(s, b, p, pr);
                             }};
  for (TWriter writer : writers) {
    for (bool colour : {false, true}) {
      TLXBitmap b;
      if (colour) MakeColour(b, 30, 50);
      else MakeBilevel(b, 30, 50);
      for (int abortAt : {-1, 10}) {
        std::atomic<bool> abortFlag{false};
        TProgressLog log{{}, &abortFlag, abortAt};
        TIOProgress progress;
        progress.abort = &abortFlag;
        progress.callback = LogProgress;
        progress.context = &log;
        TIOParamsVals p(nullptr);
        TMemoryStream s;
        writer(s, &b, p, progress);
        if (abortAt < 0) {
          EXPECT_FALSE(abortFlag);
          // One report per row: 50 rows, from 0 up to 49 x 100 / 50.
          ASSERT_EQ(log.percents.size(), 50u);
          EXPECT_EQ(log.percents.front(), 0);
          EXPECT_EQ(log.percents.back(), 98);  // Trunc(49 * 100 / 50)
        } else {
          EXPECT_TRUE(abortFlag);
          // The flag goes up during the tenth report and no row after it is reported, so exactly
          // 10 remain.
          EXPECT_EQ(log.percents.size(), 10u);
          // No PDF is written; the PostScript header stays without page or trailer.
          const std::string text = Text(s.Data());
          EXPECT_EQ(text.find("%%Page:"), std::string::npos);
          EXPECT_EQ(text.find("%%EOF"), std::string::npos);
        }
      }
    }
  }
}
