// The controller's GIF load: frames 0..w of an animation drawn on the logical
// screen in turn, so that frame w looks as it does when the animation plays.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/common/imageguard.h"
#include "codecs/gif/gif.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// A screen as large as a 4096-to-1 LZW expansion of the whole file could
// fill: a few hundred bytes cannot claim a screen of gigabytes.
constexpr int64_t kScreenPixelsPerByte = 4096;

struct TRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// The screen being drawn: blue, green, red pixels and an alpha byte each.
class TScreen {
public:
  bool Empty() const { return width_ == 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  void Allocate(int width, int height, TRGB fill, uint8_t alpha) {
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * size_t(height), fill);
    alpha_.assign(size_t(width) * size_t(height), alpha);
  }
  // A larger screen, anchored top-left; the new area takes fill and alpha.
  void Grow(int width, int height, TRGB fill, uint8_t alpha) {
    TScreen bigger;
    bigger.Allocate(width, height, fill, alpha);
    for (int y = 0; y < height_; ++y) {
      std::copy_n(&pixels_[Index(0, y)], width_, &bigger.pixels_[bigger.Index(0, y)]);
      std::copy_n(&alpha_[Index(0, y)], width_, &bigger.alpha_[bigger.Index(0, y)]);
    }
    *this = std::move(bigger);
  }
  // The part of r that lies on the screen; nothing (0 x 0 at the corner) when
  // r lies beside or below it, so that no row or pixel past the screen is named.
  TRect Clip(const TRect& r) const {
    TRect c = r;
    c.Width = std::max(0, std::min(r.Width, width_ - r.Left));
    c.Height = std::max(0, std::min(r.Height, height_ - r.Top));
    if (c.Width == 0 || c.Height == 0) return TRect{};
    return c;
  }
  void FillRect(const TRect& r, TRGB fill, uint8_t alpha) {
    const TRect c = Clip(r);
    for (int y = c.Top; y < c.Top + c.Height; ++y) {
      std::fill_n(&pixels_[Index(c.Left, y)], c.Width, fill);
      std::fill_n(&alpha_[Index(c.Left, y)], c.Width, alpha);
    }
  }
  // The pixels and alpha of r (clipped), to put back with Restore.
  TScreen Save(const TRect& r) const {
    const TRect c = Clip(r);
    TScreen part;
    part.Allocate(c.Width, c.Height, TRGB{}, 0);
    for (int y = 0; y < c.Height; ++y) {
      std::copy_n(&pixels_[Index(c.Left, c.Top + y)], c.Width, &part.pixels_[part.Index(0, y)]);
      std::copy_n(&alpha_[Index(c.Left, c.Top + y)], c.Width, &part.alpha_[part.Index(0, y)]);
    }
    return part;
  }
  void Restore(const TScreen& part, const TRect& r) {
    const TRect c = Clip(r);
    for (int y = 0; y < std::min(c.Height, part.height_); ++y) {
      const int n = std::min(c.Width, part.width_);
      std::copy_n(&part.pixels_[part.Index(0, y)], n, &pixels_[Index(c.Left, c.Top + y)]);
      std::copy_n(&part.alpha_[part.Index(0, y)], n, &alpha_[Index(c.Left, c.Top + y)]);
    }
  }
  // Draws the frame's opaque pixels at r; they become opaque on the screen,
  // its transparent ones leave the screen as it was.
  void Draw(TLXBitmap& frame, const TLXMask* mask, const TRect& r);

  // Into the target, with the alpha in mask unless every pixel is opaque.
  void CopyTo(TLXBitmap* bitmap, std::unique_ptr<TLXMask>& mask) const {
    bitmap->Allocate(width_, height_, lx24RGB);
    for (int y = 0; y < height_; ++y) std::memcpy(bitmap->Scanline(y), &pixels_[Index(0, y)], size_t(width_) * 3);
    if (std::all_of(alpha_.begin(), alpha_.end(), [](uint8_t a) { return a == 255; })) {
      mask.reset();
      return;
    }
    if (!mask) mask = std::make_unique<TLXMask>();
    mask->Allocate(width_, height_, 8);
    mask->Full = false;
    for (int y = 0; y < height_; ++y) std::memcpy(mask->Scanline(y), &alpha_[Index(0, y)], size_t(width_));
  }

private:
  size_t Index(int x, int y) const { return size_t(y) * size_t(width_) + size_t(x); }

  int width_ = 0, height_ = 0;
  std::vector<TRGB> pixels_;
  std::vector<uint8_t> alpha_;
};

