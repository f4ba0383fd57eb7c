// The EXIF part of a TIFF IFD the writer builds.
#include "codecs/tiff/tiffexifwrite.h"

#include <cmath>
#include <string>
#include <vector>

#include "codecs/tiff/tiffifd.h"
#include "codecs/tiff/tiffifdwrite.h"
#include "codecs/tiff/tifftags.h"
#include "io/params.h"

// The largest power-of-ten denominator, starting at 1,000,000, that keeps the scaled value within
// kMost is found first, and then the value is rounded. Example: 1/60 keeps d = 1,000,000 and gives
// 16667/1000000; 5000 needs d = 100,000, because 5,000,000,000 is too big, and gives
// 500000000/100000.
void TiffRational(double value, uint32_t& numerator, uint32_t& denominator, bool signedValue) {
  constexpr double kMost = 2147483640.0;
  numerator = 0;
  denominator = 1;
  if (!std::isfinite(value) || (value < 0 && !signedValue)) return;
  double d = 1000000;
  while (d > 1 && std::fabs(value) * d > kMost) d /= 10;
  const double n = std::round(value * d);
  const double most = signedValue ? 2147483647.0 : 4294967295.0;
  // Past the type's range even over 1: the nearest value it holds.
  const double clamped = n > most ? most : n < -2147483648.0 ? -2147483648.0 : n;
  // A negative signed numerator is kept as its two's-complement bit pattern; for example, -1.5
  // becomes 4293467296/1000000.
  numerator = signedValue ? uint32_t(int32_t(clamped)) : uint32_t(clamped);
  denominator = uint32_t(d);
}

namespace {

// The EXIF entries of the record, written to its own IFD.
class TEXIFTags {
public:
  // Wraps an IFD writer and drops fields that are empty, zero or out of range, so callers can pass
  // every record field without testing it first.
  explicit TEXIFTags(TTiffIFDWriter& ifd) : ifd_(ifd) {}
  void Text(uint16_t tag, const std::string& s) {
    if (!s.empty()) ifd_.Ascii(tag, s);
  }
  void Short(uint16_t tag, int32_t v) {
    // Values outside 1..65535 are skipped, so 0 and negative values mean the field is absent.
    if (v > 0 && v <= 0xFFFF) ifd_.Short(tag, uint16_t(v));
  }
  void Real(uint16_t tag, double v, bool signedValue = false) {
    if (v == 0 || !std::isfinite(v)) return;
    uint32_t n = 0, d = 1;
    TiffRational(v, n, d, signedValue);
    // An unsigned value that rounds to 0, such as 1e-7, or any negative one is left out. A signed
    // value is written even as 0/d.
    if (n == 0 && !signedValue) return;
    ifd_.Raw(tag, signedValue ? ttSRational : ttRational, 1, Pair(n, d));
  }
  // The whole array is written when at least one value is non-zero. Negative or non-finite members
  // still take a 0/1 slot, so the count matches the input.
  void Reals(uint16_t tag, const double* v, size_t count) {
    bool any = false;
    std::vector<uint32_t> pairs;
    for (size_t i = 0; i < count; ++i) {
      uint32_t n = 0, d = 1;
      TiffRational(v[i], n, d);
      any = any || v[i] != 0;
      pairs.push_back(n), pairs.push_back(d);
    }
    if (any) ifd_.Rationals(tag, pairs);
  }
  // UNDEFINED of a fixed size (versions "0220", one-byte codes).
  void Undefined(uint16_t tag, const std::string& s, size_t size) {
    if (s.empty()) return;
    // The bytes are resized to exactly size: longer strings are cut and shorter ones zero-padded,
    // so "02" is written as '0', '2', 0, 0.
    std::vector<uint8_t> b(s.begin(), s.end());
    b.resize(size, 0);
    ifd_.Raw(tag, ttUndefined, uint32_t(size), b);
  }

private:
  // Little-endian bytes, the only order the IFD writer uses.
  static std::vector<uint8_t> Pair(uint32_t n, uint32_t d) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24),
            uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
  }
  TTiffIFDWriter& ifd_;
};

