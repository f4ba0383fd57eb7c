#pragma once
// What the PostScript and PDF writers share: fitting the image to the paper and
// the image data in each coding, built in memory before the document refers to
// its size.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/fax/faxcodes.h"

class TLXBitmap;
class TIOParamsVals;
struct TIOProgress;

// The image drawn at the top-left corner of the page, w x h points.
struct TPageFit {
  int32_t w = 1, h = 1;
};
// e = min(PH / H, PW / W); w = Trunc(W e), h = Trunc(H e), each at least 1.
TPageFit FitToPage(int32_t width, int32_t height, int32_t paperWidth, int32_t paperHeight);

// The bitmap the writers code: the source itself when it is lx1g or lx24RGB,
// otherwise a private lx24RGB copy (held in `copy`).
TLXBitmap* WritableBitmap(TLXBitmap* bitmap, std::unique_ptr<TLXBitmap>& copy);

// Rows are reported with progress.step = 100 / height and stop once AbortFlag is set.

// lx1g rows of ceil(W / 8) bytes as stored (1 = white), one after another.
std::vector<uint8_t> BilevelRows(TLXBitmap* bitmap, TIOProgress& progress);
// The same rows run-length coded as one block, with the end marker.
std::vector<uint8_t> RunLengthBilevel(TLXBitmap* bitmap, TIOProgress& progress);
// The rows coded by the fax coder (fxG4 or fxG3_2D) as one strip. The coder
// sees black as 1, so the runs are coded with the tables of their own colour;
// the decoders are told so by BlackIs1 false (the default).
std::vector<uint8_t> FaxBilevel(TLXBitmap* bitmap, TFaxScheme scheme, TIOProgress& progress);
// The K a CCITTFaxDecode filter needs for data of the scheme: -1 for Group 4;
// for Group 3 two-dimensional at least the row count, since every row after
// the first is coded two-dimensionally.
int32_t FaxK(TFaxScheme scheme, int32_t height);
// lx24RGB pixels as red, green, blue bytes, rows top to bottom.
std::vector<uint8_t> RGBRows(TLXBitmap* bitmap, TIOProgress& progress);
// The whole bitmap through the JPEG writer with the record's settings. The JPEG
// writer's errors reach the caller.
std::vector<uint8_t> JPEGData(TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress);
