#pragma once
// TMetafile: a Windows metafile (EMF, or WMF with or without its placeable
// header) held in memory and played onto 32-bit pixels. Our own player over
// libUEMF's record layouts and checks and cairo's drawing; it needs no windowing
// system. Bytes that are not a metafile, or a header that does not hold
// together, give an empty metafile (Width and Height 0).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/metafile/mfdib.h"
#include "platform/metafile/mfstate.h"

namespace mf {
class TMfDraw;
}

class TMetafile {
public:
  // Takes the bytes of a file; false (and empty) when they are no metafile.
  bool LoadFromMemory(const uint8_t* data, size_t size);
  // Raises EStreamError when the file cannot be read.
  bool LoadFromFile(const std::string& fileName);
  void Clear();

  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  bool Enhanced() const { return enhanced_; }
  // The picture's own size in pixels at 96 dots per inch.
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Plays the whole picture scaled to pictureWidth x pictureHeight onto the
  // band of its rows [top, top + rows): pixels holds rows of width 32-bit
  // values (0x00RRGGBB, the format of cairo's RGB24) stride bytes apart, and
  // keeps what is not painted.
  void Play(uint32_t* pixels, int stride, int width, int rows, int top, int pictureWidth,
            int pictureHeight) const;

  // Decodes JPEG and PNG pictures embedded in bitmap records.
  mf::TImageDecoder Decoder;

private:
  bool ReadEmfHeader();
  bool ReadWmfHeader();
  void MeasureWmf();
  void SetUpWmf(mf::TMfDraw& draw, const mf::TXForm& out) const;

  std::vector<uint32_t> words_;  // the bytes, 4-aligned for the record layouts
  size_t size_ = 0;
  bool enhanced_ = false;
  int width_ = 0, height_ = 0;
  // EMF: the picture frame (hundredths of a millimetre), the bounds (device
  // pixels) and the reference device's pixels per millimetre.
  double frameL_ = 0, frameT_ = 0, frameW_ = 0, frameH_ = 0;
  double pxPerMmX_ = 96 / 25.4, pxPerMmY_ = 96 / 25.4;
  bool useBounds_ = false;
  // WMF: the window of the picture, where records start, the object table size.
  double winX_ = 0, winY_ = 0, winW_ = 0, winH_ = 0;
  size_t recordsAt_ = 0;
  int objects_ = 0;
  std::optional<mf::TRect> drawn_;  // what the records draw, window units from the window's origin
};
