#pragma once
// Helpers of the TIFF reader tests: our decode of a TIFF as RGBA, libtiff's
// (tiff2rgba) and the layout of a file's image.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiffpixels.h"
#include "codecs/tiff/tifftags.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"
#include "tests/support/tiffbits.h"

struct TTiffDecode {
  bool Ok = false;
  int32_t Count = 0;
  TRGBAImage Image;
  TLXPixelFormat Format = lxNone;
};

// Our reading of image `index` of the bytes; `setup` may change the record first.
template <class Setup>
TTiffDecode DecodeTiff(const std::vector<uint8_t>& bytes, int index, Setup setup) {
  TMemoryStream s(bytes);
  TLXBitmap b;
  TIOParamsVals p(nullptr);
  p.TIFFImageIndex = index;
  setup(p);
  std::atomic<bool> abortFlag{false};
  TIOProgress progress;
  progress.abort = &abortFlag;
  std::unique_ptr<TLXMask> mask;
  TTiffDecode d;
  TIFFReadStream(s, &b, p, progress, false, mask, d.Count);
  d.Ok = !abortFlag;
  if (d.Ok) {
    d.Format = b.PixelFormat();
    d.Image = FromBitmap(b, mask.get());
  }
  return d;
}

inline TTiffDecode DecodeTiff(const std::vector<uint8_t>& bytes, int index = 0) {
  return DecodeTiff(bytes, index, [](TIOParamsVals&) {});
}

// libtiff's reading through tiff2rgba (RGBA, premultiplied where the file's
// alpha is unassociated); empty when libtiff refuses the file.
// complained: libtiff reported an error while decoding.
inline TRGBAImage LibtiffRGBA(const std::string& file, const std::string& dir, bool* complained = nullptr) {
  const std::string out = dir + "/rgba.tif";
  std::remove(out.c_str());
  std::string text;
  if (RunTool("tiff2rgba -c none '" + file + "' '" + out + "'", &text) != 0) return {};
  if (complained) {
    // Anything tiff2rgba says that is not a warning is a complaint about the data.
    *complained = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line.find("Warning") == std::string::npos) *complained = true;
  }
  const auto f = ReadFileBytes(out);
  const TTestTiff t = ParseTestTiff(f);
  if (!t.Ok || t.SamplesPerPixel != 4 || t.BitsPerSample != 8) return {};
  TRGBAImage img;
  img.Width = int(t.Width);
  img.Height = int(t.Height);
  img.Pixels = TestTiffAllStrips(f, t);
  if (img.Pixels.size() != size_t(img.Width) * img.Height * 4) return {};
  return img;
}

// The layout of the first image of the bytes (Ok false when they hold no TIFF).
inline TTiffLayout LayoutOf(const std::vector<uint8_t>& bytes, bool& ok) {
  TMemoryStream s(bytes);
  TTiffFile file(s);
  ok = false;
  if (!file.Ok()) return {};
  std::vector<TTiffEntry> entries;
  file.Walk(0, entries, ok);
  if (!ok) return {};
  TTiffLayout l = ReadTiffLayout(TTiffDir(file, std::move(entries)));
  l.BigEndian = file.BigEndian();
  return l;
}

