/*
 * Turns a parsed IFD into the reader's layout and the record's parameters. ReadTiffLayout gathers
 * sizes, coding and piece offsets, fills in defaults and repairs odd values. FillTiffParams takes
 * that layout and copies sizes, resolution, text tags, the colour map, IPTC and annotations into
 * the record. ReadTiffEXIF follows the EXIF pointer to a second directory and copies its tags into
 * the same record. TiffCompressionCode maps TIFF compression values onto the record's own
 * numbering.
 */
#include "codecs/tiff/tifftags.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "image/annotations.h"
#include "image/metadata.h"
#include "io/params.h"

namespace {

// Trunc of a resolution or position into the int32 range.
int32_t TruncClamped(double v) {
  // NaN and zero give 0, and negatives truncate toward zero. Values at or below -2^31 give 0
  // rather than INT32_MIN, and values from 2^31-1 up give INT32_MAX. Example: 299.9 gives 299,
  // -3.7 gives -3.
  if (!(v > 0)) return v < 0 && v > -2147483648.0 ? int32_t(v) : 0;
  return v >= 2147483647.0 ? INT32_MAX : int32_t(v);
}

template <size_t N>
void CopyReals(const TTiffDir& dir, uint16_t tag, std::array<double, N>& to) {
  // At most N values are copied; entries past what the tag holds keep their previous contents.
  const auto v = dir.Reals(tag, N);
  for (size_t i = 0; i < N && i < v.size(); ++i) to[i] = v[i];
}

// An UNDEFINED version tag ("0230") as text.
std::string VersionText(const TTiffDir& dir, uint16_t tag) {
  // At most four bytes are read, cut at the first zero byte.
  const auto raw = dir.Bytes(tag, 4);
  return std::string(raw.begin(), std::find(raw.begin(), raw.end(), 0));
}

}  // namespace

uint8_t TiffCompressionCode(uint32_t compression, uint32_t t4Options) {
  switch (compression) {
    case tcNone: return 0;
    case tcCCITTRLE: return 1;
    // Group 3 is split by bit 0 of T4Options: 2D coding gives 3, 1D gives 2. Every compression not
    // listed gives 9.
    case tcGroup3: return (t4Options & 1) ? 3 : 2;
    case tcGroup4: return 4;
    case tcLZW: return 5;
    case tcOldJPEG: return 6;
    case tcJPEG: return 7;
    case tcPackBits: return 8;
    default: return 9;
  }
}

TTiffLayout ReadTiffLayout(const TTiffDir& dir) {
  TTiffLayout l;
  l.Width = dir.UInt(tgImageWidth, 0);
  l.Height = dir.UInt(tgImageLength, 0);
  l.Samples = dir.UInt(tgSamplesPerPixel, 1);
  // The first value for each sample: files that carry more values than samples exist.
  const auto bits = dir.Integers(tgBitsPerSample, std::clamp<uint32_t>(l.Samples, 1, kMaxTiffSamples + 1));
  // A missing BitsPerSample counts as 1 bit.
  l.Bits = bits.empty() ? 1 : bits[0];
  l.BitsEqual = std::all_of(bits.begin(), bits.end(), [&](uint32_t b) { return b == l.Bits; });
  l.Compression = dir.UInt(tgCompression, tcNone);
  l.Photometric = dir.UInt(tgPhotometric, tpRGB);
  // With no Photometric tag, one 1-bit sample with a compression from tcNone to tcGroup4 is read
  // as WhiteIsZero.
  if (!dir.Has(tgPhotometric) && l.Samples == 1 && l.Bits == 1 && l.Compression >= tcNone &&
      l.Compression <= tcGroup4)
    l.Photometric = tpWhiteIsZero;
  l.FillOrder = dir.UInt(tgFillOrder, 1);
  const uint32_t rps = dir.UInt(tgRowsPerStrip, 0);
  // Zero, UINT32_MAX or a value past the height means one strip of the whole height. Example:
  // Height 100 with rps 0 gives 100.
  l.RowsPerStrip = rps == 0 || rps == UINT32_MAX || rps > l.Height ? l.Height : rps;
  l.Planar = dir.UInt(tgPlanarConfig, 1);
  l.T4Options = dir.UInt(tgT4Options, 0);
  l.Predictor = dir.UInt(tgPredictor, 1);
  l.SampleFormat = dir.UInt(tgSampleFormat, 1);
  l.ExtraSamples = dir.UInt(tgExtraSamples, 0);
  if (dir.Has(tgColorMap)) l.ColorMap = dir.Integers(tgColorMap, 3 * 65536);
  // Tiles when either size is given; a missing one is taken as 0 and refused later.
  const uint32_t tw = dir.UInt(tgTileWidth, 0), tl = dir.UInt(tgTileLength, 0);
  // Offsets come from the tile tags, or from the strip tags when TileOffsets is absent.
  l.Tiled = tw > 0 || tl > 0;
  if (l.Tiled) {
    l.TileWidth = tw;
    l.TileLength = tl;
    const bool tileTags = dir.Has(tgTileOffsets);
    l.Offsets = dir.Integers(tileTags ? tgTileOffsets : tgStripOffsets);
    l.Counts = dir.Integers(tileTags ? tgTileByteCounts : tgStripByteCounts);
  } else {
    l.Offsets = dir.Integers(tgStripOffsets);
    l.Counts = dir.Integers(tgStripByteCounts);
  }
  if (dir.Has(tgJPEGTables)) l.JPEGTables = dir.Bytes(tgJPEGTables, INT64_MAX);
  // A RowsPerStrip past the picture with more strips than one per plane (a value
  // that overflowed in the writer): the strips share the rows evenly.
  const int64_t planes = l.Planar == 2 ? std::max<int64_t>(1, l.Samples) : 1;
  const int64_t perPlane = int64_t(l.Offsets.size()) / planes;
  // Uses the raw rps, so UINT32_MAX still means one strip. Example: Height 100, rps 5000, 4
  // offsets, contiguous: perPlane 4 gives RowsPerStrip 25. Planar 2 with 3 samples and 6 offsets
  // gives perPlane 2, so 50.
  if (!l.Tiled && rps != UINT32_MAX && rps > l.Height && perPlane > 1)
    l.RowsPerStrip = (l.Height + perPlane - 1) / perPlane;
  l.JPEGProc = dir.UInt(tgJPEGProc, 0);
  l.JPEGInterchangeFormat = dir.UInt(tgJPEGInterchangeFormat, 0);
  l.JPEGInterchangeFormatLength = dir.UInt(tgJPEGInterchangeFormatLength, 0);
  l.Orientation = dir.UInt(tgOrientation, 1);
  l.Software = dir.String(tgSoftware);
  return l;
}