// Each field goes through a filter that omits absent values. The call order does not matter
// because Write sorts the entries by tag, but values longer than 4 bytes reach the stream at the
// moment they are added.
void WriteEXIFIFD(TTiffIFDWriter& exif, const TIOParamsVals& p) {
  TEXIFTags t(exif);
  t.Real(33434, p.EXIFExposureTime);
  t.Real(33437, p.EXIFFNumber);
  t.Short(34850, p.EXIFExposureProgram);
  std::vector<uint16_t> iso;
  // ISO values outside 1..65535 are dropped one by one, and the tag is written only if some
  // remain.
  for (int32_t v : p.EXIFISOSpeedRatings)
    if (v > 0 && v <= 0xFFFF) iso.push_back(uint16_t(v));
  if (!iso.empty()) exif.Shorts(34855, iso);
  t.Undefined(36864, p.EXIFExifVersion, 4);
  t.Text(36867, p.EXIFDateTimeOriginal);
  t.Text(36868, p.EXIFDateTimeDigitized);
  t.Real(37122, p.EXIFCompressedBitsPerPixel);
  t.Real(37377, p.EXIFShutterSpeedValue, true);
  t.Real(37378, p.EXIFApertureValue);
  t.Real(37379, p.EXIFBrightnessValue, true);
  t.Real(37380, p.EXIFExposureBiasValue, true);
  t.Real(37381, p.EXIFMaxApertureValue);
  t.Real(37382, p.EXIFSubjectDistance);
  t.Short(37383, p.EXIFMeteringMode);
  t.Short(37384, p.EXIFLightSource);
  t.Short(37385, p.EXIFFlash);
  t.Real(37386, p.EXIFFocalLength);
  if (!p.EXIFUserComment.empty() || !p.EXIFUserCommentCode.empty()) {
    // The 8-byte character code, then the text.
    std::string code = p.EXIFUserCommentCode.empty() ? std::string("ASCII\0\0\0", 8) : p.EXIFUserCommentCode;
    // A code shorter than 8 bytes is zero-padded and a longer one is cut, so the text always
    // starts at byte 8. A code with no comment text still writes its 8 bytes.
    code.resize(8, '\0');
    const std::string all = code + p.EXIFUserComment;
    exif.Raw(37510, ttUndefined, uint32_t(all.size()), std::vector<uint8_t>(all.begin(), all.end()));
  }
  t.Text(37520, p.EXIFSubsecTime);
  t.Text(37521, p.EXIFSubsecTimeOriginal);
  t.Text(37522, p.EXIFSubsecTimeDigitized);
  t.Undefined(40960, p.EXIFFlashPixVersion, 4);
  t.Short(40961, p.EXIFColorSpace);
  if (p.EXIFPixelXDimension > 0) exif.Long(40962, uint32_t(p.EXIFPixelXDimension));
  if (p.EXIFPixelYDimension > 0) exif.Long(40963, uint32_t(p.EXIFPixelYDimension));
  t.Text(40964, p.EXIFRelatedSoundFile);
  t.Real(41486, p.EXIFFocalPlaneXResolution);
  t.Real(41487, p.EXIFFocalPlaneYResolution);
  t.Short(41488, p.EXIFFocalPlaneResolutionUnit);
  t.Real(41493, p.EXIFExposureIndex);
  t.Short(41495, p.EXIFSensingMethod);
  // File source and scene type are single UNDEFINED bytes; 0 and values above 255 are left out.
  if (p.EXIFFileSource > 0 && p.EXIFFileSource < 256) exif.Raw(41728, ttUndefined, 1, {uint8_t(p.EXIFFileSource)});
  if (p.EXIFSceneType > 0 && p.EXIFSceneType < 256) exif.Raw(41729, ttUndefined, 1, {uint8_t(p.EXIFSceneType)});
}

}  // namespace

// The IFD 0 fields are added first. The EXIF IFD is then written to the stream at once, so its
// offset is known and can go into tgExifIFD before the caller writes ifd itself.
void AddTiffEXIF(TTiffIFDWriter& ifd, const TIOParamsVals& p, TStream& stream, TIOProgress& progress,
                 int64_t base) {
  TEXIFTags t(ifd);
  t.Text(tgImageDescription, p.EXIFImageDescription);
  uint32_t n = 0, d = 1;
  // Both resolutions are always written, as 0/1 when the value is negative or not finite, and
  // ResolutionUnit is always added too.
  TiffRational(p.EXIFXResolution(), n, d);
  ifd.Rationals(tgXResolution, {n, d});
  TiffRational(p.EXIFYResolution(), n, d);
  ifd.Rationals(tgYResolution, {n, d});
  // An orientation outside 1..8 is left out.
  if (p.EXIFOrientation() >= 1 && p.EXIFOrientation() <= 8) ifd.Short(tgOrientation, uint16_t(p.EXIFOrientation()));
  ifd.Short(tgResolutionUnit, 2);
  t.Text(tgSoftware, p.EXIFSoftware);
  t.Text(tgMake, p.EXIFMake);
  t.Text(tgModel, p.EXIFModel);
  t.Text(tgDateTime, p.EXIFDateTime);
  t.Reals(tgWhitePoint, p.EXIFWhitePoint.data(), p.EXIFWhitePoint.size());
  t.Short(tgYCbCrPositioning, p.EXIFYCbCrPositioning);
  t.Reals(tgPrimaryChromaticities, p.EXIFPrimaryChromaticities.data(), p.EXIFPrimaryChromaticities.size());
  t.Reals(tgYCbCrCoefficients, p.EXIFYCbCrCoefficients.data(), p.EXIFYCbCrCoefficients.size());
  t.Reals(tgReferenceBlackWhite, p.EXIFReferenceBlackWhite.data(), p.EXIFReferenceBlackWhite.size());
  t.Text(tgCopyright, p.EXIFCopyright);

  // A second writer over the same stream and base. Its long values land in the stream during
  // WriteEXIFIFD, ahead of its directory.
  TTiffIFDWriter exif(stream, progress, base);
  WriteEXIFIFD(exif, p);
  uint32_t at = 0;
  // next = 0 makes the EXIF IFD a chain of one. On failure the main IFD is marked failed, so its
  // own Write returns false, and no pointer tag is added.
  if (!exif.Write(0, at)) {
    ifd.Fail();
    return;
  }
  ifd.Long(tgExifIFD, at);
}
