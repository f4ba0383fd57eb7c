#pragma once
// What one IFD says: the tags that steer decoding, with their defaults, and the
// record fields the reader fills from the IFD and its EXIF IFD.
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/tiffifd.h"

class TIOParamsVals;

// TIFF tag numbers the reader uses.
enum TTiffTag : uint16_t {
  tgImageWidth = 256, tgImageLength = 257, tgBitsPerSample = 258, tgCompression = 259,
  tgPhotometric = 262, tgFillOrder = 266, tgDocumentName = 269, tgImageDescription = 270,
  tgMake = 271, tgModel = 272, tgStripOffsets = 273, tgOrientation = 274, tgSamplesPerPixel = 277,
  tgRowsPerStrip = 278, tgStripByteCounts = 279, tgXResolution = 282, tgYResolution = 283,
  tgPlanarConfig = 284, tgPageName = 285, tgXPosition = 286, tgYPosition = 287, tgT4Options = 292,
  tgT6Options = 293, tgResolutionUnit = 296, tgPageNumber = 297, tgSoftware = 305, tgDateTime = 306,
  tgPredictor = 317, tgWhitePoint = 318, tgPrimaryChromaticities = 319, tgColorMap = 320,
  tgTileWidth = 322, tgTileLength = 323, tgTileOffsets = 324, tgTileByteCounts = 325,
  tgExtraSamples = 338, tgSampleFormat = 339, tgJPEGTables = 347, tgJPEGProc = 512,
  tgJPEGInterchangeFormat = 513, tgJPEGInterchangeFormatLength = 514, tgYCbCrCoefficients = 529,
  tgYCbCrPositioning = 531, tgReferenceBlackWhite = 532, tgCopyright = 33432,
  tgAnnotations = 32932, tgIPTC = 33723, tgExifIFD = 34665,
};

// TIFF Compression values.
enum TTiffCompression : uint32_t {
  tcNone = 1, tcCCITTRLE = 2, tcGroup3 = 3, tcGroup4 = 4, tcLZW = 5, tcOldJPEG = 6, tcJPEG = 7,
  tcAdobeDeflate = 8, tcPackBits = 32773, tcDeflate = 32946,
};

// PhotometricInterpretation values.
enum TTiffPhotometric : uint32_t {
  tpWhiteIsZero = 0, tpBlackIsZero = 1, tpRGB = 2, tpPalette = 3, tpMask = 4, tpCMYK = 5, tpYCbCr = 6,
  tpCIELab = 8,
};

// Most samples per pixel the reader takes (RGB or CMYK with a few extra samples).
inline constexpr uint32_t kMaxTiffSamples = 8;

struct TTiffLayout {
  int64_t Width = 0, Height = 0;
  uint32_t Bits = 1;
  bool BitsEqual = true;  // every BitsPerSample value the same
  uint32_t Compression = tcNone;
  uint32_t Photometric = tpRGB;
  uint32_t FillOrder = 1;
  uint32_t Samples = 1;
  int64_t RowsPerStrip = 0;  // at least 1 and at most Height once read
  uint32_t Planar = 1;
  uint32_t T4Options = 0;
  uint32_t Predictor = 1;
  uint32_t SampleFormat = 1;
  uint32_t ExtraSamples = 0;
  std::vector<uint32_t> ColorMap;  // 3 x 2^Bits values when present
  bool Tiled = false;
  int64_t TileWidth = 0, TileLength = 0;
  // Strip or tile offsets and byte counts (TIFF offsets); Counts may be shorter.
  std::vector<uint32_t> Offsets, Counts;
  std::vector<uint8_t> JPEGTables;
  uint32_t JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0;
  uint32_t Orientation = 1;
  std::string Software;
  bool BigEndian = false;  // the file's byte order (16-bit samples are stored in it)

  bool Palette() const { return Photometric == tpPalette; }
  bool Grey() const { return Photometric == tpWhiteIsZero || Photometric == tpBlackIsZero; }
  bool Fax() const { return Compression >= tcCCITTRLE && Compression <= tcGroup4; }
  // Bytes of one decoded row of `pixels` pixels (all samples, or one plane).
  int64_t RowBytes(int64_t pixels, bool onePlane = false) const {
    return (pixels * Bits * (onePlane ? 1 : Samples) + 7) / 8;
  }
};

// The steering tags of the IFD with their defaults (and the bilevel rule: a
// one-sample 1-bit fax or uncompressed image without PhotometricInterpretation
// is WhiteIsZero).
TTiffLayout ReadTiffLayout(const TTiffDir& dir);

// The record's TIFF fields, resolution, colour map, strings, IPTC list and
// annotations from the IFD (step 4 of the read); the EXIF IFD when there is one.
void FillTiffParams(const TTiffDir& dir, const TTiffLayout& layout, TIOParamsVals& params);
void ReadTiffEXIF(const TTiffDir& dir, TIOParamsVals& params);

// The record's TIFFCompression code of a Compression value.
uint8_t TiffCompressionCode(uint32_t compression, uint32_t t4Options);