// The colour of pixel x of a frame row in any of the reader's formats.
TRGB FramePixel(TLXBitmap& frame, const uint8_t* row, int x) {
  switch (frame.PixelFormat()) {
    case lx1g: return (row[x >> 3] & (0x80 >> (x & 7))) ? TRGB{255, 255, 255} : TRGB{};
    case lx8p: return frame.Palette()[row[x]];
    default: return TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  }
}

void TScreen::Draw(TLXBitmap& frame, const TLXMask* mask, const TRect& r) {
  const TRect c = Clip(r);
  for (int y = 0; y < c.Height; ++y) {
    const uint8_t* s = frame.Scanline(y);
    const uint8_t* m = mask ? mask->Scanline(y) : nullptr;
    TRGB* d = &pixels_[Index(c.Left, c.Top + y)];
    uint8_t* a = &alpha_[Index(c.Left, c.Top + y)];
    for (int x = 0; x < c.Width; ++x) {
      if (m && m[x] == 0) continue;
      d[x] = FramePixel(frame, s, x);
      a[x] = 255;
    }
  }
}

// What a frame leaves for the next one to start from.
struct TDisposal {
  int Method = 0;
  TRect Rect;
  TScreen Saved;  // method 3: the screen under the frame before it was drawn
};

// Draws one read frame on the screen after undoing what the previous one asked.
// False when the screen would be larger than the file could describe.
bool ComposeFrame(TScreen& screen, TDisposal& previous, TLXBitmap& frame, const TLXMask* mask,
                  const TIOParamsVals& params, int64_t fileBytes) {
  const int screenWidth = std::max(params.GIFScreenWidth, frame.Width());
  const int screenHeight = std::max(params.GIFScreenHeight, frame.Height());
  const TImageClaim claim{.Width = screenWidth, .Height = screenHeight, .BitmapBits = 24, .Mask = true,
                          .ExtraBytes = int64_t(screenWidth) * screenHeight * 4,
                          .Units = int64_t(screenWidth) * screenHeight, .CodedBytes = fileBytes,
                          .UnitsPerByte = kScreenPixelsPerByte};
  if (!ImageClaimFits(claim)) return false;
  const TRGB background = params.GIFBackground;
  if (previous.Method == 2) screen.FillRect(previous.Rect, background, 0);
  if (previous.Method == 3) screen.Restore(previous.Saved, previous.Rect);
  if (screen.Empty()) screen.Allocate(screenWidth, screenHeight, background, 0);
  if (screen.Width() < screenWidth || screen.Height() < screenHeight)
    screen.Grow(std::max(screen.Width(), screenWidth), std::max(screen.Height(), screenHeight), background, 255);
  const TRect rect{params.GIFLeft, params.GIFTop, frame.Width(), frame.Height()};
  previous.Method = params.GIFDisposal;
  previous.Rect = rect;
  previous.Saved = previous.Method == 3 ? screen.Save(rect) : TScreen{};
  screen.Draw(frame, mask, rect);
  return true;
}

int32_t WindowsColour(TRGB c) { return c.r | c.g << 8 | c.b << 16; }

}  // namespace

int32_t GIFLoadFrames(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                      std::unique_ptr<TLXMask>& mask, int32_t& background) {
  const int64_t start = stream.Position();
  const int32_t wanted = params.GIFImageIndex;
  // The frames are read without progress of their own, sharing the abort flag.
  TIOProgress inner;
  inner.abort = progress.abort;
  progress.step = 1;
  TScreen screen;
  TDisposal previous;
  int32_t count = 0;
  // Every read walks the whole file and appends its comments: keep one set.
  const size_t comments = params.GIFComments.size();
  for (int32_t i = 0;; ++i) {
    stream.SetPosition(start);
    params.GIFImageIndex = i;
    params.GIFComments.resize(comments);
    // Frame 0 goes straight into the target: a single image needs nothing more.
    TLXBitmap frame;
    TLXBitmap* target = i == 0 ? bitmap : &frame;
    std::unique_ptr<TLXMask> frameMask;
    GIFReadStream(stream, target, params, inner, false, frameMask, count);
    if (progress.Aborted()) break;
    if (wanted < 0 || wanted >= count) {  // no such image: not the last one instead
      progress.Abort();
      break;
    }
    if (count == 1) {
      mask = std::move(frameMask);
      break;
    }
    if (!ComposeFrame(screen, previous, *target, frameMask.get(), params, stream.Size() - start)) {
      progress.Abort();
      break;
    }
    progress.Report(double(i) * 100 / count);
    if (i == wanted || i + 1 >= count) {
      screen.CopyTo(bitmap, mask);
      // The picture is the whole screen now: it sits at the corner.
      params.GIFLeft = params.GIFTop = 0;
      break;
    }
  }
  params.GIFImageIndex = wanted;
  background = WindowsColour(params.GIFTransparent ? params.GIFTransparentColor : params.GIFBackground);
  return count;
}
