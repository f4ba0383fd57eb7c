// The TIFF format's row of the format table (io/format.h).
#include <iterator>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiffwrite.h"
#include "image/mask.h"
#include "io/format.h"
#include "io/streamheader.h"
#include "platform/stream.h"

namespace {

bool HasTIFFHeader(TStream& s) { return IOStreamTagIs(s, "TIFF"); }

// Reads two bytes at the stream's position; a short read leaves them zero, so the check fails.
// Either byte-order mark matches, without a look at the version that follows.
bool HasByteOrderMark(TStream& s) {
  uint8_t b[2] = {};
  s.Read(b, 2);
  return (b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M');
}

// Indexed by TIFFCompression; any value past the end of the table gives an empty string.
std::string TIFFDetail(const TIOParamsVals& p) {
  static const char* const kNames[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                       " Group 4 Fax",  " LZW",     " Jpeg v.5",    " Jpeg",
                                       " PackBits RLE"};
  return p.TIFFCompression < std::size(kNames) ? kNames[p.TIFFCompression] : "";
}

}  // namespace

// Built once, on the first call, and returned by reference for the rest of the program.
const TIOFormat& TIFFFormat() {
  static const TIOFormat row{
      .FileType = ioTIFF,
      .DisplayName = "TIFF Bitmap",
      .RegistryExtensions = "TIF;TIFF;FAX;G3N;G3F",
      .DialogPages = ppTIFF,
      .Readable = true,
      .Writable = true,
      .Extensions = "tif;tiff;fax;g3n;g3f",
      .Routes = iorLoad | iorSave,
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        // Passes the call's ParamsOnly, Mask and Count through unchanged.
        TIFFReadStream(s, b, p, pr, c.ParamsOnly, c.Mask, c.Count);
      },
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall&) {
        TIFFWriteStream(s, false, b, p, pr);
      },
      .Signatures = {{70, 12, HasTIFFHeader}, {80, 8, HasByteOrderMark}},
      .ImageIndex = &TIOParamsVals::TIFFImageIndex,
      .AlphaFromMask = true,
      .ViewDpiFile = true,
      .ViewDpiStream = true,
      .StreamHeader = {.Tag = "TIFF", .LeaveAfterBlock = true},
      .Detail = TIFFDetail,
  };
  return row;
}
