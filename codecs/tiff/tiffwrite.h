#pragma once
// The TIFF writer: one bitmap as a little-endian TIFF image, a new file or an
// image inserted into an existing little-endian TIFF.
#include <cstdint>

class TStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// Writes bitmap at the stream's position (offsets count from there) with the
// layout and compression the record asks for, adjusted to what can be written;
// the adjusted BitsPerSample, SamplesPerPixel, TIFFPhotometric and
// TIFFCompression are written back. With insert the stream holds a TIFF whose
// IFD chain gets the new image at TIFFImageIndex (or at its end). Returns the
// number of images the file holds afterwards, 0 with AbortFlag set on failure.
// Without a bitmap (a new file only) just the header and an IFD of the
// descriptive and EXIF tags are written: the EXIF block of JPEG files.
int32_t TIFFWriteStream(TStream& stream, bool insert, TLXBitmap* bitmap, TIOParamsVals& params,
                        TIOProgress& progress);
