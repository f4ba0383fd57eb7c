/*
 * Converts between a record's EXIF fields and the JPEG EXIF payload by running the TIFF reader and
 * writer over an in-memory stream. Loading reads the TIFF twice. The first pass fills a scratch
 * record from IFD 0, and its EXIF fields are copied over. The second pass reads image 1 into the
 * record's thumbnail bitmap. Saving writes the record through the TIFF writer with a null bitmap
 * and puts the six-byte prefix in front.
 */
#include "codecs/tiff/exifblock.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiffwrite.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

constexpr uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

void CopyEXIFFields(const TIOParamsVals& source, TIOParamsVals& target) {
  const bool present = target.EXIFPresent;
  // Assigning through the EXIF base copies every EXIF field at once; EXIFPresent is put back after
  // it.
  static_cast<TIOParamsEXIF&>(target) = static_cast<const TIOParamsEXIF&>(source);
  target.EXIFPresent = present;
  target.EXIFImageDescription = source.TIFFImageDescription;
  target.SetEXIFOrientation(source.EXIFOrientation());
  target.SetEXIFXResolution(source.EXIFXResolution());
  target.SetEXIFYResolution(source.EXIFYResolution());
}

bool LoadEXIFFromBlock(const uint8_t* data, int64_t length, TIOParamsVals& params) {
  // "Exif" and its terminating zero must lie inside the block.
  if (!data || length < 6 || std::memcmp(data, kPrefix, 5) != 0) return false;
  TIOParamsVals temp(params.OwnerIO);
  TMemoryStream stream(std::vector<uint8_t>(data + 6, data + length));
  TLXBitmap* thumbnail = params.EnsureEXIFThumbnail();
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  std::unique_ptr<TLXMask> mask;
  int32_t count = 0;
  TIFFReadStream(stream, thumbnail, temp, progress, false, mask, count, false, true);
  // DpiX and DpiY are saved first, because CopyEXIFFields sets the resolution through setters that
  // change them.
  const int32_t dpiX = params.DpiX(), dpiY = params.DpiY();
  CopyEXIFFields(temp, params);
  // An IFD 0 the reader could not take leaves the resolution 0: the JPEG's own stays.
  if (temp.EXIFXResolution() <= 0 || temp.EXIFYResolution() <= 0) {
    params.SetDpiX(dpiX);
    params.SetDpiY(dpiY);
  }
  params.EXIFPresent = true;
  temp.TIFFImageIndex = 1;
  stream.SetPosition(0);
  // The flag is cleared so that an abort from the first pass does not carry into the second. The
  // result is true whatever either pass found.
  abortFlag = false;
  TIFFReadStream(stream, thumbnail, temp, progress, false, mask, count, true, true);
  return true;
}

std::vector<uint8_t> SaveEXIFToBlock(TIOParamsVals& params) {
  TMemoryStream stream;
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  TIFFWriteStream(stream, false, nullptr, params, progress);
  const std::vector<uint8_t>& tiff = stream.Data();
  std::vector<uint8_t> block(sizeof kPrefix + tiff.size());
  std::memcpy(block.data(), kPrefix, sizeof kPrefix);
  if (!tiff.empty()) std::memcpy(block.data() + sizeof kPrefix, tiff.data(), tiff.size());
  return block;
}
