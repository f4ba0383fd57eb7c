#pragma once
// The PostScript writer: a bitmap as a one-page PostScript Level 2 document
// (document structuring comments, the image fitted to the paper at its top-left
// corner, image data in ASCII85 over run-length, CCITT fax or JPEG coding), or
// as an Encapsulated PostScript file whose bounding box is the drawn image.
// Every line ends with CR LF; everything goes through the checked write, so a
// short write sets AbortFlag.
#include <cstdint>
#include <memory>

class TStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// A document in progress: where its "%%Pages: " line and its end are.
struct TPSDocument {
  int64_t PagesLine = 0;
  int64_t End = 0;
  int32_t Pages = 0;
};

// The box of "%%BoundingBox: ".
struct TPSBox {
  int32_t llx = 0, lly = 0, urx = 0, ury = 0;
};

// Writes the header comments and the prolog. encapsulated gives the EPSF
// first line; box is the bounding box.
std::unique_ptr<TPSDocument> PSBeginDocument(TStream& stream, TIOParamsVals& params, TIOProgress& progress,
                                             bool encapsulated, const TPSBox& box);
// Counts the page in the header and writes it at the document's end. An empty
// bitmap or a paper without area sets AbortFlag and writes nothing.
void PSAddPage(TPSDocument& document, TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params,
               TIOProgress& progress);
// "%%Trailer", "end", "%%EOF" at the document's end; releases the document.
void PSEndDocument(std::unique_ptr<TPSDocument> document, TStream& stream, TIOProgress& progress);

// The one-page document (encapsulated: the EPS form). The JPEG writer's errors
// (PSCompression 3) reach the caller.
void PSWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool encapsulated = false);
