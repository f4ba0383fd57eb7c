// ImportMetafile and the WMF and EMF rows of the format table.
#include "io/metafile.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "image/bitmap.h"
#include "image/dibbitmap.h"
#include "image/mask.h"
#include "io/controller.h"
#include "io/format.h"
#include "platform/metafile/metafile.h"
#include "platform/stream.h"
#include "platform/syscolors.h"

namespace {

// The longest side a metafile is rendered at.
constexpr int64_t kMaxMetafileSide = 16000;
// Pixels of one band of playback: the whole picture is played once per band.
constexpr int64_t kBandPixels = int64_t(1) << 22;
// The key colour of the transparency pass: blue 1, green 2, red 3.
constexpr uint32_t kKeyColour = 0x030201;  // 0x00RRGGBB

// A JPEG or PNG picture of a bitmap record, decoded by our own codecs.
cairo_surface_t* DecodeEmbedded(void*, bool png, const uint8_t* data, size_t size) {
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  TLXBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> abort{false};
  TIOProgress progress;
  progress.abort = &abort;
  std::unique_ptr<TLXMask> mask;
  try {
    if (png)
      PNGReadStream(stream, &bitmap, params, progress, false, false, mask);
    else
      JPEGReadStream(stream, &bitmap, params, progress, false);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (abort || bitmap.IsEmpty()) return nullptr;
  bitmap.SetPixelFormat(lx24RGB);
  const int w = bitmap.Width(), h = bitmap.Height();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bitmap.Scanline(y);
    auto* dst = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    for (int x = 0; x < w; ++x, src += 3) dst[x] = uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// Plays the picture at width x height band by band onto pixels filled with
// fill (0x00RRGGBB); sink(top, rows, pixels) takes each band.
template <class Sink>
void PlayBands(const TMetafile& metafile, int width, int height, uint32_t fill, Sink&& sink) {
  const int bandRows = int(std::clamp<int64_t>(kBandPixels / width, 1, height));
  std::vector<uint32_t> band(size_t(width) * size_t(bandRows));
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    std::fill(band.begin(), band.end(), fill);
    metafile.Play(band.data(), width * 4, width, rows, top, width, height);
    sink(top, rows, band.data());
  }
}

uint32_t CairoColour(int32_t windowsColour) {
  const uint32_t rgb = ColorToRGB(windowsColour);  // red in the lowest byte
  return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
}

// Steps 4 to 9 on a loaded metafile.
void RenderInto(TTalvexIO& io, const TMetafile& metafile, const std::string& fileName, int32_t width,
                bool withAlpha, int32_t height) {
  const TMetafileSize size = MetafileRenderSize(metafile.Width(), metafile.Height(), width, height);
  TLXDibbitmap dib;
  if (size.Width > 0 && size.Height > 0) dib.AllocateDib(size.Width, size.Height, 24);
  if (dib.Width() == 0) {  // nothing to draw, or more than the image guard allows
    io.AbortFlag = true;
    return;
  }
  TIOParamsVals& p = io.Params();
  p.FileName = fileName;
  p.FileType = metafile.Enhanced() ? ioEMF : ioWMF;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.Width = dib.Width();
  p.Height = dib.Height();
  p.SetDpiX(kIODefaultDpi);
  p.SetDpiY(kIODefaultDpi);
  p.FreeColorMap();
  if (io.AttachedView()) io.AttachedView()->LinkSetDPI(kIODefaultDpi, kIODefaultDpi);

  const int w = dib.Width(), h = dib.Height();
  PlayBands(metafile, w, h, CairoColour(io.Background()), [&](int top, int rows, const uint32_t* px) {
    for (int y = 0; y < rows; ++y) {
      uint8_t* d = dib.Scanline(top + y);
      for (const uint32_t* s = px + size_t(y) * size_t(w), *end = s + w; s != end; ++s, d += 3) {
        d[0] = uint8_t(*s), d[1] = uint8_t(*s >> 8), d[2] = uint8_t(*s >> 16);
      }
    }
  });
  TLXBitmap* target = io.Bitmap();
  target->CopyFromDibbitmap(&dib);
  target->RemoveAlphaChannel();
  if (target->IsEmpty()) {
    io.AbortFlag = true;
    io.UpdateAttached();
    return;
  }
  if (withAlpha) {
    TLXBitmap* alpha = target->AlphaChannel();
    PlayBands(metafile, w, h, kKeyColour, [&](int top, int rows, const uint32_t* px) {
      for (int y = 0; y < rows; ++y) {
        uint8_t* a = alpha->Scanline(top + y);
        for (const uint32_t* s = px + size_t(y) * size_t(w), *end = s + w; s != end; ++s, ++a)
          *a = (*s & 0xFFFFFF) == kKeyColour ? 0 : 255;
      }
    });
    alpha->SyncFull();
  }
  io.UpdateAttached();
}

// Steps 1 to 3 and 9 around a metafile source (a file, or bytes in memory).
template <class Load>
void RunImport(TTalvexIO& io, const std::string& fileName, int32_t width, bool withAlpha, int32_t height,
               Load&& load) {
  io.AbortFlag = false;
  if (width == 0 || height == 0 || !io.PrepareBitmap()) {
    io.FinishWork();
    return;
  }
  try {
    io.Params().ResetInfo();
    TMetafile metafile;
    metafile.Decoder = {DecodeEmbedded, nullptr};
    if (load(metafile))
      RenderInto(io, metafile, fileName, width, withAlpha, height);
    else
      io.AbortFlag = true;  // not a metafile, or one of size 0
  } catch (...) {
    io.AbortFlag = true;
    io.FinishWork();
    throw;
  }
  io.FinishWork();
}

void ImportFromLoadFile(TTalvexIO& io, const std::string& fileName) { ImportMetafile(io, fileName, -1, true, -1); }

}  // namespace

TMetafileSize MetafileRenderSize(int64_t ownWidth, int64_t ownHeight, int32_t width, int32_t height) {
  int64_t w = ownWidth, h = ownHeight;
  if (width >= 0 && height >= 0) {
    w = width, h = height;
  } else if (width < 0 && height >= 0) {
    // The aspect comes from the picture; a picture without height gives nothing.
    h = height;
    w = ownHeight > 0 ? int64_t(height) * ownWidth / ownHeight : 0;
  } else if (height < 0 && width >= 0) {
    w = width;
    h = ownWidth > 0 ? int64_t(width) * ownHeight / ownWidth : 0;
  }
  if (w <= 0 || h <= 0) return {};
  if (w > kMaxMetafileSide || h > kMaxMetafileSide) {
    // Computed in 64 bits: width x 16000 passes 32 bits for wide pictures. A
    // very thin picture keeps at least one pixel on its short side.
    if (w < h) {
      w = std::max<int64_t>(w * kMaxMetafileSide / h, 1);
      h = kMaxMetafileSide;
    } else {
      h = std::max<int64_t>(h * kMaxMetafileSide / w, 1);
      w = kMaxMetafileSide;
    }
  }
  return {int32_t(w), int32_t(h)};
}

void ImportMetafile(TTalvexIO& io, const std::string& fileName, int32_t width, bool withAlpha, int32_t height) {
  RunImport(io, fileName, width, withAlpha, height, [&](TMetafile& m) { return m.LoadFromFile(fileName); });
}

void ImportMetafileMemory(TTalvexIO& io, const uint8_t* data, size_t size, int32_t width, bool withAlpha,
                          int32_t height) {
  RunImport(io, std::string(), width, withAlpha, height,
            [&](TMetafile& m) { return m.LoadFromMemory(data, size); });
}

const TIOFormat& WMFFormat() {
  static const TIOFormat row{
      .FileType = ioWMF,
      .DisplayName = "Windows Metafile",
      .RegistryExtensions = "WMF",
      .Readable = true,
      .Extensions = "wmf",
      .Routes = iorLoadByExtension | iorLoadByCode,
      .Import = ImportFromLoadFile,
  };
  return row;
}

const TIOFormat& EMFFormat() {
  static const TIOFormat row{
      .FileType = ioEMF,
      .DisplayName = "Enhanced Windows Metafile",
      .RegistryExtensions = "EMF",
      .Readable = true,
      .Extensions = "emf",
      .Routes = iorLoadByExtension | iorLoadByCode,
      .Import = ImportFromLoadFile,
  };
  return row;
}
