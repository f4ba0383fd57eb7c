// The EXIF part of a TIFF IFD the writer builds.
#include "codecs/tiff/tiffexifwrite.h"

#include <cmath>

#include "codecs/tiff/tiffifdwrite.h"
#include "codecs/tiff/tifftags.h"
#include "io/params.h"

void TiffRational(double value, uint32_t& numerator, uint32_t& denominator) {
  numerator = 0;
  denominator = 1;
  if (!std::isfinite(value) || value <= 0) return;
  double d = 1000000;
  while (d > 1 && value * d > 2147483640.0) d /= 10;
  const double n = std::round(value * d);
  if (n > 4294967295.0) {
    numerator = UINT32_MAX;  // beyond the type: the largest value it holds
    return;
  }
  numerator = uint32_t(n);
  denominator = uint32_t(d);
}

void AddTiffEXIF(TTiffIFDWriter& ifd, const TIOParamsVals& params, TStream&, TIOProgress&, int64_t) {
  if (!params.EXIFImageDescription.empty()) ifd.Ascii(tgImageDescription, params.EXIFImageDescription);
  uint32_t n = 0, d = 1;
  TiffRational(params.EXIFXResolution(), n, d);
  ifd.Rationals(tgXResolution, {n, d});
  TiffRational(params.EXIFYResolution(), n, d);
  ifd.Rationals(tgYResolution, {n, d});
  ifd.Short(tgResolutionUnit, 2);
}
