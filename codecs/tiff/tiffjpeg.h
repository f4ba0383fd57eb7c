#pragma once
// JPEG inside TIFF: new-style strips and tiles (Compression 7, with the IFD's
// JPEGTables) and old-style interchange-format streams (Compression 6).
#include <cstdint>

#include "codecs/tiff/tifftags.h"

class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;
class TTiffFile;

// Decodes one strip or tile into an lx24RGB work bitmap. The record's size,
// depth and resolution are those of the TIFF again afterwards. False when the
// JPEG data cannot be decoded.
bool TiffDecodeJPEGPiece(const uint8_t* data, int64_t size, const TTiffLayout& layout,
                         TIOParamsVals& params, TLXBitmap& piece);

// Old-style JPEG with an interchange-format stream: decoded straight into the
// bitmap. False (nothing decoded) when the layout has no such stream.
bool TiffReadOldJPEG(TTiffFile& file, const TTiffLayout& layout, TLXBitmap* bitmap,
                     TIOParamsVals& params, TIOProgress& progress);
