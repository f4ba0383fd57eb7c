#pragma once
// Portable bitmap, grey map and pixmap files (PBM, PGM, PPM: "P1" to "P6").
#include <cstdint>

class TStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// Reads the file at the stream's position: "P1" and "P4" as lx1g, the others as
// lx24RGB. Samples are scaled from the file's maximum (1 to 65535; above 255
// the binary kinds hold two big-endian bytes per sample) to 0..255, and values
// above the maximum count as the maximum. Header comments go to PXMComments.
// With paramsOnly the record is filled and the bitmap left alone. A bad header,
// a picture too big for the data or truncated data sets AbortFlag.
void PXMReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly);

// Writes "P4" (lx1g, or BitsPerSample and SamplesPerPixel both 1), "P5"
// (BitsPerSample 8, SamplesPerPixel 1: the luminance) or "P6", with PXMComments
// in the header. The caller's bitmap is never changed: conversions use a copy.
// An empty bitmap or a short write sets AbortFlag.
void PXMWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params,
                    TIOProgress& progress);

// Reads header tokens from the stream's position (the caller restores it):
// true when the first is "P1" to "P6" and the next two are positive integers.
bool IsPXMStream(TStream& stream);
