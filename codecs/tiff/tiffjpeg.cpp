/*
 * Decodes JPEG-compressed TIFF data with the general JPEG reader, which writes size, depth,
 * resolution, scale and palette into the parameter record it is given. TSavedFields snapshots
 * those fields when created and restores them when it goes out of scope, so the record describes
 * the TIFF again after every decode, on every return path. TiffDecodeJPEGPiece decodes one strip
 * or tile from memory through DecodeOnce and hands CMYK to its own decoder. TiffReadOldJPEG copies
 * the interchange stream into memory and decodes it straight into the target bitmap.
 */
#include "codecs/tiff/tiffjpeg.h"

#include <atomic>
#include <utility>
#include <vector>

#include "codecs/jpeg.h"
#include "codecs/tiff/tiffcmykjpeg.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// What JPEGReadStream writes into the record that describes the TIFF instead.
struct TSavedFields {
  explicit TSavedFields(TIOParamsVals& p)
      : p_(p), dpiX_(p.DpiX()), dpiY_(p.DpiY()), bits_(p.BitsPerSample), samples_(p.SamplesPerPixel),
        width_(p.Width), height_(p.Height), scale_(p.JPEGScale), map_(p.ColorMap) {}
  ~TSavedFields() {
    p_.SetDpiX(dpiX_);
    p_.SetDpiY(dpiY_);
    p_.BitsPerSample = bits_;
    p_.SamplesPerPixel = samples_;
    p_.Width = width_;
    p_.Height = height_;
    p_.JPEGScale = scale_;
    p_.SetColorMapCount(int32_t(map_.size()));
    for (size_t i = 0; i < map_.size(); ++i) p_.ColorMap[i] = map_[i];
  }
  // Copying is deleted so that only one object restores the snapshot.
  TSavedFields(const TSavedFields&) = delete;
  TSavedFields& operator=(const TSavedFields&) = delete;

private:
  TIOParamsVals& p_;
  int32_t dpiX_, dpiY_, bits_, samples_, width_, height_;
  decltype(TIOParamsVals::JPEGScale) scale_;
  std::vector<TRGB> map_;
};

}  // namespace

namespace {

bool DecodeOnce(const uint8_t* data, int64_t size, const TTiffLayout& l, TIOParamsVals& p, TLXBitmap& piece,
                bool noConversion) {
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  // A local abort flag, so a piece that fails to decode does not stop the caller's progress.
  std::atomic<bool> abort{false};
  TIOProgress progress;
  progress.abort = &abort;
  // The piece at its own size, whatever the record asks of JPEG files.
  p.Width = p.Height = 0;
  p.JPEGScale = 1;
  if (!l.JPEGTables.empty()) {
    TMemoryStream tablesStream(l.JPEGTables);
    JPEGReadStream(stream, &piece, p, progress, false, &tablesStream, noConversion);
  } else {
    JPEGReadStream(stream, &piece, p, progress, false);
  }
  // Success needs no abort, an lx24RGB result and a non-empty bitmap; any other pixel format
  // counts as failure.
  return !abort && piece.PixelFormat() == lx24RGB && !piece.IsEmpty();
}

}  // namespace

bool TiffDecodeJPEGPiece(const uint8_t* data, int64_t size, const TTiffLayout& l, TIOParamsVals& p,
                         TLXBitmap& piece) {
  if (l.Photometric == tpCMYK) {
    // The piece size is the tile size for tiles, or the image width by RowsPerStrip for strips.
    const int64_t w = l.Tiled ? l.TileWidth : l.Width, h = l.Tiled ? l.TileLength : l.RowsPerStrip;
    return TiffDecodeCMYKJPEG(data, size, l.JPEGTables, w, h, piece);
  }
  // Taken before either decode attempt, so both the early return and the fallback leave the record
  // restored.
  TSavedFields saved(p);
  // RGB data with tables is coded without colour transform: the components are
  // taken as they are and turned into blue, green, red. A stream whose
  // components say RGB themselves decodes with the library's own conversion.
  if (!l.JPEGTables.empty() && l.Photometric == tpRGB && DecodeOnce(data, size, l, p, piece, true)) {
    const int w = piece.Width(), h = piece.Height();
    for (int y = 0; y < h; ++y) {
      uint8_t* r = piece.Scanline(y);
      for (int x = 0; x < w; ++x, r += 3) std::swap(r[0], r[2]);
    }
    return true;
  }
  // Reached when there are no tables, the photometric is not RGB, or the first attempt failed.
  return DecodeOnce(data, size, l, p, piece, false);
}

bool TiffReadOldJPEG(TTiffFile& file, const TTiffLayout& l, TLXBitmap* bitmap, TIOParamsVals& p,
                     TIOProgress& progress) {
  const int64_t at = l.JPEGInterchangeFormat;
  if (at <= 0 || at >= file.Size()) return false;
  int64_t length = l.JPEGInterchangeFormatLength;
  // A zero or overrunning length means the rest of the file. Example: offset 2000 in a 10000-byte
  // file gives 8000 bytes.
  if (length == 0 || length > file.Size() - at) length = file.Size() - at;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  TByteReader& r = file.Reader();
  r.Seek(file.Base() + at);
  r.Read(bytes.data(), length);
  TSavedFields saved(p);
  TMemoryStream stream(std::move(bytes));
  JPEGReadStream(stream, bitmap, p, progress, false);
  // Returns true whether or not the JPEG reader decoded anything.
  return true;
}
