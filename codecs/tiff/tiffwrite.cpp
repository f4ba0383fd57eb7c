// The TIFF writer: chooses what can be written of the asked layout, then puts
// out the strips and the IFD (see tiffwrite.h).
#include "codecs/tiff/tiffwrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "codecs/common/bytes.h"
#include "codecs/common/runlength_encode.h"
#include "codecs/common/twocolor.h"
#include "codecs/fax/faxencode.h"
#include "codecs/jpeg.h"
#include "codecs/tiff/tiffcmykjpegwrite.h"
#include "codecs/tiff/tiffexifwrite.h"
#include "codecs/tiff/tiffifd.h"
#include "codecs/tiff/tiffifdwrite.h"
#include "codecs/tiff/tifftags.h"
#include "image/annotations.h"
#include "image/bitmap.h"
#include "image/metadata.h"
#include "image/rowconvert.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "proc/quantizer.h"

namespace {

// Uncompressed strips hold about this many bytes.
constexpr int64_t kStripBytes = 524288;

// The colour modes decide how TRowMaker builds each row, which BitsPerSample form is written and
// which Photometric value goes out. They are set in ChooseColours and, for JPEG, overridden in
// ChooseCompression.
enum TColourMode { cmGrey, cmPalette, cmCMYK, cmLab, cmRGB, cmYCbCr };

// What the writer puts out, and the bitmap it takes the rows from.
struct TPlan {
  // The bitmap the rows are read from. It is the caller's bitmap when that already has the needed
  // format, otherwise `copy`. It stays null until ChooseWorking runs, so Bilevel() must not be
  // called before then.
  TLXBitmap* source = nullptr;
  // Owns any converted bitmap, so it must live as long as `source` points into it.
  std::unique_ptr<TLXBitmap> copy;
  // These start as the asked values and are rewritten by ChooseColours and ChooseCompression into
  // what is actually written.
  int bits = 8, samples = 3;
  // Uses the record's codes (0, 1, 2, 3, 5, 6, 7), not TIFF values; TIFFWriteStream later
  // recomputes the stored code from `mode`.
  int photometric = 2;       // the record's code
  uint32_t compression = tcNone;
  uint32_t t4Options = 0;
  TColourMode mode = cmRGB;
  bool predictor = false;
  // Only built for one-sample, non-bilevel output of 2 to 8 or 16 bits. It is dropped for JPEG,
  // and its absence turns grey or palette output into RGB.
  std::unique_ptr<TLXQuantizer> quantizer;
  // Filled by the quantizer with up to `colours` entries; AddTrailingTags reads it for the
  // ColorMap.
  std::vector<TRGB> palette = std::vector<TRGB>(256);
  int colours = 0;
  int jpegColour = 2;        // the JPEG writer's JPEGColorSpace
  // The LZW coder. It is called once per row and once more with a null row to end a strip.
  TTIFFCompressor hook = nullptr;

