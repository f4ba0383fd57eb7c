/*
 * Writes a single-page PDF, and the same steps can build a longer document across calls.
 * PDFBeginDocument adds the catalog as object 1 and one resources dictionary that every page
 * shares. Each PDFAddPage appends an image XObject, a content stream that draws it and a page, and
 * registers the image in the shared XObject dictionary. PDFEndDocument adds the page tree and the
 * info dictionary, then writes everything. The image coding follows the bitmap's format and
 * PDFCompression, and each page's MediaBox is the paper size from the record.
 */
#include "codecs/pdf/pdfwrite.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "codecs/common/bytewriter.h"
#include "codecs/pdf/pageimage.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

std::unique_ptr<TLXPDFArrayObject> NameArray(std::initializer_list<const char*> names) {
  auto a = std::make_unique<TLXPDFArrayObject>();
  for (const char* n : names) a->Add(PDFName(n));
  return a;
}

std::unique_ptr<TLXPDFArrayObject> NumberArray(std::initializer_list<double> values) {
  auto a = std::make_unique<TLXPDFArrayObject>();
  for (double v : values) a->Add(PDFNumber(v));
  return a;
}

std::unique_ptr<TLXPDFDictionaryObject> FaxParms(int32_t k, int32_t width, int32_t height) {
  auto d = std::make_unique<TLXPDFDictionaryObject>();
  d->AddEntry("K", PDFNumber(k));
  // The coder saw black as 1, the filter's default.
  d->AddEntry("BlackIs1", PDFBool(false));
  d->AddEntry("Columns", PDFNumber(width));
  d->AddEntry("Rows", PDFNumber(height));
  d->AddEntry("EndOfLine", PDFBool(false));
  d->AddEntry("Uncompressed", PDFBool(true));
  d->AddEntry("EncodedByteAlign", PDFBool(false));
  d->AddEntry("EndOfBlock", PDFBool(false));
  return d;
}

std::unique_ptr<TLXPDFStreamObject> BilevelImage(TLXBitmap* b, const TIOParamsVals& params, TIOProgress& progress) {
  std::unique_ptr<TLXPDFStreamObject> image;
  // PDFCompression 1 selects run-length coding, 2 Group 4 fax and 3 Group 3 two-dimensional fax;
  // any other value stores the rows uncoded.
  switch (params.PDFCompression) {
    case 1:
      image = std::make_unique<TLXPDFStreamObject>(RunLengthBilevel(b, progress));
      image->Dictionary().AddEntry("Filter", NameArray({"RunLengthDecode"}));
      break;
    case 2:
    case 3: {
      const TFaxScheme scheme = params.PDFCompression == 2 ? fxG4 : fxG3_2D;
      image = std::make_unique<TLXPDFStreamObject>(FaxBilevel(b, scheme, progress));
      image->Dictionary().AddEntry("Filter", PDFName("CCITTFaxDecode"));
      image->Dictionary().AddEntry("DecodeParms", FaxParms(FaxK(scheme, b->Height()), b->Width(), b->Height()));
      break;
    }
    default:  // 0, and JPEG, which does not code bilevel images
      image = std::make_unique<TLXPDFStreamObject>(BilevelRows(b, progress));
  }
  // In DeviceGray at 1 bit, a 1 bit is white, which matches the stored lx1g rows, so no Decode
  // array is needed.
  image->Dictionary().AddEntry("ColorSpace", PDFName("DeviceGray"));
  image->Dictionary().AddEntry("BitsPerComponent", PDFNumber(1));
  return image;
}

std::unique_ptr<TLXPDFStreamObject> ColourImage(TLXBitmap* b, TIOParamsVals& params, TIOProgress& progress) {
  std::unique_ptr<TLXPDFStreamObject> image;
  // Only PDFCompression 4 uses JPEG; every other value writes the RGB bytes uncoded, at 8 bits per
  // component.
  if (params.PDFCompression == 4) {
    image = std::make_unique<TLXPDFStreamObject>(JPEGData(b, params, progress));
    image->Dictionary().AddEntry("Filter", PDFName("DCTDecode"));
  } else {
    image = std::make_unique<TLXPDFStreamObject>(RGBRows(b, progress));
  }
  image->Dictionary().AddEntry("ColorSpace", PDFName("DeviceRGB"));
  image->Dictionary().AddEntry("BitsPerComponent", PDFNumber(8));
  return image;
}

