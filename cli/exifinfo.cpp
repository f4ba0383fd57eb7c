/*
 * Prints the EXIF part of the info command: a fixed list of text and numeric fields from the
 * parameter record, one "exif <name>: <value>" line each, with empty strings and zero numbers left
 * out, and nothing at all when the record says no EXIF is present.
 */
#include "cli/exifinfo.h"

#include <cstdio>
#include <string>

#include "io/params.h"

namespace {

// Text skips empty strings; Number skips zero, so an unset numeric field and a real zero (an
// exposure bias of 0) both print nothing.
void Text(const char* name, const std::string& v) {
  if (!v.empty()) std::printf("exif %s: %s\n", name, v.c_str());
}
void Number(const char* name, double v) {
  // %g prints numbers compactly: an exposure time of 0.004 prints as "0.004", an orientation of 6
  // as "6".
  if (v != 0) std::printf("exif %s: %g\n", name, v);
}

}  // namespace

void PrintEXIFFields(const TIOParamsVals& p) {
  if (!p.EXIFPresent) return;
  Text("make", p.EXIFMake);
  Text("model", p.EXIFModel);
  Text("software", p.EXIFSoftware);
  Text("date time", p.EXIFDateTime);
  Text("date time original", p.EXIFDateTimeOriginal);
  Text("image description", p.EXIFImageDescription);
  Text("copyright", p.EXIFCopyright);
  Number("orientation", p.EXIFOrientation());
  Number("exposure time", p.EXIFExposureTime);
  Number("f number", p.EXIFFNumber);
  // Only the first ISO speed entry is printed.
  Number("iso", p.EXIFISOSpeedRatings[0]);
  Number("focal length", p.EXIFFocalLength);
  Number("exposure bias", p.EXIFExposureBiasValue);
  Number("flash", p.EXIFFlash);
  Number("pixel x dimension", p.EXIFPixelXDimension);
  Number("pixel y dimension", p.EXIFPixelYDimension);
  Text("exif version", p.EXIFExifVersion);
  Text("user comment", p.EXIFUserComment);
}
