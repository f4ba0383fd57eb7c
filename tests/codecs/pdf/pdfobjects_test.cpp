// The PDF object model: the text each object writes, the document helpers and
// the cross-reference table.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <locale>
#include <string>

#include "codecs/common/bytewriter.h"
#include "codecs/pdf/pdfobjects.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// What writing does to a fresh memory stream.
struct TSink {
  // progress.abort is pointed here by the constructor, so the flag must live as long as the
  // progress that refers to it, which holds while both stay members of one TSink.
  std::atomic<bool> abort{false};
  TIOProgress progress;
  TMemoryStream stream;
  TSink() { progress.abort = &abort; }
  std::string Text() const { return std::string(stream.Data().begin(), stream.Data().end()); }
};

// The writer lives in its own block so that it is destroyed before the stream's bytes are read,
// and whatever it does on destruction has already happened when Text() copies them.
std::string TextOf(TLXPDFObject& object) {
  TSink s;
  {
    TByteWriter w(s.stream, s.progress);
    object.WriteTo(w);
  }
  return s.Text();
}

}  // namespace

TEST(PDFObjects, ScalarTextForms) {
  struct TCase {
    TLXPDFObjectPtr object;
    std::string text;
  };
  // Number forms: halves keep their fraction, whole values drop the point, negative zero loses its
  // sign. Strings escape both parentheses, the backslash and control characters. Names escape
  // space, slash, hash and bytes above 0x7F as a hash and two upper-case hex digits.
  TCase cases[] = {
      {std::make_unique<TLXPDFRefObject>(12, 0), "12 0 R"},
      {PDFBool(true), "true"},
      {PDFBool(false), "false"},
      {PDFNumber(0.5), "0.5"},
      {PDFNumber(595), "595"},
      {PDFNumber(-1), "-1"},
      {PDFNumber(0.1 + 0.2), "0.3"},  // 15 significant digits at most
      {PDFNumber(1e20), "100000000000000000000"},  // never an exponent
      {PDFNumber(-0.0), "0"},
      {PDFString("a(b)"), "(a\\(b\\))"},
      {PDFString("\b\t\n\f\r\\"), "(\\b\\t\\n\\f\\r\\\\)"},
      {PDFName("A B"), "/A#20B"},
      {PDFName("Type"), "/Type"},
      {PDFName("a/b#c\x80"), "/a#2Fb#23c#80"},
  };
  // TextOf takes a reference, so each owned object is dereferenced; the loop binds by reference
  // because the pointers are move-only.
  for (auto& c : cases) EXPECT_EQ(TextOf(*c.object), c.text);
}

namespace {
// A facet with a decimal comma and dot thousands grouped by three, so a locale-following formatter
// would print 1234.25 as "1.234,25".
struct TCommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};
}  // namespace

// A user's locale with a decimal comma (the C++ one always; the C one where installed).
TEST(PDFObjects, NumbersIgnoreTheLocale) {
  // The locale takes ownership of the facet (reference-counted).
  const std::locale savedGlobal = std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
  // Passing null only queries, and the returned string may be overwritten by the next setlocale
  // call, so it is copied into savedC before anything changes.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string savedC = old ? old : "C";
  // The first installed name wins; when none is, the C locale stays as it was and only the C++
  // global locale is under test.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  // A fraction, a value that grouping would split after its first digit, and a six-digit integer.
  EXPECT_EQ(PDFNumberText(0.5), "0.5");
  EXPECT_EQ(PDFNumberText(1234.25), "1234.25");
  EXPECT_EQ(PDFNumberText(921600), "921600");
  // Both locales go back to what they were so that later tests in the same process format numbers
  // as before.
  std::setlocale(LC_NUMERIC, savedC.c_str());
  std::locale::global(savedGlobal);
}

TEST(PDFObjects, ContainersAndStreams) {
  TLXPDFDictionaryObject page;
  page.AddEntry("Type", PDFName("Page"));
  EXPECT_EQ(TextOf(page), "<< /Type /Page\n>>");

  TLXPDFArrayObject box;
  for (double v : {0.0, 0.0, 595.0, 842.0}) box.Add(PDFNumber(v));
  // Every item, the last included, is followed by a space before the closing bracket.
  EXPECT_EQ(TextOf(box), "[0 0 595 842 ]");

  TLXPDFStreamObject stream("ab\ncd", 5);
  EXPECT_EQ(TextOf(stream), "<< /Length 5\n>>\nstream\nab\ncd\nendstream");
  // Entries keep their order; the length is replaced in place.
  stream.Dictionary().AddEntry("Filter", PDFName("DCTDecode"));
  stream.Dictionary().InsertEntry(0, "Type", PDFName("XObject"));
  // Only Data grows, yet /Length becomes 6, so the length is taken from Data at write time.
  stream.Data.push_back('!');
  EXPECT_EQ(TextOf(stream), "<< /Type /XObject\n/Length 6\n/Filter /DCTDecode\n>>\nstream\nab\ncd!\nendstream");
}