void FillTiffParams(const TTiffDir& dir, const TTiffLayout& l, TIOParamsVals& p) {
  // Values are clamped to INT32_MAX before they are narrowed to int32.
  p.Width = int32_t(std::min<int64_t>(l.Width, INT32_MAX));
  p.Height = int32_t(std::min<int64_t>(l.Height, INT32_MAX));
  p.BitsPerSample = int32_t(std::min<uint32_t>(l.Bits, INT32_MAX));
  p.SamplesPerPixel = int32_t(std::min<uint32_t>(l.Samples, INT32_MAX));
  p.TIFFCompression = TiffCompressionCode(l.Compression, l.T4Options);
  // CIELab is stored as 7; any other photometric value is capped at 255.
  p.TIFFPhotometric = l.Photometric == tpCIELab ? 7 : uint8_t(std::min<uint32_t>(l.Photometric, 255));
  p.TIFFPlanarConfig = int32_t(std::min<uint32_t>(l.Planar, INT32_MAX));
  p.SetTIFFOrientation(int32_t(std::min<uint32_t>(l.Orientation, INT32_MAX)));

  // The unit defaults to 2. Unit 3 (centimetres) scales by 2.54, so 118.11 gives 299.99, truncated
  // to 299. A missing or zero resolution becomes 300 dpi, and the positions scale the same way.
  const uint32_t unit = dir.UInt(tgResolutionUnit, 2);
  const double f = unit == 3 ? 2.54 : 1.0;
  const int32_t dpiX = TruncClamped(dir.Real(tgXResolution, 0) * f);
  const int32_t dpiY = TruncClamped(dir.Real(tgYResolution, 0) * f);
  p.SetDpiX(dpiX == 0 ? 300 : dpiX);
  p.SetDpiY(dpiY == 0 ? 300 : dpiY);
  p.TIFFXPos = TruncClamped(dir.Real(tgXPosition, 0) * f);
  p.TIFFYPos = TruncClamped(dir.Real(tgYPosition, 0) * f);
  p.EXIFResolutionUnit = int32_t(std::min<uint32_t>(unit, INT32_MAX));

  p.TIFFDocumentName = dir.String(tgDocumentName);
  p.TIFFImageDescription = dir.String(tgImageDescription);
  p.TIFFPageName = dir.String(tgPageName);
  // PageNumber holds the page and then the page count; each missing value gives 0.
  const auto page = dir.Integers(tgPageNumber, 2);
  p.TIFFPageNumber = page.size() > 0 ? int32_t(page[0]) : 0;
  p.TIFFPageCount = page.size() > 1 ? int32_t(page[1]) : 0;
  p.EXIFMake = dir.String(tgMake);
  p.EXIFModel = dir.String(tgModel);
  p.EXIFSoftware = l.Software;
  p.EXIFDateTime = dir.String(tgDateTime);
  p.EXIFCopyright = dir.String(tgCopyright);
  p.EXIFYCbCrPositioning = int32_t(dir.UInt(tgYCbCrPositioning, 0) & 0xFFFF);
  CopyReals(dir, tgPrimaryChromaticities, p.EXIFPrimaryChromaticities);
  CopyReals(dir, tgYCbCrCoefficients, p.EXIFYCbCrCoefficients);
  CopyReals(dir, tgReferenceBlackWhite, p.EXIFReferenceBlackWhite);

  // The colour map: 2^bits entries, the high byte of each 16-bit value.
  if (l.Bits <= 8 && !l.ColorMap.empty()) {
    // TIFF stores all red values, then all green, then all blue, n of each, so entry i reads
    // positions 2n+i, n+i and i. Example: Bits 4 gives n 16 and needs 48 values. A shorter map
    // leaves the record's count and colours untouched.
    const size_t n = size_t(1) << l.Bits;
    if (l.ColorMap.size() >= 3 * n) {
      p.SetColorMapCount(int32_t(n));
      for (size_t i = 0; i < n; ++i)
        p.ColorMap[i] = TRGB{uint8_t(l.ColorMap[2 * n + i] >> 8), uint8_t(l.ColorMap[n + i] >> 8),
                             uint8_t(l.ColorMap[i] >> 8)};
    }
  }

  // When the tag is absent, the IPTC records are cleared; the annotations, by contrast, are left
  // as they were.
  if (dir.Has(tgIPTC)) {
    const auto block = dir.Bytes(tgIPTC, INT64_MAX);
    p.IPTCInfo->LoadFromBlock(block.data(), int64_t(block.size()));
  } else {
    p.IPTCInfo->ClearRecords();
  }
  if (dir.Has(tgAnnotations)) {
    const auto block = dir.Bytes(tgAnnotations, INT64_MAX);
    p.ImagingAnnotations->LoadAnnotations(block.data(), int64_t(block.size()));
  }
}

