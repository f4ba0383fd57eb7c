#include "io/formattable.h"

#include <algorithm>
#include <cctype>

// ---- the rows, one line each, defined beside their codecs ----
const TIOFormat& TIFFFormat();     // codecs/tiff/tiffformat.cpp
const TIOFormat& GIFFormat();      // codecs/gif/gifformat.cpp
const TIOFormat& JPEGFormat();     // codecs/jpeg.cpp
const TIOFormat& PCXFormat();      // codecs/pcx.cpp
const TIOFormat& BMPFormat();      // codecs/bmp/bmpformat.cpp
const TIOFormat& ICOFormat();      // codecs/ico/icoformat.cpp
const TIOFormat& CURFormat();      // codecs/ico/icoformat.cpp
const TIOFormat& PNGFormat();      // codecs/png.cpp
const TIOFormat& WMFFormat();      // io/metafile.cpp
const TIOFormat& EMFFormat();      // io/metafile.cpp
const TIOFormat& TGAFormat();      // codecs/tga/tgaformat.cpp
const TIOFormat& PXMFormat();      // codecs/pxm.cpp
const TIOFormat& WBMPFormat();     // codecs/wbmp.cpp
const TIOFormat& JP2Format();      // codecs/jpeg2000/j2kformat.cpp
const TIOFormat& J2KFormat();      // codecs/jpeg2000/j2kformat.cpp
const TIOFormat& PSFormat();       // codecs/pdf/pdfformat.cpp
const TIOFormat& PDFFormat();      // codecs/pdf/pdfformat.cpp
const TIOFormat& AVIFormat();      // io/video.cpp
const TIOFormat& AddressFormat();  // io/address.cpp

namespace {

std::vector<TIOFormat> BuiltinRows() {
  return {TIFFFormat(), GIFFormat(), JPEGFormat(), PCXFormat(),  BMPFormat(),  ICOFormat(),
          CURFormat(),  PNGFormat(), WMFFormat(),  EMFFormat(),  TGAFormat(),  PXMFormat(),
          WBMPFormat(), JP2Format(), J2KFormat(),  PSFormat(),   PDFFormat(),  AVIFormat(),
          AddressFormat()};
}

std::vector<TIOFormat>& Rows() {
  static std::vector<TIOFormat> rows = BuiltinRows();
  return rows;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Calls fn(extension) for each item of a ";"-separated list.
template <class Fn>
void ForEachExtension(const char* list, Fn fn) {
  if (!list) return;
  const std::string s = list;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) fn(s.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

const std::vector<TIOFormat>& IOFormatRows() { return Rows(); }

const TIOFormat* IOFormatRow(int32_t fileType) {
  if (fileType == ioUnknown) return nullptr;
  for (const auto& r : Rows())
    if (r.FileType == fileType) return &r;
  return nullptr;
}

const TIOFormat* IOFormatRowForExtension(const std::string& extension, TIORoute route) {
  std::string want = Lower(extension);
  if (!want.empty() && want[0] == '.') want.erase(0, 1);
  if (want.empty()) return nullptr;
  for (const auto& r : Rows()) {
    if (!r.Has(route)) continue;
    bool found = false;
    ForEachExtension(r.Extensions, [&](const std::string& e) { found = found || e == want; });
    if (found) return &r;
  }
  return nullptr;
}

const TIOFormat* IOFormatRowForName(const std::string& fileName) {
  const std::string name = Lower(fileName);
  for (const auto& r : Rows()) {
    bool found = false;
    ForEachExtension(r.NamePrefix, [&](const std::string& p) { found = found || name.rfind(Lower(p), 0) == 0; });
    if (found) return &r;
  }
  return nullptr;
}

std::vector<std::string> IOWritableExtensions() {
  std::vector<std::string> v;
  for (const auto& r : Rows())
    if (r.Write && r.Has(iorSave)) ForEachExtension(r.Extensions, [&](const std::string& e) { v.push_back(e); });
  return v;
}

std::vector<int32_t> IOReadableCodes() {
  std::vector<int32_t> v;
  for (const auto& r : Rows())
    if (r.Read && r.Has(iorLoadStream)) v.push_back(r.FileType);
  return v;
}

void IOSetFormatRow(const TIOFormat& row) {
  auto& rows = Rows();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.FileType == row.FileType; });
  if (it != rows.end())
    *it = row;
  else
    rows.push_back(row);
}

void IOResetFormatRows() { Rows() = BuiltinRows(); }