// The greatest channel difference between two pictures of the same size, with
// a colour under partial alpha taken either as stored or premultiplied; -1 when
// the sizes or the alpha differ.
inline int RGBADifference(const TRGBAImage& ours, const TRGBAImage& theirs, int alphaTolerance = 0) {
  if (ours.Width != theirs.Width || ours.Height != theirs.Height || ours.Pixels.size() != theirs.Pixels.size())
    return -1;
  int worst = 0;
  for (size_t i = 0; i < ours.Pixels.size(); i += 4) {
    const uint8_t* a = &ours.Pixels[i];
    const uint8_t* b = &theirs.Pixels[i];
    if (std::abs(int(a[3]) - int(b[3])) > alphaTolerance) return -1;
    for (int c = 0; c < 3; ++c) {
      int d = std::abs(int(a[c]) - int(b[c]));
      if (a[3] < 255) d = std::min(d, std::abs((a[c] * a[3] + 127) / 255 - int(b[c])));
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// Why our pixels may differ from libtiff's for a layout, and by how much.
struct TRule {
  bool Compare = true;
  int Tolerance = 0;
  const char* Why = "";
};

inline TRule RuleFor(const TTiffLayout& l) {
  if (l.Orientation != 1) return {false, 0, "libtiff turns orientations 2-4 only; ours are tested apart"};
  if (l.Photometric == tpCIELab) return {false, 0, "CIELab goes through our own converter, not libtiff's"};
  if (l.Palette() && !l.ColorMap.empty() &&
      *std::max_element(l.ColorMap.begin(), l.ColorMap.end()) < 256)
    return {false, 0, "an 8-bit colour map: libtiff guesses, we take the high bytes"};
  if (l.Photometric == tpBlackIsZero && l.Bits == 1 && (l.Compression == tcCCITTRLE || l.Compression == tcGroup4))
    return {false, 0, "BlackIsZero fax data keeps the coded colours with us, libtiff inverts them"};
  if (l.FillOrder == 2 && l.Bits < 8 && !l.Fax())
    return {false, 0, "FillOrder 2 with sub-byte samples: libtiff keeps the stored bit order, we reverse it"};
  if (l.Compression == tcOldJPEG) return {true, 48, "libtiff decodes old JPEG with its own YCbCr conversion"};
  if (l.Compression == tcJPEG) return {true, 2, "the same libjpeg, small rounding differences"};
  if (l.Grey() && l.Bits == 4) return {true, 17, "4-bit grey is multiplied by 16, libtiff by 17"};
  if (l.Bits == 16) return {true, 1, "libtiff scales 16 bits to 8, we take the high byte"};
  if (l.Photometric == tpCMYK) return {true, 1, ""};
  return {};
}

// Whether our refusal of a layout libtiff reads is by the rules (outside our table).
inline bool RefusalExpected(const TTiffLayout& l) {
  static const uint32_t kCompressions[] = {tcNone, tcCCITTRLE, tcGroup3, tcGroup4, tcLZW, tcOldJPEG, tcJPEG,
                                           tcAdobeDeflate, tcPackBits, tcDeflate};
  if (std::find(std::begin(kCompressions), std::end(kCompressions), l.Compression) == std::end(kCompressions))
    return true;
  if (l.Compression == tcJPEG || l.Compression == tcOldJPEG) return l.Planar == 2 && l.Samples > 1;
  if (!(l.Bits == 1 || l.Bits == 2 || l.Bits == 4 || l.Bits == 8 || l.Bits == 16)) return true;
  if (l.Planar == 2 && l.Samples > 1 && l.Bits < 8) return true;
  return TiffPixelKind(l) == tkNone;
}

// Compares our decode of a file with libtiff's; returns a complaint or "".
inline std::string CheckAgainstLibtiff(const std::string& file, const std::string& dir, int& compared) {
  const auto bytes = ReadFileBytes(file);
  bool ok = false;
  const TTiffLayout l = LayoutOf(bytes, ok);
  bool complained = false;
  const TRGBAImage theirs = LibtiffRGBA(file, dir, &complained);
  if (theirs.Pixels.empty()) return "";  // libtiff refuses it: ours must only not crash
  const TTiffDecode ours = DecodeTiff(bytes);
  if (!ok) return "";                    // BigTIFF and other headers we do not read
  // Data libtiff itself reports as bad (a bad fax code) we refuse by the rules.
  if (!ours.Ok) return RefusalExpected(l) || complained ? "" : "refused";
  const TRule rule = RuleFor(l);
  // libtiff's pixels of data it complains about are partial.
  if (!rule.Compare || complained) return "";
  ++compared;
  const int diff = RGBADifference(ours.Image, theirs, l.Bits == 16 ? 1 : 0);
  if (diff < 0) return "size or alpha differs";
  if (diff > rule.Tolerance) return "differs by " + std::to_string(diff);
  return "";
}