TEST(PDFObjects, DocumentHelpersNumberAndLinkTheObjects) {
  TLXPDFObjectList list;
  // AddCatalog takes number 1 and each AddObject the next, so resources become 2 and content 3.
  TLXPDFDictionaryObject* catalog = AddCatalog(list);
  EXPECT_EQ(catalog->ObjectNumber, 1);
  auto resources = AddObject(list, std::make_unique<TLXPDFDictionaryObject>());
  auto content = AddObject(list, std::make_unique<TLXPDFStreamObject>());
  std::vector<TLXPDFDictionaryObject*> pages;
  auto box = std::make_unique<TLXPDFArrayObject>();
  box->Add(PDFNumber(0));
  // The page becomes 4; its /Parent and the catalog's /Pages refer to the tree that AddPageTree
  // adds next as object 5, as the texts below show.
  TLXPDFDictionaryObject* page = AddPage(list, pages, resources, content->ObjectNumber, std::move(box));
  EXPECT_EQ(page->ObjectNumber, 4);
  TLXPDFDictionaryObject* tree = AddPageTree(list, pages);
  EXPECT_EQ(TextOf(*tree), "<< /Type /Pages\n/Kids [4 0 R ]\n/Count 1\n>>");
  EXPECT_EQ(TextOf(*page), "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 ]\n/Contents 3 0 R\n/Parent 5 0 R\n>>");
  EXPECT_EQ(TextOf(*catalog), "<< /Type /Catalog\n/Pages 5 0 R\n>>");
  // PadLeft pads up to the width but never cuts a longer string.
  EXPECT_EQ(PadLeft("42", 5, '0'), "00042");
  EXPECT_EQ(PadLeft("123456", 5, '0'), "123456");
}

TEST(PDFObjects, CrossReferenceTableHoldsExactOffsets) {
  TLXPDFObjectList list;
  AddCatalog(list);
  AddObject(list, PDFNumber(7));
  TLXPDFObject* info = AddObject(list, std::make_unique<TLXPDFDictionaryObject>());
  TSink s;
  {
    TByteWriter w(s.stream, s.progress);
    // The trailer's table holds where the objects landed, so WriteObjects runs between the header
    // and WriteTrailer.
    WriteHeader(w);
    WriteObjects(w, list);
    ASSERT_TRUE(WriteTrailer(w, list, *info));
  }
  const std::string text = s.Text();
  // 15 bytes: the nine of "%PDF-1.4\n", then a percent sign, four bytes above 0x7F and a newline.
  EXPECT_EQ(text.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  const size_t xref = text.find("xref\n");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_EQ(text.substr(xref, 8), "xref\n0 4");
  // "xref\n0 4\n" is nine characters; the section covers objects 0 to 3, the free entry plus three
  // objects.
  const size_t entries = xref + 9;
  // Each entry is exactly 20 bytes, ending in a space and a newline; entry 0 heads the free list
  // with generation 65535.
  EXPECT_EQ(text.substr(entries, 20), "0000000000 65535 f \n");
  for (int i = 1; i <= 3; ++i) {
    const std::string line = text.substr(entries + 20 * size_t(i), 20);
    ASSERT_EQ(line.size(), 20u);
    EXPECT_EQ(line.substr(10), " 00000 n \n");
    const size_t offset = std::stoul(line.substr(0, 10));
    // The first ten digits are a byte offset; finding "i 0 obj" there (" 0 obj" is six characters)
    // proves the offset exact.
    EXPECT_EQ(text.substr(offset, std::to_string(i).size() + 6), std::to_string(i) + " 0 obj") << i;
  }
  // startxref must hold the offset of the "xref" keyword found above, and /Size counts entry 0
  // too.
  EXPECT_NE(text.find("trailer\n<< /Size 4\n/Root 1 0 R\n/Info 3 0 R\n>>\nstartxref\n" + std::to_string(xref) +
                      "\n%%EOF\n"),
            std::string::npos);
}

// A stream that takes every byte but keeps none, positioned where the caller says.
class TFarStream : public TStream {
public:
  // Position and size both start at the given offset, so everything written lands as if the file
  // already held that many bytes.
  explicit TFarStream(int64_t at) : pos_(at), size_(at) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    pos_ += count;
    size_ = std::max(size_, pos_);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // End-relative seeks count from the largest size reached, which Write keeps up to date.
    pos_ = origin == TSeekOrigin::soBeginning ? offset : origin == TSeekOrigin::soCurrent ? pos_ + offset : size_ + offset;
    return pos_;
  }
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override { size_ = size; }

private:
  int64_t pos_, size_;
};

TEST(PDFObjects, OffsetsPast4GiBAreRefused) {
  // With 2^32 - 21 the catalog starts below 2^32 - 1 but its text is longer than 20 bytes, so the
  // next object starts past it; 5 GiB puts every offset past.
  for (int64_t at : {int64_t(0xFFFFFFFFll) - 20, int64_t(5) << 30}) {
    TLXPDFObjectList list;
    AddCatalog(list);
    TLXPDFObject* info = AddObject(list, std::make_unique<TLXPDFDictionaryObject>());
    TFarStream far(at);
    std::atomic<bool> abort{false};
    TIOProgress progress;
    progress.abort = &abort;
    TByteWriter w(far, progress);
    WriteObjects(w, list);
    EXPECT_FALSE(WriteTrailer(w, list, *info)) << at;
  }
}