  // True only when ChooseWorking took the (1, 1) path, because every other path leaves an lx24RGB
  // source.
  bool Bilevel() const { return source->PixelFormat() == lx1g; }
  bool Fax() const { return compression >= tcCCITTRLE && compression <= tcGroup4; }
};

// Replaces any earlier copy, drops its alpha channel and converts it. The returned pointer stays
// owned by the plan.
TLXBitmap* CopyAs(TPlan& plan, TLXBitmap* bitmap, TLXPixelFormat format) {
  plan.copy = std::make_unique<TLXBitmap>();
  plan.copy->Assign(bitmap);
  plan.copy->RemoveAlphaChannel();
  plan.copy->SetPixelFormat(format);
  return plan.copy.get();
}

// Step 1: the working bitmap is lx1g for (1, 1) and lx24RGB otherwise (the
// palette and grey depths go through the quantizer, which reads lx24RGB).
void ChooseWorking(TPlan& plan, TLXBitmap* bitmap, const TIOParamsVals& params) {
  const TLXPixelFormat format = bitmap->PixelFormat();
  plan.source = bitmap;
  // Every depth or sample count other than one bit with one sample is read from lx24RGB. A bitmap
  // that already has this format is used as it stands, with no copy.
  if (params.BitsPerSample != 1 || params.SamplesPerPixel != 1) {
    if (format != lx24RGB) CopyAs(plan, bitmap, lx24RGB);
    else return;
  } else if (format != lx1g) {
    // A two-colour picture is mapped to mono first. Only when that fails is the bitmap converted
    // with a plain format change, which replaces the failed copy.
    plan.copy = std::make_unique<TLXBitmap>();
    if (!TwoColorToMono(*bitmap, *plan.copy)) CopyAs(plan, bitmap, lx1g);
  } else {
    return;
  }
  // Both converting branches reach this line, so `source` then points at the copy.
  plan.source = plan.copy.get();
}

// Steps 2 to 4: depth, samples, photometric and colour mode.
void ChooseColours(TPlan& plan, int& compressionCode) {
  int& bits = plan.bits;
  int& spp = plan.samples;
  int& photo = plan.photometric;
  // Example: 4 bits gives 16 colours. 16 bits is capped at 256 colours, so the indices fit the
  // 8-bit palette.
  if (!plan.Bilevel() && spp == 1 && ((bits >= 2 && bits <= 8) || bits == 16)) {
    plan.colours = std::min(1 << bits, 256);
    plan.quantizer = std::make_unique<TLXQuantizer>(plan.source, plan.palette.data(), 255, plan.colours, -1, 0);
    // Quantized output keeps only LZW (5) or PackBits (8). Any other asked code, JPEG and fax
    // included, becomes 0 (uncompressed).
    if (compressionCode != 5 && compressionCode != 8) compressionCode = 0;
    const auto m = plan.quantizer->Mode();
    // A quantizer that found grey makes the output BlackIsZero. Otherwise it is a palette, and a
    // 16-bit palette drops to 8 bits.
    if (m == TLXQuantizer::qmGrayRamp || m == TLXQuantizer::qmGrayPalette) {
      photo = 1;
    } else {
      photo = 3;
      if (bits == 16) bits = 8;
    }
  }
  // These rules run in order. A palette with several samples becomes RGB. More than 8 bits with
  // several samples becomes 8-bit RGB. 8-bit grey with 3 samples becomes RGB. 1-bit RGB with one
  // sample becomes BlackIsZero. YCbCr needs JPEG (code 7).
  if (photo == 3 && spp > 1) photo = 2;
  if (bits > 8 && spp > 1) bits = 8, spp = 3, photo = 2;
  if ((photo == 0 || photo == 1) && bits == 8 && spp == 3) photo = 2;
  if (photo == 2 && bits == 1 && spp == 1) photo = 1;
  if (photo == 6 && compressionCode != 7) photo = 2;
  // A mono working bitmap always goes out as 1 bit with 1 sample, whatever was asked.
  if (plan.Bilevel()) {
    bits = 1, spp = 1;
    plan.mode = cmGrey;
    return;
  }
  // Photometric code 7 is the record's Lab code; PhotometricTag writes it as tpCIELab.
  switch (photo) {
    case 0: case 1: plan.mode = cmGrey; break;
    case 3: plan.mode = cmPalette; break;
    case 5: plan.mode = cmCMYK; break;
    case 7: plan.mode = cmLab; break;
    default: plan.mode = cmRGB; break;
  }
  // Grey or palette output needs the quantizer's indices; without them (more
  // than one sample asked) the pixels go out as RGB.
  if ((plan.mode == cmGrey || plan.mode == cmPalette) && !plan.quantizer) plan.mode = cmRGB, photo = 2;
  // CMYK, RGB and Lab rows are always 8 bits per sample, so RowBytes can use one byte per sample.
  if (plan.mode == cmCMYK) bits = 8, spp = 4;
  if (plan.mode == cmRGB || plan.mode == cmLab) bits = 8, spp = 3;
}

// Step 5 to 7: the Compression tag and what it implies.
void ChooseCompression(TPlan& plan, int code, const TIOParamsVals& params) {
  // The record's compressor wins over the default. If both are null, LZW falls back to
  // uncompressed output below.
  plan.hook = params.TIFFCompressor ? params.TIFFCompressor : DefaultTIFFCompressor;
  switch (code) {
    // Record code 3 is Group 3 with T4Options bit 0 set (2-D coding). Code 2 is the same scheme
    // with 1-D coding.
    case 1: plan.compression = tcCCITTRLE; break;
    case 2: plan.compression = tcGroup3; break;
    case 3: plan.compression = tcGroup3, plan.t4Options = 1; break;
    case 4: plan.compression = tcGroup4; break;
    case 5: plan.compression = plan.hook ? tcLZW : tcNone; break;
    // One bit per pixel has no JPEG coding: such a page goes out uncompressed.
    case 7: plan.compression = plan.Bilevel() ? tcNone : tcJPEG; break;
    case 8: plan.compression = tcPackBits; break;
    default: plan.compression = tcNone; break;
  }
  // Fax coding takes only mono rows. Any other picture asking for it goes out uncompressed.
  if (plan.Fax() && !plan.Bilevel()) plan.compression = tcNone, plan.t4Options = 0;
  if (plan.compression == tcJPEG) {
    static const TColourMode kModes[] = {cmRGB, cmGrey, cmYCbCr, cmCMYK, cmRGB};
    static const int kJpegColour[] = {0, 1, 2, 3, 0};
    // TIFFJPEGColorSpace values 0 to 4 index both tables; any larger value takes index 2. Example:
    // 3 gives CMYK with 4 samples, and 9 gives YCbCr with 3.
    const int c = params.TIFFJPEGColorSpace < 5 ? params.TIFFJPEGColorSpace : 2;
    plan.mode = kModes[c];
    plan.jpegColour = kJpegColour[c];
    plan.samples = plan.mode == cmGrey ? 1 : plan.mode == cmCMYK ? 4 : 3;
    plan.bits = 8;
    plan.quantizer.reset();
  }
  // Predictor 2 is only used with LZW over RGB rows; TRowMaker does the differencing.
  plan.predictor = plan.compression == tcLZW && plan.mode == cmRGB && !plan.Bilevel();
}

// Reverses ChooseCompression's mapping back to record codes, so the record reports what was
// actually written. Example: Group 3 with bit 0 set gives 3.
int CompressionCode(const TPlan& plan) {
  switch (plan.compression) {
    case tcCCITTRLE: return 1;
    case tcGroup3: return plan.t4Options & 1 ? 3 : 2;
    case tcGroup4: return 4;
    case tcLZW: return 5;
    case tcJPEG: return 7;
    case tcPackBits: return 8;
    default: return 0;
  }
}

// Bilevel fax pages are WhiteIsZero because TRowMaker inverts their bytes; uncompressed or LZW
// mono stays BlackIsZero.
uint16_t PhotometricTag(const TPlan& plan) {
  if (plan.Bilevel()) return plan.Fax() ? tpWhiteIsZero : tpBlackIsZero;
  switch (plan.mode) {
    case cmGrey: return tpBlackIsZero;
    case cmPalette: return tpPalette;
    case cmCMYK: return tpCMYK;
    case cmYCbCr: return tpYCbCr;
    case cmLab: return tpCIELab;
    default: return tpRGB;
  }
}

// Bytes per row before compression. Example with width 10: bilevel gives 2, 4-bit palette gives
// (40 + 7) / 8 = 5, 16-bit grey gives 20 and RGB gives 30.
int64_t RowBytes(const TPlan& plan) {
  const int64_t w = plan.source->Width();
  if (plan.Bilevel()) return (w + 7) / 8;
  if (plan.mode == cmGrey || plan.mode == cmPalette) return (w * plan.bits + 7) / 8;
  return w * plan.samples;
}

// One output row of the working bitmap, before compression.
class TRowMaker {
public:
  // The row buffer is sized once from RowBytes. CMYK also needs a scratch row of 4 bytes per pixel
  // for the converter.
  explicit TRowMaker(TPlan& plan) : plan_(plan), row_(size_t(RowBytes(plan))) {
    if (plan.mode == cmCMYK) work_.resize(size_t(plan.source->Width()) * 4);
  }
  // Returns a pointer into the reused buffer, which each later call overwrites.
  const uint8_t* Row(int y) {
    const uint8_t* s = plan_.source->Scanline(y);
    const int w = plan_.source->Width();
    uint8_t* out = row_.data();
    if (plan_.Bilevel()) {
      std::memcpy(out, s, row_.size());
      // The lx1g bits are inverted for fax output, to match the WhiteIsZero tag.
      if (plan_.Fax())
        for (uint8_t& b : row_) b = uint8_t(~b);
    } else if (plan_.mode == cmGrey || plan_.mode == cmPalette) {
      Indices(s, w, out);
    } else if (plan_.mode == cmCMYK) {
      // The converter's CMYK bytes are each inverted before output; for example, 0 becomes 255.
      CMYKRowConverter(s, rkBGR, work_.data(), rkCMYK, w);
      for (size_t i = 0; i < work_.size(); ++i) out[i] = uint8_t(~work_[i]);
    } else if (plan_.mode == cmLab) {
      CMYKRowConverter(s, rkBGR, out, rkCIELab, w);
    } else {
      // The source scanline is BGR and is written as RGB. With the predictor, each sample is
      // stored minus the same sample of the pixel to its left, modulo 256, and the first pixel is
      // taken against 0. Example: reds 200 then 210 are stored as 200, 10.
      uint8_t prev[3] = {0, 0, 0};
      for (int x = 0; x < w; ++x, s += 3, out += 3) {
        const uint8_t px[3] = {s[2], s[1], s[0]};
        for (int c = 0; c < 3; ++c) out[c] = plan_.predictor ? uint8_t(px[c] - prev[c]) : px[c];
        if (plan_.predictor) std::memcpy(prev, px, 3);
      }
    }
    return row_.data();
  }
  int64_t Size() const { return int64_t(row_.size()); }

private:
  // Writes each pixel's quantizer index at the plan's depth, packed most significant bit first.
  void Indices(const uint8_t* s, int w, uint8_t* out) {
    const int bits = plan_.bits;
    // Sub-byte samples are ORed into place, so the buffer must start at zero.
    if (bits < 8) std::fill(row_.begin(), row_.end(), 0);
    for (int x = 0; x < w; ++x, s += 3) {
      // A negative index from the quantizer is clamped to entry 0.
      const int i = std::max(0, plan_.quantizer->ColorToIndex(TRGB{s[0], s[1], s[2]}));
      if (bits == 8) {
        out[x] = uint8_t(i);
      } else if (bits == 16) {
        // A 16-bit sample holds the index in its high byte and is stored little-endian to match
        // the 'II' header. Example: index 5 is stored as bytes 00 05.
        PutLE16(out + 2 * x, uint32_t(i) << 8);
      } else {
        const int64_t bit = int64_t(x) * bits;
        const uint32_t v = uint32_t(i & ((1 << bits) - 1));
        // A sample may straddle two bytes (3, 5, 6 and 7 bits).
        const int shift = 16 - bits - int(bit & 7);
        const uint32_t both = v << shift;
        out[bit >> 3] |= uint8_t(both >> 8);
        if ((bit & 7) + bits > 8) out[(bit >> 3) + 1] |= uint8_t(both);
      }
    }
  }

