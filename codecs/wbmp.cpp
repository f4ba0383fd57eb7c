// WBMP type 0: type 0, fixed-header byte 0, width, height, then the rows, each
// padded to whole bytes, most significant bit first. Both directions and the
// format's row.
#include "codecs/wbmp.h"

#include <memory>
#include <vector>

#include "codecs/common/bytereader.h"
#include "codecs/common/bytewriter.h"
#include "codecs/common/imageguard.h"
#include "image/bitmap.h"
#include "io/format.h"
#include "io/params.h"
#include "io/progress.h"

namespace {

// Every read reports this resolution; the reader takes none from the file.
constexpr int32_t kDefaultDpi = 300;
// Five 7-bit groups cover every int32 size; longer integers are refused.
constexpr int kMaxIntegerBytes = 5;

// A multi-byte integer; -1 when it is longer than kMaxIntegerBytes, does not
// fit an int32 or is cut off by the end of the stream.
int64_t ReadInteger(TByteReader& r) {
  // Big-endian groups of 7 bits: bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128. Five groups are
  // at most 35 bits, so v cannot overflow an int64 before the int32 check.
  int64_t v = 0;
  for (int i = 0; i < kMaxIntegerBytes; ++i) {
    const uint8_t b = r.U8();
    if (r.Truncated()) return -1;
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return v <= INT32_MAX ? v : -1;
  }
  // The fifth byte still had its continuation bit set.
  return -1;
}

// Groups are collected least significant first, then written most significant first. Since 5
// groups cover 35 bits, no uint32 is cut.
void WriteInteger(TByteWriter& w, uint32_t v) {
  uint8_t groups[kMaxIntegerBytes];
  int n = 0;
  // For 300: 300 & 0x7F = 44 and 300 >> 7 = 2, so 0x82 then 0x2C are written.
  do {
    groups[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < kMaxIntegerBytes);
  while (n > 1) w.Put8(uint8_t(groups[--n] | 0x80));
  w.Put8(groups[0]);
}

}  // namespace

void WBMPReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                    bool paramsOnly) {
  TByteReader r(stream);
  const uint8_t type = r.U8();
  const uint8_t fixedHeader = r.U8();
  // Type and fixed-header byte must both be 0.
  if (r.Truncated() || type != 0 || fixedHeader != 0) {
    progress.Abort();
    return;
  }
  const int64_t w = ReadInteger(r);
  const int64_t h = ReadInteger(r);
  // A failed integer read (-1) and a zero size both end here.
  if (w <= 0 || h <= 0) {
    progress.Abort();
    return;
  }
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = int32_t(w);
  params.Height = int32_t(h);
  params.SetDpiX(kDefaultDpi);
  params.SetDpiY(kDefaultDpi);
  params.FreeColorMap();
  // Rows are padded to whole bytes: width 10 gives 2.
  const int64_t rowBytes = (w + 7) / 8;
  // Without paramsOnly, one unit per row byte is claimed. ImageClaimFits weighs the claim against
  // the bytes left in the stream before anything is allocated.
  const TImageClaim claim{.Width = w,
                          .Height = h,
                          .BitmapBits = 1,
                          .Units = paramsOnly ? 0 : ClaimProduct(rowBytes, h),
                          .CodedBytes = r.Remaining(),
                          .UnitsPerByte = kRawUnitsPerByte,
                          .SlackBytes = 0};
  if (!ImageClaimFits(claim)) {
    progress.Abort();
    return;
  }
  if (paramsOnly) return;
  bitmap->Allocate(int(w), int(h), lx1g);
  // The allocation can come back at another size, so the size is checked instead of assumed.
  if (bitmap->Width() != w || bitmap->Height() != h) {
    progress.Abort();
    return;
  }
  progress.step = 100.0 / double(h);
  for (int y = 0; y < int(h) && !progress.Aborted(); ++y) {
    // The file's row bytes go into the scanline unchanged.
    r.Read(bitmap->Scanline(y), rowBytes);
    progress.Report(y);
  }
  // A short read leaves the rows read so far in the bitmap but still aborts.
  if (r.Truncated()) progress.Abort();
}

void WBMPWriteStream(TStream& stream, TLXBitmap* bitmap, TIOProgress& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort();
    return;
  }
  // Conversion works on a copy, so the caller's bitmap is not changed.
  std::unique_ptr<TLXBitmap> copy;
  TLXBitmap* src = bitmap;
  if (src->PixelFormat() != lx1g) {
    copy = std::make_unique<TLXBitmap>();
    copy->Assign(bitmap);
    copy->RemoveAlphaChannel();
    copy->SetPixelFormat(lx1g);
    src = copy.get();
  }
  const int w = src->Width(), h = src->Height();
  TByteWriter out(stream, progress);
  out.Put8(0);
  out.Put8(0);
  WriteInteger(out, uint32_t(w));
  WriteInteger(out, uint32_t(h));
  const int rowBytes = (w + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  progress.step = 100.0 / h;
  for (int y = 0; y < h && !out.Failed(); ++y) {
    const uint8_t* s = src->Scanline(y);
    row.assign(s, s + rowBytes);
    // Width 10: 0xFF00 >> 2 = 0x3FC0, which as a byte is 0xC0 and keeps the last byte's two real
    // pixels.
    if (w & 7) row.back() &= uint8_t(0xFF00 >> (w & 7));  // padding bits stay 0
    out.Put(row.data(), rowBytes);
    progress.Report(y);
  }
  out.Flush();
}

const TIOFormat& WBMPFormat() {
  static const TIOFormat row{
      .FileType = ioWBMP,
      .DisplayName = "Wireless Bitmap",
      .RegistryExtensions = "WBMP",
      .Readable = true,
      .Writable = true,
      .Extensions = "wbmp",
      .Routes = iorLoad | iorSave,
      .Read = [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr, TIOReadCall& c) {
        WBMPReadStream(s, b, p, pr, c.ParamsOnly);
      },
      .Write = [](TStream& s, TLXBitmap* b, TIOParamsVals&, TIOProgress& pr, TIOWriteCall&) {
        WBMPWriteStream(s, b, pr);
      },
      .AutoAdjust = false,
      .RGBOrMono = true,
  };
  return row;
}
