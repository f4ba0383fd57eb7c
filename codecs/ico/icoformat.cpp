// The ICO and CUR rows of the format table (io/format.h).
#include "codecs/ico/ico.h"
#include "codecs/ico/icowrite.h"
#include "io/format.h"

const TIOFormat& ICOFormat() {
  // ICO and CUR each name the other in SameLayoutAs; ICO's content probe is IsICOStream at 100,
  // while CUR's is IsCURStream at 110.
  static const TIOFormat row{
      .FileType = ioICO,
      .DisplayName = "Windows Icon",
      .RegistryExtensions = "ICO",
      .Readable = true,
      .Writable = true,
      .Extensions = "ico",
      .Routes = iorLoad | iorSave,
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        // The count is set before the read, and ICOReadStream runs whether or not the stream
        // passed IsICOStream.
        c.Count = IsICOStream(s) ? ICOImageCount(s) : 1;  // a bitmap file holds one
        ICOReadStream(s, b, p, pr, c.ParamsOnly, c.Mask);
      },
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOWriteCall& c) {
        // Only the ICO row writes; the write call's icon sizes, bit counts and count go to
        // ICOWriteStream unchanged.
        ICOWriteStream(s, b, p, pr, c.IconSizes, c.IconBitCounts, c.IconCount);
      },
      .Content = {100, -1, IsICOStream},
      .SameLayoutAs = ioCUR,
      .ImageIndex = &TIOParamsVals::IconImageIndex,
      .AlphaFromMask = true,
      .ViewDpiFile = true,
      .RGBOrMono = true,
      .IconList = true,
  };
  return row;
}

const TIOFormat& CURFormat() {
  // Load-only: this row has no Write, Writable or iorSave, and lacks ICO's RGBOrMono and IconList
  // flags.
  static const TIOFormat row{
      .FileType = ioCUR,
      .DisplayName = "Windows Cursor",
      .RegistryExtensions = "CUR",
      .Readable = true,
      .Extensions = "cur",
      .Routes = iorLoad,
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        // Uses the same directory count as ICO, but the check is IsCURStream; a stream that fails
        // it counts as one image.
        c.Count = IsCURStream(s) ? ICOImageCount(s) : 1;
        CURReadStream(s, b, p, pr, c.ParamsOnly, c.Mask);
      },
      .Content = {110, -1, IsCURStream},
      .SameLayoutAs = ioICO,
      .ImageIndex = &TIOParamsVals::CursorImageIndex,
      .AlphaFromMask = true,
      .ViewDpiFile = true,
  };
  return row;
}