  TPlan& plan_;
  std::vector<uint8_t> row_, work_;
};

// Offsets are relative to the TIFF header (`base`). There is one offset and one count per strip.
struct TStrips {
  std::vector<uint32_t> offsets, counts;
  int64_t rowsPerStrip = 0;
};

// Ends a strip begun at `start`: records its offset and byte count.
bool EndStrip(TStream& stream, int64_t base, int64_t start, TStrips& strips) {
  uint32_t offset = 0, end = 0;
  // TiffOffset fails when a position does not fit a 32-bit offset from `base`. The byte count is
  // the distance between the two offsets.
  if (!TiffOffset(start, base, offset) || !TiffOffset(stream.Position(), base, end)) return false;
  strips.offsets.push_back(offset);
  strips.counts.push_back(end - offset);
  return true;
}

// The rows in strips of about kStripBytes, each compressed on its own.
bool WriteStrips(TStream& stream, int64_t base, TPlan& plan, TIOProgress& progress, TStrips& strips) {
  TRowMaker maker(plan);
  const int64_t height = plan.source->Height();
  // Example: 1000 rows of 3000 bytes give 3000000 / 524288 = 5 strips of 200 rows. With 3 strips,
  // 1000 / 3 gives 333 rows each, so a fourth strip holds the last row.
  const int64_t count = std::max<int64_t>(height * maker.Size() / kStripBytes, 1);
  strips.rowsPerStrip = std::max<int64_t>(height / count, 1);
  static const TFaxScheme kSchemes[] = {fxMHAligned, fxG3_1D, fxG4};
  TFaxEncoder fax;
  std::unique_ptr<TLZWState> lzw;
  std::vector<uint8_t> packed;
  // Progress advances one step per row, so the report reaches 100 at the last row.
  progress.step = 100.0 / double(height);
  int64_t start = stream.Position();
  for (int64_t y = 0; y < height; ++y) {
    progress.Report(double(y));
    if (progress.Aborted()) return false;
    const uint8_t* row = maker.Row(int(y));
    switch (plan.compression) {
      case tcCCITTRLE: case tcGroup3: case tcGroup4: {
        // Record codes 1, 2, 3 and 4 map to modified Huffman, 1-D Group 3, 2-D Group 3 and Group 4
        // coding.
        const TFaxScheme scheme = plan.compression == tcCCITTRLE ? kSchemes[0]
                                  : plan.compression == tcGroup4 ? kSchemes[2]
                                  : plan.t4Options & 1        ? fxG3_2D
                                                              : kSchemes[1];
        fax.Prepare(plan.source->Width(), scheme);
        fax.EncodeRow(row, stream, progress);
        break;
      }
      // The coder's state lives in `lzw` across the rows of one strip.
      case tcLZW: plan.hook(row, int32_t(maker.Size()), stream, lzw); break;
      case tcPackBits:
        packed.clear();
        RunLengthEncode(row, size_t(maker.Size()), packed);
        if (!TiffPut(stream, progress, packed.data(), int64_t(packed.size()))) return false;
        break;
      default:
        if (!TiffPut(stream, progress, row, maker.Size())) return false;
        break;
    }
    // A strip ends every rowsPerStrip rows and at the last row. Its coding is closed first (fax
    // Finish, or the hook called with a null row), so each strip decodes on its own.
    if ((y + 1) % strips.rowsPerStrip == 0 || y + 1 == height) {
      if (plan.Fax()) fax.Finish(stream, progress);
      if (plan.compression == tcLZW) plan.hook(nullptr, 0, stream, lzw);
      if (progress.Aborted()) return false;
      if (!EndStrip(stream, base, start, strips)) {
        progress.Abort();  // past 4 GiB: refused rather than written with wrapped offsets
        return false;
      }
      // The next strip begins where this one's bytes end.
      start = stream.Position();
    }
  }
  return true;
}

// The whole picture as one JPEG strip.
bool WriteJPEGStrip(TStream& stream, int64_t base, TPlan& plan, const TIOParamsVals& params,
                    TIOProgress& progress, TStrips& strips) {
  // A separate record carries only what the JPEG writer needs: quality, colour space and
  // resolution.
  TIOParamsVals jpeg(nullptr);
  jpeg.JPEGQuality = params.TIFFJPEGQuality;
  jpeg.JPEGColorSpace = uint8_t(plan.jpegColour);
  jpeg.SetDpiX(params.DpiX());
  jpeg.SetDpiY(params.DpiY());
  const int64_t start = stream.Position();
  // CMYK rows come from TRowMaker, already inverted, and are coded by the TIFF-specific CMYK
  // encoder.
  if (plan.mode == cmCMYK) {
    // The JPEG writer's CMYK is Adobe's inverted form; TIFF readers want plain samples.
    TRowMaker maker(plan);
    std::vector<uint8_t> coded;
    if (!TiffEncodeCMYKJPEG(plan.source->Width(), plan.source->Height(), params.TIFFJPEGQuality,
                            [&](int y) { return maker.Row(y); }, coded) ||
        !TiffPut(stream, progress, coded.data(), int64_t(coded.size()))) {
      progress.Abort();
      return false;
    }
  } else {
    try {
      // Other modes let the JPEG writer code the source bitmap itself. Its exception becomes an
      // abort.
      JPEGWriteStream(stream, plan.source, jpeg, progress);
    } catch (const ELXJpegException&) {
      progress.Abort();
      return false;
    }
  }
  // The whole picture is one strip, so RowsPerStrip equals the height.
  strips.rowsPerStrip = plan.source->Height();
  if (progress.Aborted()) return false;
  if (!EndStrip(stream, base, start, strips)) {
    progress.Abort();
    return false;
  }
  return true;
}

void AddStrips(TTiffIFDWriter& ifd, const TStrips& s) {
  ifd.Long(tgRowsPerStrip, uint32_t(s.rowsPerStrip));
  ifd.Longs(tgStripOffsets, s.offsets);
  ifd.Longs(tgStripByteCounts, s.counts);
}

// The descriptive tags: the EXIF block when the record holds one, else the
// description and resolution.
void AddDescriptiveTags(TTiffIFDWriter& ifd, const TIOParamsVals& params, TStream& stream, TIOProgress& progress,
                        int64_t base) {
  // The EXIF writer may put its block into the stream, which is why the stream and base are passed
  // through.
  if (params.EXIFPresent) {
    AddTiffEXIF(ifd, params, stream, progress, base);
  } else {
    if (!params.TIFFImageDescription.empty()) ifd.Ascii(tgImageDescription, params.TIFFImageDescription);
    // A negative resolution is written as 0. The value goes over a denominator of 1 and the unit
    // is inches (2).
    ifd.Rationals(tgXResolution, {uint32_t(std::max(params.DpiX(), 0)), 1});
    ifd.Rationals(tgYResolution, {uint32_t(std::max(params.DpiY(), 0)), 1});
    ifd.Short(tgResolutionUnit, 2);
  }
}

// The tags before the image data: the descriptive ones and the layout.
void AddLeadingTags(TTiffIFDWriter& ifd, const TPlan& plan, const TIOParamsVals& params, TStream& stream,
                    TIOProgress& progress, int64_t base) {
  AddDescriptiveTags(ifd, params, stream, progress, base);
  ifd.Long(tgImageWidth, uint32_t(plan.source->Width()));
  ifd.Long(tgImageLength, uint32_t(plan.source->Height()));
  // Mono, grey and palette pictures store one BitsPerSample value. The other modes store an 8 for
  // each sample.
  if (plan.Bilevel()) ifd.Short(tgBitsPerSample, 1);
  else if (plan.mode == cmGrey || plan.mode == cmPalette) ifd.Short(tgBitsPerSample, uint16_t(plan.bits));
  else ifd.Shorts(tgBitsPerSample, std::vector<uint16_t>(size_t(plan.samples), 8));
  ifd.Short(tgCompression, uint16_t(plan.compression));
  ifd.Short(tgPhotometric, PhotometricTag(plan));
  if (!params.TIFFDocumentName.empty()) ifd.Ascii(tgDocumentName, params.TIFFDocumentName);
  // Fax pages also carry FillOrder 1, PlanarConfig 1 and a CleanFaxData of 0.
  if (plan.Fax()) {
    ifd.Short(tgFillOrder, 1);
    ifd.Short(tgPlanarConfig, 1);
    ifd.Short(327, 0);  // CleanFaxData
  }
}

// A position in whole inches as (value x 10000, 10000); one whose numerator
// would not fit 32 bits goes over a smaller denominator, a negative one as 0.
std::vector<uint32_t> Position(int32_t inches) {
  // Example: 3 inches gives {30000, 10000}. 500000 inches would need 5000000000, which exceeds 32
  // bits, so TiffRational picks the fraction.
  const int64_t n = int64_t(inches) * 10000;
  if (n >= 0 && n <= int64_t(UINT32_MAX)) return {uint32_t(n), 10000};
  uint32_t num = 0, den = 1;
  TiffRational(double(inches), num, den);
  return {num, den};
}

// The tags after the image data.
void AddTrailingTags(TTiffIFDWriter& ifd, const TPlan& plan, const TIOParamsVals& params) {
  ifd.Short(tgSamplesPerPixel, uint16_t(plan.samples));
  if (plan.predictor) ifd.Short(tgPredictor, 2);
  if (!params.TIFFPageName.empty()) ifd.Ascii(tgPageName, params.TIFFPageName);
  if (params.TIFFXPos != 0) ifd.Rationals(tgXPosition, Position(params.TIFFXPos));
  if (params.TIFFYPos != 0) ifd.Rationals(tgYPosition, Position(params.TIFFYPos));
  if (plan.compression == tcGroup3) ifd.Long(tgT4Options, plan.t4Options);
  if (plan.compression == tcGroup4) ifd.Long(tgT6Options, 0);
  // The page number and page count are truncated to 16 bits each.
  ifd.Shorts(tgPageNumber, {uint16_t(params.TIFFPageNumber), uint16_t(params.TIFFPageCount)});
  ifd.Long(254, 0);  // NewSubfileType
  if (params.IPTCInfo && params.IPTCInfo->Count() > 0) {
    std::vector<uint8_t> block = params.IPTCInfo->SaveToBlock(false);
    // The IPTC block is padded with zeros to whole LONGs. Example: 10 bytes become 12, written
    // with a count of 3.
    block.resize((block.size() + 3) / 4 * 4, 0);
    if (!block.empty()) ifd.Raw(tgIPTC, ttLong, uint32_t(block.size() / 4), block);
  }
  if (params.ImagingAnnotations) {
    const std::vector<uint8_t> block = params.ImagingAnnotations->SaveAnnotations();
    if (!block.empty()) ifd.Raw(tgAnnotations, ttByte, uint32_t(block.size()), block);
  }
  if (plan.mode == cmPalette && !plan.Bilevel()) {
    // Readers want all 2^bits entries, however few colours the picture has; a
    // colour byte c is c * 257 so that readers scaling 16 bits to 8 get c back.
    const size_t n = size_t(1) << plan.bits;
    std::vector<uint16_t> map(3 * n, 0);
    // The map holds all reds, then all greens, then all blues, n entries each. Entries past
    // `colours` stay 0. Example: 4 bits gives n = 16 and 48 values.
    for (size_t i = 0; i < n && i < size_t(plan.colours); ++i) {
      map[i] = uint16_t(plan.palette[i].r * 257);
      map[n + i] = uint16_t(plan.palette[i].g * 257);
      map[2 * n + i] = uint16_t(plan.palette[i].b * 257);
    }
    ifd.Shorts(tgColorMap, map);
  }
}

// Reads a little-endian value at an absolute position; false when the stream ends first.
bool ReadAt(TStream& stream, int64_t at, uint8_t* out, int64_t bytes) {
  // Leaves the stream just after the read bytes, so callers reposition before writing.
  stream.SetPosition(at);
  return stream.Read(out, bytes) == bytes;
}

// Insert mode: where the pointer to IFD `index` lies and its value (or, past
// the chain's end, the last pointer, 0); count receives the number of IFDs.
// A chain that loops or leaves the stream is refused.
bool FindInsertPoint(TStream& stream, int64_t base, int32_t index, int64_t& pointerAt, uint32_t& oldValue,
                     int32_t& count) {
  uint8_t b[4];
  // Only little-endian files whose header number is 42 can take an insert.
  if (!ReadAt(stream, base, b, 4) || b[0] != 'I' || b[1] != 'I' || GetLE16(b + 2) != 42) return false;
  // The first IFD pointer sits right after the 4-byte header start.
  int64_t at = base + 4;
  if (!ReadAt(stream, at, b, 4)) return false;
  uint32_t value = GetLE32(b);
  std::unordered_set<uint32_t> visited;
  pointerAt = -1;
  for (count = 0;; ++count) {
    // The pointer is taken at IFD `index`, or at the first zero pointer when the chain is shorter.
    // Example: with 2 IFDs, index 0 takes the header pointer and its first IFD, and index 5 takes
    // the last IFD's zero pointer, with count 2.
    if (count == index || (value == 0 && pointerAt < 0)) pointerAt = at, oldValue = value;
    if (value == 0) return true;
    // A repeated offset or more than kMaxTiffIFDs IFDs ends the walk with a refusal.
    if (!visited.insert(value).second || count >= kMaxTiffIFDs) return false;
    if (!ReadAt(stream, base + value, b, 2)) return false;
    // An IFD's next pointer follows its 2-byte entry count and its 12-byte entries.
    at = base + int64_t(value) + 2 + int64_t(GetLE16(b)) * 12;
    if (!ReadAt(stream, at, b, 4)) return false;
    value = GetLE32(b);
  }
}

// Points the header (new file) or the remembered pointer (insert) at the IFD.
bool LinkIFD(TStream& stream, TIOProgress& progress, int64_t pointerAt, uint32_t at) {
  // The end position is restored afterwards, so any later writes append rather than overwrite the
  // header.
  const int64_t end = stream.Position();
  uint8_t pointer[4];
  PutLE32(pointer, at);
  stream.SetPosition(pointerAt);
  if (!TiffPut(stream, progress, pointer, 4)) return false;
  stream.SetPosition(end);
  return true;
}

// No bitmap (the EXIF block): the header and one IFD of the descriptive tags.
int32_t WriteTagsOnly(TStream& stream, const TIOParamsVals& params, TIOProgress& progress) {
  // The header's IFD pointer starts at zero and is patched by LinkIFD at base + 4. Success returns
  // an image count of 1.
  const int64_t base = stream.Position();
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  if (!TiffPut(stream, progress, header, 8)) return 0;
  TTiffIFDWriter ifd(stream, progress, base);
  AddDescriptiveTags(ifd, params, stream, progress, base);
  uint32_t at = 0;
  if (!ifd.Write(0, at) || !LinkIFD(stream, progress, base + 4, at)) {
    progress.Abort();
    return 0;
  }
  return 1;
}

}  // namespace

