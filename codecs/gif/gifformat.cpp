// The GIF row of the format table (io/format.h).
#include "codecs/gif/gif.h"
#include "io/format.h"
#include "io/streamheader.h"
#include "platform/stream.h"

namespace {

// Tests only the three-byte "GIF" prefix, so the version characters after it are not checked here.
bool HasGIFSignature(TStream& s) { return IOStreamStartsWith(s, "GIF", 3); }

// Adds " Interlaced" to the format's detail text when the record marks the image as interlaced,
// and nothing otherwise.
std::string GIFDetail(const TIOParamsVals& p) { return p.GIFInterlaced ? " Interlaced" : ""; }

}  // namespace

const TIOFormat& GIFFormat() {
  // Built once on the first call and shared by every caller after; the two mark lambdas read the
  // decoder and encoder hooks each time they run, so they follow later changes to those hooks.
  static const TIOFormat row{
      .FileType = ioGIF,
      .DisplayName = "CompuServe Bitmap",
      .RegistryExtensions = "GIF",
      .DialogPages = ppGIF,
      .Readable = true,
      .Writable = true,
      // The registry's marks follow the process-wide LZW hooks.
      .ReadMark = [] { return DefaultGIFDecompressor != nullptr; },
      .WriteMark = [] { return DefaultGIFCompressor != nullptr; },
      .Extensions = "gif",
      .Routes = iorLoad | iorSave,
      // Parameter reads take the wanted image alone; loads compose animations.
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        // GIFReadStream sets c.Count to the total number of images it walked; on a full load,
        // GIFLoadFrames' return value becomes the count instead.
        if (c.ParamsOnly)
          GIFReadStream(s, b, p, pr, true, c.Mask, c.Count);
        else
          c.Count = GIFLoadFrames(s, b, p, pr, c.Mask, c.NewBackground);
      },
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall&) {
        // The write call's extra settings go unused: GIFWriteStream takes everything from the
        // record.
        GIFWriteStream(s, b, p, pr);
      },
      .Signatures = {{20, 13, HasGIFSignature}},
      .ImageIndex = &TIOParamsVals::GIFImageIndex,
      .AlphaFromMask = true,
      .Detail = GIFDetail,
  };
  return row;
}
