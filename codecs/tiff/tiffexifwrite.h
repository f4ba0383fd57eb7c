#pragma once
// The EXIF part of a TIFF IFD the writer builds: the EXIF fields of IFD 0 and
// the EXIF IFD with its pointer tag.
#include <cstdint>

class TStream;
class TIOParamsVals;
class TTiffIFDWriter;
struct TIOProgress;

// Adds the record's EXIF fields to ifd and writes the EXIF IFD at once (offsets
// counted from base), with tag 34665 pointing at it.
void AddTiffEXIF(TTiffIFDWriter& ifd, const TIOParamsVals& params, TStream& stream, TIOProgress& progress,
                 int64_t base);

// An EXIF real as a rational: denominator 1,000,000 divided by 10 until the
// numerator fits; values that cannot be written (negative for unsigned,
// not finite) become 0/1.
void TiffRational(double value, uint32_t& numerator, uint32_t& denominator);
