#pragma once
// The TIFF reader: one image (IFD) of a TIFF file, chosen by TIFFImageIndex.
#include <cstdint>
#include <memory>

class TStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;
struct TIOProgress;

// Reads image params.TIFFImageIndex of the TIFF at the stream's position (its
// offsets count from there) into bitmap, fills the record from its tags and its
// EXIF IFD, and returns the number of images in imageCount (and
// TIFFImageCount). An RGBA, grey or palette image with an alpha sample gives
// an 8-bit mask unless noMask. With paramsOnly only the record is filled.
// Bad or unsupported data sets AbortFlag.
void TIFFReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                    bool paramsOnly, std::unique_ptr<TLXMask>& mask, int32_t& imageCount,
                    bool readZeroSize = false, bool noMask = false);

// The number of IFDs in the chain of the TIFF at the stream's position (0 for
// no TIFF); the position is restored.
int32_t TIFFCountImages(TStream& stream);
