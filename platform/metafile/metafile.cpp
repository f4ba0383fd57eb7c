/*
 * Copies a metafile's bytes into a 4-byte-aligned buffer and checks the EMF header first, falling
 * back to the WMF layout. From the header, or from a WMF's window records, it derives a pixel size
 * at 96 dots per inch. For a WMF, MeasureWmf then plays the records once onto a cairo recording
 * surface to find the area they actually paint. Play builds an output transform that maps the
 * frame, bounds or drawn area onto the requested picture size, shifted by the band's top row, and
 * hands the records to the mf player. A failed header check clears the object, so Empty() is true.
 */
#include "platform/metafile/metafile.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/metafile/mfdraw.h"
#include "platform/metafile/mfrecord.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// A size in pixels, or 0 when it does not fit an int.
int PixelSize(double v) {
  // Rounding comes first, so 0.6 becomes 1 and is kept, while 0.4 becomes 0 and reports no size.
  v = std::round(std::fabs(v));
  return v >= 1 && v <= double(std::numeric_limits<int32_t>::max()) ? int(v) : 0;
}

}  // namespace

void TMetafile::Clear() {
  words_.clear();
  size_ = 0;
  enhanced_ = false;
  width_ = height_ = 0;
  // drawn_ is reset so that a WMF loaded later is measured afresh and not fitted to an earlier
  // drawn area.
  drawn_.reset();
}

bool TMetafile::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  const int64_t size = file.Size();
  // A negative reported size is treated as 0. The buffer is then empty, the read is skipped, and
  // LoadFromMemory rejects it by its minimum size.
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
  if (!bytes.empty() && file.Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) {
    Clear();
    return false;
  }
  return LoadFromMemory(bytes.data(), bytes.size());
}

bool TMetafile::LoadFromMemory(const uint8_t* data, size_t size) {
  Clear();
  // 18 bytes covers the WMF header fields read later; anything shorter is rejected before copying.
  if (!data || size < 18) return false;
  // The size is rounded up to whole words: 19 bytes gives 5 words (20 bytes). The padding stays
  // zero, and size_ keeps the true length for the parsers.
  words_.assign((size + 3) / 4, 0);
  std::memcpy(words_.data(), data, size);
  size_ = size;
  // An EMF needs a first record type of 1, room for the 88-byte fixed header, and the signature at
  // offset 40. Anything else is parsed as a WMF.
  const bool ok = GetLE32(data) == 1 && size >= 88 && GetLE32(data + 40) == kEmfSignature ? ReadEmfHeader()
                                                                                          : ReadWmfHeader();
  // A header can parse yet give a zero size, for example a frame so small that PixelSize rounds it
  // to 0; that also counts as failure.
  if (!ok || width_ <= 0 || height_ <= 0) {
    Clear();
    return false;
  }
  // MeasureWmf runs only after a good WMF header, because it plays from recordsAt_ with objects_.
  if (!enhanced_) MeasureWmf();
  return true;
}