int32_t TIFFWriteStream(TStream& stream, bool insert, TLXBitmap* bitmap, TIOParamsVals& params,
                        TIOProgress& progress) {
  // Without a bitmap, only a new file of tags can be written; an insert without a bitmap is
  // refused below.
  if (!bitmap && !insert) return WriteTagsOnly(stream, params, progress);
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() == lxNone) {
    progress.Abort();
    return 0;
  }
  // Every TIFF offset is relative to the stream position on entry.
  const int64_t base = stream.Position();
  int32_t images = 1;
  int64_t pointerAt = base + 4;
  uint32_t next = 0;
  if (insert) {
    int32_t count = 0;
    if (!FindInsertPoint(stream, base, params.TIFFImageIndex, pointerAt, next, count)) {
      progress.Abort();
      return 0;
    }
    // The result counts the file's existing IFDs plus the new one, and the new data is appended at
    // the stream's end.
    images = count + 1;
    stream.Seek(0, TSeekOrigin::soEnd);
  } else {
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!TiffPut(stream, progress, header, 8)) return 0;
  }

  TPlan plan;
  plan.bits = params.BitsPerSample;
  plan.samples = params.SamplesPerPixel;
  plan.photometric = params.TIFFPhotometric;
  int code = params.TIFFCompression;
  // The order matters: Bilevel() needs the source set by ChooseWorking, and ChooseCompression
  // overrides the modes that ChooseColours chose.
  ChooseWorking(plan, bitmap, params);
  ChooseColours(plan, code);
  ChooseCompression(plan, code, params);
  // The chosen layout is written back to the record so the caller sees what was stored. The
  // photometric code is recomputed from the final mode.
  params.BitsPerSample = plan.Bilevel() ? 1 : plan.bits;
  params.SamplesPerPixel = plan.samples;
  params.TIFFPhotometric = uint8_t(plan.photometric);
  params.TIFFCompression = uint8_t(CompressionCode(plan));
  if (plan.Bilevel()) params.TIFFPhotometric = plan.Fax() ? 0 : 1;
  else if (plan.mode == cmGrey || plan.mode == cmPalette) params.TIFFPhotometric = plan.mode == cmGrey ? 1 : 3;
  else params.TIFFPhotometric = uint8_t(plan.mode == cmCMYK ? 5 : plan.mode == cmLab ? 7 : plan.mode == cmYCbCr ? 6 : 2);

  // Uncompressed data that cannot fit a 32-bit offset is refused before it is written.
  const int64_t raw = int64_t(plan.source->Height()) * RowBytes(plan);
  uint32_t unused = 0;
  // Only uncompressed data has a size known in advance. Compressed strips are checked one by one
  // by EndStrip.
  if (plan.compression == tcNone && !TiffOffset(stream.Position() + raw, base, unused)) {
    progress.Abort();
    return 0;
  }

  // The IFD writer gathers tags before the data is written, so its image data lands between the
  // header and the IFD.
  TTiffIFDWriter ifd(stream, progress, base);
  AddLeadingTags(ifd, plan, params, stream, progress, base);
  TStrips strips;
  const bool ok = !ifd.Failed() && (plan.compression == tcJPEG
                                        ? WriteJPEGStrip(stream, base, plan, params, progress, strips)
                                        : WriteStrips(stream, base, plan, progress, strips));
  if (!ok || progress.Aborted()) {
    progress.Abort();
    return 0;
  }
  AddStrips(ifd, strips);
  AddTrailingTags(ifd, plan, params);
  uint32_t at = 0;
  // The new IFD's next pointer takes the old pointer's value, so an insert keeps the rest of the
  // chain. `at` receives the IFD's offset.
  if (!ifd.Write(next, at)) {
    progress.Abort();
    return 0;
  }
  // Linking comes last, so a failure before this point leaves the old pointer unchanged.
  return LinkIFD(stream, progress, pointerAt, at) ? images : 0;
}