// "yyyymmddhhmmss" in local time.
std::string DateStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // localtime_r fills the caller's tm rather than a shared static one.
  localtime_r(&now, &t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace

std::unique_ptr<TPDFDocument> PDFBeginDocument() {
  auto doc = std::make_unique<TPDFDocument>();
  AddCatalog(doc->Objects);
  auto resources = std::make_unique<TLXPDFDictionaryObject>();
  resources->Shared = true;
  resources->AddEntry("ProcSet", NameArray({"PDF", "ImageB"}));
  resources->AddEntry("XObject", std::make_unique<TLXPDFDictionaryObject>());
  // Resources is object 2; every page refers to this one dictionary rather than having its own.
  doc->Resources = AddObject(doc->Objects, std::move(resources));
  return doc;
}

void PDFAddPage(TPDFDocument& document, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress) {
  const int32_t PW = params.PDFPaperWidth, PH = params.PDFPaperHeight;
  if (!bitmap || bitmap->IsEmpty() || PW <= 0 || PH <= 0) {
    progress.Abort();
    return;
  }
  // The data follows the bitmap: an lx1g bitmap is bilevel whatever the record says.
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* b = WritableBitmap(bitmap, copy);
  const int32_t W = b->Width(), H = b->Height();
  auto image = b->PixelFormat() == lx1g ? BilevelImage(b, params, progress) : ColourImage(b, params, progress);
  // An aborted coding leaves the document without this page, and the image that was never added is
  // freed on return.
  if (progress.Aborted()) return;
  TLXPDFDictionaryObject& d = image->Dictionary();
  // Type and Subtype go before the Length entry that the stream constructor placed first, so the
  // dictionary opens with them.
  d.InsertEntry(0, "Type", PDFName("XObject"));
  d.InsertEntry(1, "Subtype", PDFName("Image"));
  d.AddEntry("Width", PDFNumber(W));
  d.AddEntry("Height", PDFNumber(H));
  TLXPDFStreamObject* img = AddObject(document.Objects, std::move(image));
  document.Images.push_back(img);
  // k is the 1-based image count, which gives the names lm1, lm2 and so on, each unique within the
  // shared resources.
  const std::string k = std::to_string(document.Images.size());

  const TPageFit fit = FitToPage(W, H, PW, PH);
  // The PDF origin is the bottom-left corner, so the image is lifted by PH - h to touch the top
  // edge; a 612 x 306 fit on 792-point paper gives "612 0 0 306 0 486 cm". q and Q save and
  // restore the graphics state around the drawing.
  const std::string text = "q\n" + std::to_string(fit.w) + " 0 0 " + std::to_string(fit.h) + " 0 " +
                           std::to_string(PH - fit.h) + " cm\n/lm" + k + " Do\nQ";
  TLXPDFStreamObject* content =
      AddObject(document.Objects, std::make_unique<TLXPDFStreamObject>(text.data(), text.size()));
  document.Contents.push_back(content);

  if (auto* xobjects = dynamic_cast<TLXPDFDictionaryObject*>(document.Resources->Find("XObject")))
    xobjects->AddEntry("lm" + k, PDFRef(img->ObjectNumber));
  AddPage(document.Objects, document.Pages, document.Resources, content->ObjectNumber,
          NumberArray({0, 0, double(PW), double(PH)}));
}

void PDFEndDocument(std::unique_ptr<TPDFDocument> document, TStream& stream, TIOParamsVals& params,
                    TIOProgress& progress) {
  if (!document) return;
  // The tree is added after all pages, so it can list them and give each one its Parent.
  AddPageTree(document->Objects, document->Pages);
  auto info = std::make_unique<TLXPDFDictionaryObject>();
  const std::pair<const char*, const std::string*> fields[] = {
      {"Title", &params.PDFTitle},       {"Author", &params.PDFAuthor},   {"Subject", &params.PDFSubject},
      {"Keywords", &params.PDFKeywords}, {"Creator", &params.PDFCreator}, {"Producer", &params.PDFProducer}};
  for (const auto& [key, value] : fields)
    if (!value->empty()) info->AddEntry(key, PDFString(*value));
  // CreationDate is always written, in the D: date form with the local time.
  info->AddEntry("CreationDate", PDFString("D:" + DateStamp()));
  TLXPDFDictionaryObject* infoObject = AddObject(document->Objects, std::move(info));

  TByteWriter w(stream, progress);
  WriteHeader(w);
  WriteObjects(w, document->Objects);
  // A trailer refused for large offsets aborts the progress, though the header and the objects are
  // already written.
  if (!WriteTrailer(w, document->Objects, *infoObject)) progress.Abort();
  w.Flush();
}

void PDFWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress) {
  auto doc = PDFBeginDocument();
  PDFAddPage(*doc, bitmap, params, progress);
  // When the page is aborted, nothing at all is written to the stream.
  if (!progress.Aborted()) PDFEndDocument(std::move(doc), stream, params, progress);
}
