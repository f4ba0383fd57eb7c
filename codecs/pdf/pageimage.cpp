/*
 * Builds in memory, as byte vectors, the image data that the PostScript and PDF writers embed.
 * WritableBitmap picks the bitmap to code, converting any format other than lx1g or lx24RGB into a
 * private lx24RGB copy. The row builders walk that bitmap through ForEachRow, which reports
 * progress and stops once the progress is aborted. Bilevel data comes out raw, run-length coded or
 * fax coded; colour data comes out as RGB rows or as a JPEG stream.
 */
#include "codecs/pdf/pageimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/common/runlength_encode.h"
#include "codecs/fax/faxencode.h"
#include "codecs/jpeg.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

size_t BilevelRowBytes(TLXBitmap* bitmap) { return (size_t(bitmap->Width()) + 7) / 8; }

// Calls row(y, scanline) for each row with progress; false when aborted.
template <class Row>
bool ForEachRow(TLXBitmap* bitmap, TIOProgress& progress, Row&& row) {
  const int h = bitmap->Height();
  progress.step = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    if (progress.Aborted()) return false;
    row(y, bitmap->Scanline(y));
    progress.Report(y);
  }
  return !progress.Aborted();
}

}  // namespace

TPageFit FitToPage(int32_t width, int32_t height, int32_t paperWidth, int32_t paperHeight) {
  TPageFit f;
  if (width <= 0 || height <= 0) return f;
  // Example: a 200 x 100 image on 612 x 792 paper gives e = min(7.92, 3.06) = 3.06, so the fit is
  // 612 x 306. Taking the smaller ratio keeps both sides on the paper and the aspect ratio
  // unchanged.
  const double e = std::min(double(paperHeight) / height, double(paperWidth) / width);
  f.w = std::max<int32_t>(1, int32_t(std::trunc(width * e)));
  f.h = std::max<int32_t>(1, int32_t(std::trunc(height * e)));
  return f;
}

TLXBitmap* WritableBitmap(TLXBitmap* bitmap, std::unique_ptr<TLXBitmap>& copy) {
  const TLXPixelFormat f = bitmap->PixelFormat();
  // These two formats are coded as they stand, so the caller's bitmap is never modified and copy
  // stays empty.
  if (f == lx1g || f == lx24RGB) return bitmap;
  copy = std::make_unique<TLXBitmap>();
  copy->Assign(bitmap);
  copy->RemoveAlphaChannel();
  copy->SetPixelFormat(lx24RGB);
  return copy.get();
}

std::vector<uint8_t> BilevelRows(TLXBitmap* bitmap, TIOProgress& progress) {
  const size_t n = BilevelRowBytes(bitmap);
  // The vector is sized for every row up front, so rows not reached after an abort stay zero.
  std::vector<uint8_t> out(n * size_t(bitmap->Height()));
  uint8_t* o = out.data();
  ForEachRow(bitmap, progress, [&](int, const uint8_t* s) {
    std::memcpy(o, s, n);
    o += n;
  });
  return out;
}

std::vector<uint8_t> RunLengthBilevel(TLXBitmap* bitmap, TIOProgress& progress) {
  std::vector<uint8_t> rows = BilevelRows(bitmap, progress);
  std::vector<uint8_t> out;
  RunLengthEncode(rows.data(), rows.size(), out);
  out.push_back(kRunLengthEnd);
  return out;
}

std::vector<uint8_t> FaxBilevel(TLXBitmap* bitmap, TFaxScheme scheme, TIOProgress& progress) {
  const int32_t w = bitmap->Width();
  const size_t n = BilevelRowBytes(bitmap);
  std::vector<uint8_t> row(n);
  TMemoryStream coded;
  TFaxEncoder coder(w, scheme);
  ForEachRow(bitmap, progress, [&](int, const uint8_t* s) {
    // Stored bits are 1 for white; inverting them makes black 1, as the coder expects.
    for (size_t i = 0; i < n; ++i) row[i] = uint8_t(~s[i]);
    coder.EncodeRow(row.data(), coded, progress);
  });
  coder.Finish(coded, progress);
  return std::move(coded.Data());
}

int32_t FaxK(TFaxScheme scheme, int32_t height) { return scheme == fxG4 ? -1 : std::max(1, height); }

std::vector<uint8_t> RGBRows(TLXBitmap* bitmap, TIOProgress& progress) {
  const size_t w = size_t(bitmap->Width());
  std::vector<uint8_t> out(w * 3 * size_t(bitmap->Height()));
  uint8_t* o = out.data();
  ForEachRow(bitmap, progress, [&](int, const uint8_t* s) {
    for (size_t x = 0; x < w; ++x, s += 3, o += 3) {
      // Stored pixels hold the three bytes in the reverse of the red, green, blue order the output
      // needs.
      o[0] = s[2];
      o[1] = s[1];
      o[2] = s[0];
    }
  });
  return out;
}

std::vector<uint8_t> JPEGData(TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress) {
  TMemoryStream data;
  // Room for a generous JPEG at once: the growth of the buffer would otherwise
  // copy the data several times. Pages that stay unused cost nothing.
  data.Data().reserve(size_t(bitmap->Width()) * size_t(bitmap->Height()) * 3 / 2 + 4096);
  JPEGWriteStream(data, bitmap, params, progress);
  return std::move(data.Data());
}