void ReadTiffEXIF(const TTiffDir& dir, TIOParamsVals& p) {
  const TTiffEntry* ptr = dir.Find(tgExifIFD);
  if (!ptr) return;
  // The pointer tag's first value is the directory's offset; a missing or unreadable directory
  // returns before EXIFPresent is set.
  const auto at = dir.File().Integers(*ptr, 1);
  std::vector<TTiffEntry> entries;
  if (at.empty() || !dir.File().ReadIFD(at[0], entries)) return;
  const TTiffDir e(dir.File(), std::move(entries));
  p.EXIFPresent = true;
  // Keeps only the low 16 bits of a tag's first value.
  auto i16 = [&](uint16_t tag) { return int32_t(e.UInt(tag, 0) & 0xFFFF); };
  p.EXIFExposureTime = e.Real(33434, 0);
  p.EXIFFNumber = e.Real(33437, 0);
  p.EXIFExposureProgram = i16(34850);
  // At most two ISO values are read, each cut to 16 bits.
  const auto iso = e.Integers(34855, 2);
  for (size_t i = 0; i < iso.size(); ++i) p.EXIFISOSpeedRatings[i] = int32_t(iso[i] & 0xFFFF);
  p.EXIFExifVersion = VersionText(e, 36864);
  p.EXIFDateTimeOriginal = e.String(36867);
  p.EXIFDateTimeDigitized = e.String(36868);
  p.EXIFCompressedBitsPerPixel = e.Real(37122, 0);
  p.EXIFShutterSpeedValue = e.Real(37377, 0);
  p.EXIFApertureValue = e.Real(37378, 0);
  p.EXIFBrightnessValue = e.Real(37379, 0);
  p.EXIFExposureBiasValue = e.Real(37380, 0);
  p.EXIFMaxApertureValue = e.Real(37381, 0);
  p.EXIFSubjectDistance = e.Real(37382, 0);
  p.EXIFMeteringMode = i16(37383);
  p.EXIFLightSource = i16(37384);
  p.EXIFFlash = i16(37385);
  p.EXIFFocalLength = e.Real(37386, 0);
  p.EXIFSubsecTime = e.String(37520);
  p.EXIFSubsecTimeOriginal = e.String(37521);
  p.EXIFSubsecTimeDigitized = e.String(37522);
  p.EXIFFlashPixVersion = VersionText(e, 40960);
  p.EXIFColorSpace = i16(40961);
  p.EXIFPixelXDimension = int32_t(e.UInt(40962, 0));
  p.EXIFPixelYDimension = int32_t(e.UInt(40963, 0));
  p.EXIFRelatedSoundFile = e.String(40964);
  p.EXIFFocalPlaneXResolution = e.Real(41486, 0);
  p.EXIFFocalPlaneYResolution = e.Real(41487, 0);
  p.EXIFFocalPlaneResolutionUnit = i16(41488);
  p.EXIFExposureIndex = e.Real(41493, 0);
  p.EXIFSensingMethod = i16(41495);
  p.EXIFFileSource = int32_t(e.UInt(41728, 0));
  p.EXIFSceneType = int32_t(e.UInt(41729, 0));
  if (e.Has(37510)) {
    // The read is capped at 1 MiB. The first eight bytes are the character code, and the comment
    // runs from there to the first zero byte; a value shorter than eight bytes is all code and
    // leaves the comment empty.
    const auto raw = e.Bytes(37510, 1 << 20);
    const size_t code = std::min<size_t>(8, raw.size());
    p.EXIFUserCommentCode.assign(raw.begin(), raw.begin() + long(code));
    const auto end = std::find(raw.begin() + long(code), raw.end(), 0);
    p.EXIFUserComment.assign(raw.begin() + long(code), end);
  }
}
