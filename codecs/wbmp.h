#pragma once
// Wireless bitmap files (WBMP type 0): one bit a pixel, 1 white.
#include <cstdint>

class TStream;
class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// Reads the file at the stream's position into an lx1g bitmap. Width and height
// are the format's multi-byte integers (7 bits a byte, the high bit marking a
// byte that more follow), so one byte holds sizes below 128. With paramsOnly the
// record is filled and the bitmap left alone. Another type or fixed-header byte,
// a size of 0, a picture too big for the data or truncated data sets AbortFlag.
void WBMPReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                    bool paramsOnly);

// Writes bitmap (other formats through an lx1g copy) at its full size. An empty
// bitmap or a short write sets AbortFlag.
void WBMPWriteStream(TStream& stream, TLXBitmap* bitmap, TIOProgress& progress);
