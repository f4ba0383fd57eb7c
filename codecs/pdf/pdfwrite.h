#pragma once
// The PDF writer: a bitmap as a one-page PDF document built from the object
// model of codecs/pdf/pdfobjects.h (an image XObject with no filter,
// run-length, CCITT fax or JPEG data, drawn fitted to the paper at its top-left
// corner). The document is written whole by PDFEndDocument through the checked
// write; a short write, or a document past the cross-reference table's 4 GiB,
// sets AbortFlag.
#include <memory>
#include <vector>

#include "codecs/pdf/pdfobjects.h"

class TStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// A document in progress.
struct TPDFDocument {
  TLXPDFObjectList Objects;
  std::vector<TLXPDFDictionaryObject*> Pages;
  std::vector<TLXPDFStreamObject*> Images;
  std::vector<TLXPDFStreamObject*> Contents;
  TLXPDFDictionaryObject* Resources = nullptr;
};

// The catalog (object 1) and the resources dictionary (object 2).
std::unique_ptr<TPDFDocument> PDFBeginDocument();
// The image, its content stream and its page. An empty bitmap or a paper
// without area sets AbortFlag and adds nothing. The JPEG writer's errors
// (PDFCompression 4) reach the caller.
void PDFAddPage(TPDFDocument& document, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress);
// The page tree and the information dictionary, then the whole document.
void PDFEndDocument(std::unique_ptr<TPDFDocument> document, TStream& stream, TIOParamsVals& params,
                    TIOProgress& progress);

void PDFWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress);