bool TMetafile::ReadEmfHeader() {
  const auto* p = reinterpret_cast<const uint8_t*>(words_.data());
  const uint32_t headerSize = GetLE32(p + 4);
  // The header must be at least the fixed 88 bytes and must lie within the data.
  if (headerSize < 88 || headerSize > size_) return false;
  enhanced_ = true;
  auto i32 = [&](size_t off) { return double(int32_t(GetLE32(p + off))); };
  const double devX = i32(72), devY = i32(76), mmX = i32(80), mmY = i32(84);
  // The pixels-per-millimetre ratio stays at the 96 dpi default when any of the four values is
  // zero or negative.
  if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
    pxPerMmX_ = devX / mmX;
    pxPerMmY_ = devY / mmY;
    // The finer size in micrometres, when the header really has it: a
    // description or pixel format placed inside the header cuts it short.
    uint32_t extent = headerSize;
    if (GetLE32(p + 64) && GetLE32(p + 68) >= 88) extent = std::min(extent, GetLE32(p + 68));
    if (headerSize >= 100 && GetLE32(p + 88) && GetLE32(p + 92) >= 88) extent = std::min(extent, GetLE32(p + 92));
    // When the header stops before offset 108 both values are 0, which fails the range check
    // below.
    const double umX = extent >= 108 ? i32(100) : 0, umY = extent >= 108 ? i32(104) : 0;
    // The micrometre size is used only when it lies strictly between 500 and 2000 times the
    // millimetre size; 210 mm accepts 105001 to 419999. Otherwise the millimetre ratio stays.
    if (umX > mmX * 500 && umX < mmX * 2000 && umY > mmY * 500 && umY < mmY * 2000) {
      pxPerMmX_ = devX * 1000 / umX;
      pxPerMmY_ = devY * 1000 / umY;
    }
  }
  frameL_ = i32(24), frameT_ = i32(28), frameW_ = i32(32) - i32(24), frameH_ = i32(36) - i32(28);
  if (frameW_ > 0 && frameH_ > 0) {
    // The frame is in hundredths of a millimetre, so 96/2540 converts it to 96 dpi pixels: 21000
    // gives about 793.7, which rounds to 794.
    width_ = PixelSize(frameW_ * 96 / 2540);
    height_ = PixelSize(frameH_ * 96 / 2540);
    return true;
  }
  // No usable frame: the bounds, in the reference device's pixels.
  useBounds_ = true;
  // The bounds are inclusive, hence the +1: left 0 and right 99 give 100 pixels.
  frameL_ = i32(8), frameT_ = i32(12), frameW_ = i32(16) - i32(8) + 1, frameH_ = i32(20) - i32(12) + 1;
  if (frameW_ <= 0 || frameH_ <= 0) return false;
  width_ = PixelSize(frameW_);
  height_ = PixelSize(frameH_);
  return true;
}

bool TMetafile::ReadWmfHeader() {
  const auto* p = reinterpret_cast<const uint8_t*>(words_.data());
  size_t at = 0;
  bool placeable = false;
  if (GetLE32(p) == kPlaceableKey) {
    // The 22-byte placeable header must be followed by the full 18-byte standard header.
    if (size_ < 22 + 18) return false;
    placeable = true;
    const double l = int16_t(GetLE16(p + 6)), t = int16_t(GetLE16(p + 8));
    const double r = int16_t(GetLE16(p + 10)), b = int16_t(GetLE16(p + 12));
    // This is units per inch, with 0 falling back to 1440. A width of 2880 at 1440 per inch is 2
    // inches, which is 192 pixels.
    const double inch = GetLE16(p + 14) ? GetLE16(p + 14) : 1440;
    winX_ = l, winY_ = t, winW_ = r - l, winH_ = b - t;
    width_ = PixelSize(winW_ * 96 / inch);
    height_ = PixelSize(winH_ * 96 / inch);
    at = 22;
  }
  const uint16_t type = GetLE16(p + at), words = GetLE16(p + at + 2), version = GetLE16(p + at + 4);
  // Only type 1 or 2, a header length of 9 words, and version 0x300 or 0x100 are accepted.
  if ((type != 1 && type != 2) || words != 9 || (version != 0x300 && version != 0x100)) return false;
  objects_ = GetLE16(p + at + 10);
  recordsAt_ = at + 18;
  // With a placeable header, its bounds alone give the window, so no records are scanned.
  if (placeable) return true;
  // Without the placeable header the picture is the window the records set.
  bool haveExt = false;
  // Each record needs its 4-byte size, its 2-byte function and two 16-bit arguments, hence at
  // least 10 bytes left.
  for (size_t off = recordsAt_; off < size_ && size_ - off >= 10;) {
    // The record size is counted in 16-bit words. It is widened to 64 bits so that doubling it
    // cannot wrap.
    const uint64_t bytes = uint64_t(GetLE32(p + off)) * 2;
    const uint16_t function = GetLE16(p + off + 4);
    // The scan stops at a record shorter than its own header, at one that runs past the data, or
    // at function 0.
    if (bytes < 6 || bytes > size_ - off || function == 0) break;
    if (function == 0x020B && bytes >= 10) {
      // The arguments are stored y before x.
      winY_ = int16_t(GetLE16(p + off + 6)), winX_ = int16_t(GetLE16(p + off + 8));
    } else if (function == 0x020C && bytes >= 10 && !haveExt) {
      // Only the first nonzero extent is kept; a zero extent does not count and the scan goes on
      // looking.
      winH_ = int16_t(GetLE16(p + off + 6)), winW_ = int16_t(GetLE16(p + off + 8));
      haveExt = winW_ != 0 && winH_ != 0;
    }
    off += size_t(bytes);
  }
  if (!haveExt) return false;
  // A negative extent (a flipped window) still gives a positive size through PixelSize's fabs.
  width_ = PixelSize(winW_);
  height_ = PixelSize(winH_);
  return true;
}

