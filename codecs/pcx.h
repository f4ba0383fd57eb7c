#pragma once
// ZSoft PC Paintbrush files (.pcx): a 128-byte header, run-length coded plane
// lines, and for 256 colours a palette at the end.
#include <cstdint>

class TStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// Reads the PCX image at the stream's position. dataSize is the number of bytes
// of PCX data from there (the stream's size for a file, a "PCX2" header's
// length otherwise); it is never taken beyond the stream's end. 1-bit
// single-plane files give lx1g, everything else lx24RGB. With paramsOnly the
// record is filled and the bitmap left alone. Bad or truncated data sets AbortFlag.
void PCXReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly, int64_t dataSize);

// Writes bitmap at 1, 4, 8 or 24 bits (BitsPerSample 1, else BitsPerSample x
// SamplesPerPixel), run-length coded unless PCXCompression is 0. Any other
// depth sets AbortFlag and writes nothing. The caller's bitmap is never changed.
void PCXWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress);

// Run-length codes of one line of n bytes taken every stride bytes from line,
// with one 0 byte more when n is odd (lines hold an even number of bytes).
// out must hold PCXEncodeBound(n) bytes; returns the bytes written.
int PCXEncodeLine(const uint8_t* line, int n, int stride, uint8_t* out);
inline int PCXEncodeBound(int n) { return 2 * n + 1; }
