#pragma once
// Truevision TGA files: colour-mapped, true-colour and grey, uncompressed or
// run-length coded, with the TGA 2.0 extension area and footer.
#include <cstdint>
#include <memory>

class TStream;
class TLXBitmap;
class TLXMask;
class TIOParamsVals;
struct TIOProgress;

// True when the 18 bytes at the stream's position make a TGA header this
// reader knows (image type, pixel depth, colour-map type). Reads from the
// position; the caller restores it.
bool IsTGAStream(TStream& stream);

// Reads the TGA image at the stream's position; the footer is looked for at
// the stream's end. 1-bit files give lx1g, everything else lx24RGB. A file
// with alpha (32 bits with alpha depth 8, 16-bit grey with alpha) fills mask
// (created when empty) unless ignoreAlpha. With paramsOnly the record is filled
// up to the colour map and the bitmap left alone. Bad or truncated data sets
// AbortFlag.
void TGAReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha,
                   std::unique_ptr<TLXMask>& mask, bool paramsOnly, TIOProgress& progress);

// Writes an lx24RGB or lx1g bitmap at 1, 4, 8, 24 or 32 bits (32 when mask
// holds any transparency), with an extension area and a footer. Anything the
// writer cannot write sets AbortFlag and writes nothing. The caller's bitmap is
// never changed.
void TGAWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TLXMask* mask,
                    TIOProgress& progress);

// Run-length packets of one row of count pixels of unit bytes each (1 or 3);
// out must hold TGAEncodeBound(count, unit) bytes. Returns the bytes written.
int TGAEncodeRow(const uint8_t* row, int count, int unit, uint8_t* out);
inline int TGAEncodeBound(int count, int unit) { return count * unit + (count + 126) / 127; }

// ---- the extension area and footer (tgaextension.cpp) ----
inline constexpr int kTGAExtensionSize = 495;
inline constexpr int kTGAFooterSize = 26;

// Fills the record's extension fields (author, date, job, key colour, aspect,
// gamma) from the file's extension area when its footer names one inside the
// stream; otherwise leaves the defaults, which it sets first. start is the
// header's offset. The stream's position afterwards is undefined.
void TGAReadExtension(TStream& stream, int64_t start, TIOParamsVals& params);
// The 495 bytes of the extension area of the record's fields.
void TGAMakeExtension(const TIOParamsVals& params, uint8_t (&area)[kTGAExtensionSize]);
// The footer naming an extension area at extensionOffset from the header.
void TGAMakeFooter(uint32_t extensionOffset, uint8_t (&footer)[kTGAFooterSize]);
