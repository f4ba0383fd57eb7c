/*
 * Writes a bitmap as a PostScript Level 2 page, or as Encapsulated PostScript. PSBeginDocument
 * writes the header with a page count of zero and records in TPSDocument where the "%%Pages: "
 * line and the document's end lie. Each PSAddPage encodes the image into ASCII85 text in memory,
 * seeks back to rewrite the count in place, then seeks to the recorded end to append the page and
 * moves End past it. PSEndDocument appends the trailer at End. All positions are absolute offsets
 * in one stream, so the calls must come in this order on the same stream.
 */
#include "codecs/pdf/pswrite.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "codecs/common/bytewriter.h"
#include "codecs/common/runlength_encode.h"
#include "codecs/pdf/ascii85.h"
#include "codecs/pdf/pageimage.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// Every line of the document goes through here, so each one ends with CR LF.
void Line(std::string& out, const std::string& text) {
  out += text;
  out += "\r\n";
}

void Put(TByteWriter& w, const std::string& text) { w.Put(text.data(), int64_t(text.size())); }

// A comment value on one line: control characters (a line break would end the
// comment and start a line of program) become blanks.
std::string CommentText(std::string text) {
  // Bytes 128 and above are left as they are; only the C0 controls and DEL are blanked.
  for (char& c : text)
    if (uint8_t(c) < 32 || c == 127) c = ' ';
  return text;
}

// "ddd mmm dd hh:nn:ss yyyy" in local time.
std::string CreationDate() {
  // The "% 7" and "% 12" guards keep the table lookups within these arrays for any tm value.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // localtime_r fills t in place; t is zeroed first, so a failed conversion still formats as
  // numbers.
  localtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return buf;
}

// Pads the count to six characters so the line always has the same length and can be rewritten in
// place, e.g. 3 gives "%%Pages: 3     ".
std::string PagesLine(int32_t count) {
  std::string n = std::to_string(count);
  if (n.size() < 6) n.append(6 - n.size(), ' ');
  return "%%Pages: " + n;
}

// The image's data lines (ASCII85 blocks) and the lines that set up its source.
struct TPSImageData {
  // Program lines placed before "%%BeginData:": the decode filter chain and, for colour, the
  // per-plane strings and the colorimage operands.
  std::string Source;  // lines between the matrix and "%%BeginData:"
  // The ASCII85 text counted by "%%BeginData:" and written between it and "%%EndData".
  std::string Data;
  // Chooses 8 bits per sample and colorimage instead of 1 bit and image.
  bool Colour = false;
};

// Each call makes one self-contained run-length block that ends with its end-of-data marker. The
// program reads each plane row with a fresh RunLengthDecode filter, so every block must terminate
// on its own.
void RunLengthA85(const uint8_t* data, size_t count, std::vector<uint8_t>& scratch, std::string& out) {
  scratch.clear();
  RunLengthEncode(data, count, scratch);
  // The marker ends this block so the decode filter stops exactly at the end of this plane row.
  scratch.push_back(kRunLengthEnd);
  ASCII85Encode(scratch.data(), scratch.size(), out);
}

// The parameters written here must agree with how FaxBilevel coded the data: K from FaxK, and
// width and height as columns and rows.
std::string FaxFilterLine(int32_t k, int32_t width, int32_t height) {
  return "currentfile /ASCII85Decode filter << /K " + std::to_string(k) + " /BlackIs1 false /Columns " + std::to_string(width) +
         " /Rows " + std::to_string(height) +
         " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter";
}

