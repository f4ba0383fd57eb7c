#pragma once
// The EXIF part of a TIFF IFD the writer builds: the EXIF fields of IFD 0 and
// the EXIF IFD with its pointer tag.
#include <cstdint>

class TStream;
class TIOParamsVals;
class TTiffIFDWriter;
struct TIOProgress;

// Adds the record's EXIF fields to ifd and writes the EXIF IFD at once (offsets
// counted from base), with tag 34665 pointing at it. Fields that are empty or
// 0 are left out.
void AddTiffEXIF(TTiffIFDWriter& ifd, const TIOParamsVals& params, TStream& stream, TIOProgress& progress,
                 int64_t base);

// A real as a rational: denominator 1,000,000 divided by 10 until the
// numerator's magnitude stays within 2,147,483,640; beyond that at
// denominator 1 the numerator is clamped. Values that are not finite become
// 0/1, and so do negative ones unless signedValue. The pair is stored as
// uint32 (two's complement for a signed numerator).
void TiffRational(double value, uint32_t& numerator, uint32_t& denominator, bool signedValue = false);
