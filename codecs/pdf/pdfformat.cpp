// The rows of the PostScript and PDF writers (neither format is read).
#include <string>

#include "codecs/pdf/pdfwrite.h"
#include "codecs/pdf/pswrite.h"
#include "io/format.h"

namespace {

// A file saved by the ".eps" extension gets the encapsulated form.
bool IsEPSName(const std::string* name) {
  // A missing name, or one shorter than the four-character extension, selects plain PostScript.
  if (!name || name->size() < 4) return false;
  std::string ext = name->substr(name->size() - 4);
  // Only ASCII letters are lowercased, so ".EPS" and ".Eps" match as well.
  for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".eps";
}

}  // namespace

const TIOFormat& PSFormat() {
  // The function-local static is built once, on the first call, and every caller gets the same
  // row.
  static const TIOFormat row{
      .FileType = ioPS,
      .DisplayName = "PostScript Level 2",
      .RegistryExtensions = "PS;EPS",
      .Writable = true,
      .Extensions = "ps;eps",
      .Routes = iorSave,
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall& c) {
        // The write call's file name chooses between PostScript and encapsulated PostScript; a
        // write with no file name gets plain PostScript.
        PSWriteStream(s, b, p, pr, IsEPSName(c.FileName));
      },
      .RGBOrMono = true,
  };
  return row;
}

const TIOFormat& PDFFormat() {
  static const TIOFormat row{
      .FileType = ioPDF,
      .DisplayName = "Adobe PDF",
      .RegistryExtensions = "PDF",
      .Writable = true,
      .Extensions = "pdf",
      .Routes = iorSave,
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall&) {
        PDFWriteStream(s, b, p, pr);
      },
      .RGBOrMono = true,
  };
  return row;
}