TPSImageData BilevelData(TLXBitmap* b, const TIOParamsVals& params, TIOProgress& progress) {
  TPSImageData d;
  const int c = params.PSCompression;
  // PSCompression 1 gives G4, 2 gives two-dimensional G3, and any other value gives run-length.
  if (c == 1 || c == 2) {
    const TFaxScheme scheme = c == 1 ? fxG4 : fxG3_2D;
    const std::vector<uint8_t> fax = FaxBilevel(b, scheme, progress);
    ASCII85Encode(fax.data(), fax.size(), d.Data);
    Line(d.Source, FaxFilterLine(FaxK(scheme, b->Height()), b->Width(), b->Height()));
  } else {
    const std::vector<uint8_t> rle = RunLengthBilevel(b, progress);
    ASCII85Encode(rle.data(), rle.size(), d.Data);
    Line(d.Source, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
  }
  return d;
}

TPSImageData ColourData(TLXBitmap* b, TIOParamsVals& params, TIOProgress& progress) {
  TPSImageData d;
  d.Colour = true;
  const int w = b->Width(), h = b->Height();
  // With JPEG, one DCTDecode source yields interleaved samples, hence "false 3" (single source,
  // three components).
  if (params.PSCompression == 3) {
    const std::vector<uint8_t> jpeg = JPEGData(b, params, progress);
    ASCII85Encode(jpeg.data(), jpeg.size(), d.Data);
    Line(d.Source, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    Line(d.Source, "false 3");
    return d;
  }
  // Three row buffers, each one plane row long, which the readstring procedures fill.
  for (const char* s : {"/rstr ", "/gstr ", "/bstr "}) Line(d.Source, s + std::to_string(w) + " string def");
  for (const char* s : {"rstr", "gstr", "bstr"})
    Line(d.Source, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                       " readstring pop}");
  // "true 3" tells colorimage to take three separate sources, one procedure for each plane.
  Line(d.Source, "true 3");
  // One row split into three consecutive planes: red at 0, green at w, blue at 2w.
  std::vector<uint8_t> plane(size_t(w) * 3), scratch;
  progress.step = 100.0 / h;
  for (int y = 0; y < h && !progress.Aborted(); ++y) {
    const uint8_t* s = b->Scanline(y);
    uint8_t* r = plane.data();
    uint8_t* g = r + w;
    uint8_t* bl = g + w;
    // The scanline is stored blue, green, red, so s[0] goes to the blue plane and s[2] to red.
    for (int x = 0; x < w; ++x, s += 3) {
      bl[x] = s[0];
      g[x] = s[1];
      r[x] = s[2];
    }
    // The planes are written in red, green, blue order, the same order as the three procedures
    // above.
    for (int k = 0; k < 3; ++k) RunLengthA85(plane.data() + size_t(k) * w, size_t(w), scratch, d.Data);
    progress.Report(y);
  }
  return d;
}

}  // namespace

std::unique_ptr<TPSDocument> PSBeginDocument(TStream& stream, TIOParamsVals& params, TIOProgress& progress,
                                             bool encapsulated, const TPSBox& box) {
  auto doc = std::make_unique<TPSDocument>();
  TByteWriter w(stream, progress);
  std::string text;
  Line(text, encapsulated ? "%!PS-Adobe-3.0 EPSF-3.0" : "%!PS-Adobe-3.0");
  Line(text, "%%Creator: Talvex by Corvane");
  Line(text, "%%Title: " + CommentText(params.PSTitle));
  Line(text, "%%CreationDate: " + CreationDate());
  Line(text, "%%DocumentData: Clean7Bit");
  Line(text, "%%LanguageLevel: 2");
  Put(w, text);
  // Offset of the count line, which PSAddPage later overwrites in place.
  doc->PagesLine = w.Position();
  text.clear();
  Line(text, PagesLine(0));
  Line(text, "%%BoundingBox: " + std::to_string(box.llx) + " " + std::to_string(box.lly) + " " +
                 std::to_string(box.urx) + " " + std::to_string(box.ury));
  for (const char* s : {"%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog"}) Line(text, s);
  Put(w, text);
  // End marks where the first page will go; PSAddPage and PSEndDocument seek here.
  doc->End = w.Position();
  w.Flush();
  return doc;
}

void PSAddPage(TPSDocument& document, TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params,
               TIOProgress& progress) {
  const int32_t PW = params.PSPaperWidth, PH = params.PSPaperHeight;
  // The "%%Pages: " line holds six characters: a seventh would overwrite the next line.
  if (!bitmap || bitmap->IsEmpty() || PW <= 0 || PH <= 0 || document.Pages >= 999999) {
    progress.Abort();
    return;
  }
  // The record says what is written: grey becomes colour, more than three samples three.
  if (params.SamplesPerPixel == 1 && params.BitsPerSample > 1) {
    params.SamplesPerPixel = 3;
    params.BitsPerSample = 8;
  }
  if (params.SamplesPerPixel > 3) params.SamplesPerPixel = 3;
  // The data follows the bitmap: an lx1g bitmap is bilevel whatever the record says.
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* b = WritableBitmap(bitmap, copy);
  const int W = b->Width(), H = b->Height();
  const TPSImageData data = b->PixelFormat() == lx1g ? BilevelData(b, params, progress)
                                                     : ColourData(b, params, progress);
  // The encoding has not touched the stream yet, so an abort here leaves the document unchanged.
  if (progress.Aborted()) return;
  const TPageFit fit = FitToPage(W, H, PW, PH);
  const int32_t page = document.Pages + 1;
  std::string text;
  Line(text, "%%Page: " + std::to_string(page) + " " + std::to_string(page));
  // Moves the origin to the paper's top edge; the negative y scale below then draws downward,
  // hanging the image from the top-left corner.
  Line(text, "0 " + std::to_string(PH) + " translate");
  Line(text, std::to_string(fit.w) + " -" + std::to_string(fit.h) + " scale");
  Line(text, std::to_string(W) + " " + std::to_string(H) + (data.Colour ? " 8" : " 1"));
  // Maps the W x H samples onto the unit square, which the scale above stretches to fit.w x fit.h
  // points.
  Line(text, "[ " + std::to_string(W) + " 0 0 " + std::to_string(H) + " 0 0 ]");
  text += data.Source;
  // The count covers every byte between this comment's line and "%%EndData".
  const std::string op = data.Colour ? "colorimage\r\n" : "image\r\n";
  // Example: for a colour image with 1000 bytes of ASCII85 text, the count is 12
  // ("colorimage\r\n") + 1000 = 1012.
  Line(text, "%%BeginData:      " + std::to_string(op.size() + data.Data.size()) + " ASCII Bytes");
  text += op;

  TByteWriter w(stream, progress);
  // The count is rewritten before the page itself, and each write goes to an absolute position.
  w.Seek(document.PagesLine);
  Put(w, PagesLine(page));
  w.Seek(document.End);
  Put(w, text);
  Put(w, data.Data);
  Put(w, "%%EndData\r\nshowpage\r\n");
  // The next page or the trailer starts here.
  document.End = w.Position();
  document.Pages = page;
  w.Flush();
}

void PSEndDocument(std::unique_ptr<TPSDocument> document, TStream& stream, TIOProgress& progress) {
  // A null document writes nothing.
  if (!document) return;
  TByteWriter w(stream, progress);
  w.Seek(document->End);
  Put(w, "%%Trailer\r\nend\r\n%%EOF\r\n");
  w.Flush();
}

void PSWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool encapsulated) {
  const int32_t PW = params.PSPaperWidth, PH = params.PSPaperHeight;
  // These are the same checks PSAddPage makes, done before the header so an invalid bitmap leaves
  // the stream untouched.
  if (!bitmap || bitmap->IsEmpty() || PW <= 0 || PH <= 0) {
    progress.Abort();
    return;
  }
  TPSBox box{0, 0, PW - 1, PH - 1};
  if (encapsulated) {
    // The drawn image: w x h points hanging from the top-left corner.
    const TPageFit fit = FitToPage(bitmap->Width(), bitmap->Height(), PW, PH);
    // Example: with paper 612 x 792 and a fit of 300 x 200, the box is 0 592 300 792.
    box = {0, PH - fit.h, fit.w, PH};
  }
  auto doc = PSBeginDocument(stream, params, progress, encapsulated, box);
  PSAddPage(*doc, stream, bitmap, params, progress);
  // After an aborted page no trailer is written.
  if (!progress.Aborted()) PSEndDocument(std::move(doc), stream, progress);
}
