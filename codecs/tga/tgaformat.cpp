// The TGA format's row of the format table (io/format.h).
#include <string>

#include "codecs/tga/tga.h"
#include "image/mask.h"
#include "io/format.h"
#include "platform/stream.h"

namespace {

// Text for the row's Detail slot, taken from TGACompressed: the reader sets it from the image
// type, and the writer clears it for 1-, 4- and 32-bit output.
std::string TGADetail(const TIOParamsVals& p) { return p.TGACompressed ? " Compressed" : " Uncompressed"; }

}  // namespace

const TIOFormat& TGAFormat() {
  // A function-local static, built on the first call; every later call returns the same row.
  static const TIOFormat row{
      .FileType = ioTGA,
      .DisplayName = "Targa Bitmap",
      .RegistryExtensions = "TGA;TARGA;VDA;ICB;VST;PIX",
      .DialogPages = ppTGA,
      .Readable = true,
      .Writable = true,
      .Extensions = "tga;targa;vda;icb;vst;win",
      .Routes = iorLoad | iorSave,
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        // Passing ignoreAlpha as false means the file's alpha reaches the call's mask whenever the
        // descriptor's alpha bits and the depth allow it.
        TGAReadStream(s, b, p, /*ignoreAlpha=*/false, c.Mask, c.ParamsOnly, pr);
      },
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall& c) {
        TGAWriteStream(s, b, p, c.Mask, pr);
      },
      .Content = {120, -1, IsTGAStream},
      .AlphaFromMask = true,
      .ViewDpiFile = true,
      .RGBOrMono = true,
      .WantsMask = true,
      .Detail = TGADetail,
  };
  return row;
}