// What the records draw, in the window's units: the picture is fitted to it,
// as the platform's conversion of a WMF does (a drawing may run past its window).
void TMetafile::MeasureWmf() {
  // An unbounded recording surface (null extents) keeps drawing that falls outside the window, so
  // the ink extents cover everything the records paint.
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(recording);
  {
    // The scope ends draw before cr is destroyed.
    mf::TMfDraw draw(cr);
    SetUpWmf(draw, {});
    mf::PlayWmf(reinterpret_cast<const uint8_t*>(words_.data()), size_, recordsAt_, objects_, draw, Decoder);
  }
  cairo_destroy(cr);
  double x, y, w, h;
  cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
  cairo_surface_destroy(recording);
  // If nothing was painted, or the extents are not finite, drawn_ stays empty and Play fits the
  // window instead.
  if (w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) drawn_ = {x, y, x + w, y + h};
}

void TMetafile::SetUpWmf(mf::TMfDraw& draw, const mf::TXForm& out) const {
  mf::TDCState& dc = draw.DC();
  dc.MapMode = mf::mmAnisotropic;
  dc.WindowOrg = {winX_, winY_};
  dc.WindowExt = {winW_, winH_};
  dc.ViewportExt = {winW_, winH_};  // one window unit is one unit of the measure
  draw.SetOutput(out);
}

void TMetafile::Play(uint32_t* pixels, int stride, int width, int rows, int top, int pictureWidth,
                     int pictureHeight) const {
  // A missing target or any zero or negative size paints nothing.
  if (Empty() || !pixels || width <= 0 || rows <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return;
  // The caller's pixels are wrapped in place, so whatever the records leave unpainted keeps its
  // value.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                                 CAIRO_FORMAT_RGB24, width, rows, stride);
  cairo_t* cr = cairo_create(surface);
  {
    mf::TMfDraw draw(cr);
    const auto* data = reinterpret_cast<const uint8_t*>(words_.data());
    if (enhanced_) {
      mf::TXForm out;
      if (useBounds_) {
        // The bounds are already in device pixels, so the scale is just the picture size over the
        // bounds size.
        out.M11 = pictureWidth / frameW_;
        out.M22 = pictureHeight / frameH_;
      } else {
        // 100 / pxPerMm gives hundredths of a millimetre per device pixel: about 26.46 at 96 dpi.
        // This turns device pixels into frame units before scaling the frame to the picture.
        out.M11 = 100 / pxPerMmX_ * pictureWidth / frameW_;
        out.M22 = 100 / pxPerMmY_ * pictureHeight / frameH_;
      }
      out.Dx = -frameL_ * pictureWidth / frameW_;
      // Subtracting top moves the picture up so that its row top lands on the band's first row.
      out.Dy = -frameT_ * pictureHeight / frameH_ - top;
      draw.SetOutput(out);
      draw.SetDeviceResolution(pxPerMmX_, pxPerMmY_);
      mf::PlayEmf(data, size_, draw, Decoder);
    } else {
      // The drawn area (or, when nothing was measured, the window) fills the picture.
      const double x0 = drawn_ ? drawn_->Left : 0, y0 = drawn_ ? drawn_->Top : 0;
      const double w = drawn_ ? drawn_->Right - drawn_->Left : std::fabs(winW_);
      const double h = drawn_ ? drawn_->Bottom - drawn_->Top : std::fabs(winH_);
      mf::TXForm out;
      out.M11 = pictureWidth / w;
      out.M22 = pictureHeight / h;
      // A negative window extent flips the picture, so its origin moves to the opposite edge by
      // adding back the full picture width or height.
      out.Dx = -x0 * out.M11 + (!drawn_ && winW_ < 0 ? pictureWidth : 0);
      out.Dy = -y0 * out.M22 - top + (!drawn_ && winH_ < 0 ? pictureHeight : 0);
      SetUpWmf(draw, out);
      mf::PlayWmf(data, size_, recordsAt_, objects_, draw, Decoder);
    }
  }
  cairo_destroy(cr);
  // The surface is flushed before it is destroyed so that all drawing is complete in the caller's
  // buffer.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}
