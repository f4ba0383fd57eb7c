// TIFFReadStream: the IFD, the checks before anything is allocated, then the
// strips or tiles (contiguous or in separate planes) row by row, JPEG pieces,
// and the orientation.
#include "codecs/tiff/tiff.h"

#include <algorithm>
#include <array>
#include <vector>

#include "codecs/common/imageguard.h"
#include "codecs/tiff/tiffifd.h"
#include "codecs/tiff/tiffjpeg.h"
#include "codecs/tiff/tiffpixels.h"
#include "codecs/tiff/tiffrows.h"
#include "codecs/tiff/tifftags.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "proc/rotate.h"

namespace {

// Decoded bytes one coded byte can give at most: an LZW code of 12 bits stands
// for a string of at most 4094 bytes.
constexpr int64_t kLZWUnitsPerByte = 4096;
// Rows per coded byte of CCITT data: a Group 4 row that repeats the one above is one bit.
constexpr int64_t kFaxRowsPerByte = 8;

constexpr auto kReversedBits = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}();

// The grid of strips or tiles.
struct TPieces {
  int64_t Width = 0, Height = 0;  // of one piece
  int64_t Across = 0, Down = 0;
  int Planes = 1;                 // separate planes decoded side by side
  int64_t PerPlane() const { return Across * Down; }
};

bool PlanSupported(const TTiffLayout& l, TTiffPixelKind kind) {
  const bool validBits = l.Bits == 1 || l.Bits == 2 || l.Bits == 4 || l.Bits == 8 || l.Bits == 16;
  if (!validBits || l.Samples == 0 || l.Samples > kMaxTiffSamples) return false;
  if (l.Compression == tcJPEG) return l.Planar == 1 || l.Samples == 1;
  if (kind == tkNone) return false;
  // Separate planes: whole-byte samples, interleaved before conversion.
  if (l.Planar == 2 && l.Samples > 1 && l.Bits < 8) return false;
  if (l.Palette() && l.ColorMap.size() < 3 * (size_t(1) << l.Bits)) return false;
  return true;
}

// Checks the layout of the pieces against the picture; false when it cannot hold.
bool PlanPieces(const TTiffLayout& l, TPieces& g) {
  g.Planes = l.Planar == 2 && l.Samples > 1 ? int(l.Samples) : 1;
  if (l.Tiled) {
    if (l.TileWidth <= 0 || l.TileLength <= 0) return false;
    // Tiles far larger than the picture are nonsense that would cost decoding time.
    const int64_t limit = 4 * l.Width * l.Height + (int64_t(1) << 20);
    if (l.TileWidth > limit || l.TileLength > limit || l.TileWidth * l.TileLength > limit) return false;
    g.Width = l.TileWidth;
    g.Height = l.TileLength;
  } else {
    g.Width = l.Width;
    g.Height = std::max<int64_t>(1, l.RowsPerStrip);
  }
  g.Across = (l.Width + g.Width - 1) / g.Width;
  g.Down = (l.Height + g.Height - 1) / g.Height;
  return true;
}

int64_t UnitsPerByte(const TTiffLayout& l) {
  switch (l.Compression) {
    case tcNone: return kRawUnitsPerByte;
    case tcPackBits: return kPackBitsUnitsPerByte;
    case tcAdobeDeflate:
    case tcDeflate: return kDeflateUnitsPerByte;
    case tcLZW: return kLZWUnitsPerByte;
    case tcJPEG: return kJPEGBlocksPerByte;
    default: return kFaxRowsPerByte;
  }
}

int64_t ClaimUnits(const TTiffLayout& l) {
  if (l.Fax()) return l.Height;
  if (l.Compression == tcJPEG) return ClaimProduct((l.Width + 7) / 8, (l.Height + 7) / 8);
  return ClaimProduct(l.RowBytes(l.Width), l.Height);
}

class TTiffReader {
public:
  TTiffReader(TTiffFile& file, const TTiffLayout& l, TIOParamsVals& p, TIOProgress& progress,
              TLXBitmap& bitmap, TLXMask* mask, TTiffPixelKind kind, const TPieces& g)
      : file_(file), l_(l), p_(p), progress_(progress), bitmap_(bitmap), g_(g), kind_(kind),
        writer_(l, kind, bitmap, mask, p.ColorMap) {}

  void Run() {
    progress_.step = 100.0 / double(l_.Height);
    if (l_.Compression == tcJPEG) {
      for (int64_t i = 0; i < Pieces() && !progress_.Aborted(); ++i) JPEGPiece(i);
      return;
    }
    const bool planar = g_.Planes > 1;
    for (int k = 0; k < g_.Planes; ++k) {
      decoders_.push_back(std::make_unique<TTiffRowDecoder>(l_, p_, g_.Width, planar));
      if (!decoders_.back()->Ok()) {
        progress_.Abort();
        return;
      }
    }
    if (!planar && (kind_ == tkRGB || (kind_ == tkGrey && l_.Bits == 8)) && decoders_[0]->HandOverPredictor())
      writer_.SetAccumulate(true);
    data_.resize(size_t(g_.Planes));
    if (planar) interleaved_.resize(size_t(l_.RowBytes(g_.Width)) + 8);
    for (int64_t i = 0; i < Pieces() && !progress_.Aborted(); ++i) Piece(i);
  }

private:
  // Pieces the file has offsets for: a grid of tiny tiles without data costs nothing.
  int64_t Pieces() const { return std::min<int64_t>(g_.PerPlane(), int64_t(l_.Offsets.size())); }

  // The bytes of piece `index`, or false when the file has no such piece.
  bool PieceData(int64_t index, std::vector<uint8_t>& data) {
    if (index >= int64_t(l_.Offsets.size())) return false;
    const int64_t at = l_.Offsets[size_t(index)];
    if (at >= file_.Size()) return false;
    int64_t count = index < int64_t(l_.Counts.size()) ? l_.Counts[size_t(index)] : 0;
    // A missing or zero count, or one past the end, reads to the end of the stream.
    if (count == 0 || count > file_.Size() - at) count = file_.Size() - at;
    data.resize(size_t(count));
    TByteReader& r = file_.Reader();
    r.Seek(file_.Base() + at);
    data.resize(size_t(r.Read(data.data(), count)));
    // FillOrder 2 reverses the bits of every byte of sub-byte samples (as other
    // readers do, whole-byte samples keep their bytes); the fax decoders take it as they read.
    if (l_.FillOrder == 2 && !l_.Fax() && l_.Bits < 8)
      for (uint8_t& b : data) b = kReversedBits[b];
    return true;
  }

  void Piece(int64_t index) {
    const int64_t x0 = (index % g_.Across) * g_.Width, y0 = (index / g_.Across) * g_.Height;
    for (int k = 0; k < g_.Planes; ++k) {
      if (!PieceData(index + k * g_.PerPlane(), data_[size_t(k)])) return;
      decoders_[size_t(k)]->Start(data_[size_t(k)].data(), int64_t(data_[size_t(k)].size()));
    }
    const int64_t rows = std::min(g_.Height, l_.Height - y0);
    const int64_t count = std::min(g_.Width, l_.Width - x0);
    // Whole bilevel rows are decoded straight into the bitmap.
    const bool direct = g_.Planes == 1 && x0 == 0 && count == l_.Width && g_.Width == l_.Width && writer_.CopiesBits();
    for (int64_t r = 0; r < rows; ++r) {
      if (progress_.Aborted()) return;
      uint8_t* target = direct ? bitmap_.Scanline(int(y0 + r)) : nullptr;
      for (auto& d : decoders_) {
        const TTiffRowResult res = d->Next(target);
        if (res == trFail) progress_.Abort();
        if (res != trRow) return;
      }
      const uint8_t* row = g_.Planes > 1 ? Interleave(count) : decoders_[0]->Row();
      if (row != target) writer_.Write(row, y0 + r, x0, count);
      if (x0 + count >= l_.Width) progress_.Report(double(y0 + r + 1));
    }
  }

  // One row of pixels from the planes' rows (8- or 16-bit samples).
  const uint8_t* Interleave(int64_t count) {
    const size_t bytes = l_.Bits / 8, step = bytes * size_t(g_.Planes);
    for (size_t k = 0; k < decoders_.size(); ++k) {
      const uint8_t* s = decoders_[k]->Row();
      uint8_t* d = interleaved_.data() + k * bytes;
      for (int64_t i = 0; i < count; ++i, d += step, s += bytes) std::copy_n(s, bytes, d);
    }
    return interleaved_.data();
  }

  void JPEGPiece(int64_t index) {
    std::vector<uint8_t> data;
    if (!PieceData(index, data)) return;
    TLXBitmap piece;
    if (!TiffDecodeJPEGPiece(data.data(), int64_t(data.size()), l_, p_, piece)) {
      progress_.Abort();
      return;
    }
    const int64_t x0 = (index % g_.Across) * g_.Width, y0 = (index / g_.Across) * g_.Height;
    // Pieces at the right and bottom edges are clipped to the picture.
    const int64_t w = std::min<int64_t>({piece.Width(), g_.Width, l_.Width - x0});
    const int64_t h = std::min<int64_t>({piece.Height(), g_.Height, l_.Height - y0});
    for (int64_t y = 0; y < h; ++y)
      std::copy_n(piece.Scanline(int(y)), size_t(3 * w), bitmap_.Scanline(int(y0 + y)) + 3 * x0);
    if (x0 + w >= l_.Width) progress_.Report(double(y0 + h));
  }

  TTiffFile& file_;
  const TTiffLayout& l_;
  TIOParamsVals& p_;
  TIOProgress& progress_;
  TLXBitmap& bitmap_;
  TPieces g_;
  TTiffPixelKind kind_;
  TTiffPixelWriter writer_;
  std::vector<std::unique_ptr<TTiffRowDecoder>> decoders_;
  std::vector<std::vector<uint8_t>> data_;
  std::vector<uint8_t> interleaved_;
};

// Turns the picture upright (and the mask with it).
void AdjustOrientation(TLXBitmap* bitmap, std::unique_ptr<TLXMask>& mask, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  if (mask) bitmap->AlphaChannel()->CopyFromMask(mask.get());
  auto rotate = [&](double angle) { RotateBitmap(bitmap, false, nullptr, {}, 0, angle); };
  switch (orientation) {
    case 2: FlipBitmap(bitmap, lxfdHorizontal); break;
    case 3: FlipBitmap(bitmap, lxfdVertical); FlipBitmap(bitmap, lxfdHorizontal); break;
    case 4: FlipBitmap(bitmap, lxfdVertical); break;
    // 5 is the transpose and 7 the transverse: a quarter turn one way or the other, then the mirror.
    case 5: rotate(-90); FlipBitmap(bitmap, lxfdHorizontal); break;
    case 6: rotate(-90); break;
    case 7: rotate(90); FlipBitmap(bitmap, lxfdHorizontal); break;
    case 8: rotate(90); break;
  }
  if (mask) {
    bitmap->AlphaChannel()->CopyToMask(mask.get());
    bitmap->RemoveAlphaChannel();
  }
}

}  // namespace

void TIFFReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& p, TIOProgress& progress,
                    bool paramsOnly, std::unique_ptr<TLXMask>& mask, int32_t& imageCount,
                    bool readZeroSize, bool noMask) {
  imageCount = 0;
  TTiffFile file(stream);
  if (!file.Ok()) {
    progress.Abort();
    return;
  }
  std::vector<TTiffEntry> entries;
  bool found = false;
  imageCount = file.Walk(p.TIFFImageIndex, entries, found);
  p.TIFFImageCount = imageCount;
  if (!found) {
    progress.Abort();
    return;
  }
  const TTiffDir dir(file, std::move(entries));
  TTiffLayout l = ReadTiffLayout(dir);
  l.BigEndian = file.BigEndian();
  if (!l.BitsEqual) {
    progress.Abort();
    return;
  }
  ReadTiffEXIF(dir, p);
  FillTiffParams(dir, l, p);
  if ((l.Width == 0 || l.Height == 0) && !readZeroSize) {
    progress.Abort();
    return;
  }
  if (l.Compression == tcLZW && !p.TIFFDecompressor) {
    progress.Abort();
    return;
  }
  if (paramsOnly || l.Width == 0 || l.Height == 0) return;

  mask.reset();
  const bool wantMask = !noMask && TiffWantsMask(l);
  if (l.Compression == tcOldJPEG && l.JPEGProc < 2) {
    if (!TiffReadOldJPEG(file, l, bitmap, p, progress)) progress.Abort();
    if (!progress.Aborted() && p.TIFFAdjustOrientation) AdjustOrientation(bitmap, mask, int(l.Orientation));
    return;
  }
  const TTiffPixelKind kind = TiffPixelKind(l);
  TPieces pieces;
  if (!PlanSupported(l, kind) || !PlanPieces(l, pieces)) {
    progress.Abort();
    return;
  }
  const TLXPixelFormat format =
      l.Compression == tcJPEG ? lx24RGB : TiffBitmapFormat(l, kind, p.NativePixelFormat);
  const TImageClaim claim{.Width = l.Width,
                          .Height = l.Height,
                          .BitmapBits = BitCountOf(format),
                          .Mask = wantMask,
                          .ExtraBytes = 4 * l.RowBytes(pieces.Width),
                          .Units = ClaimUnits(l),
                          .CodedBytes = file.Size(),
                          .UnitsPerByte = UnitsPerByte(l)};
  if (!ImageClaimFits(claim)) {
    progress.Abort();
    return;
  }
  bitmap->Allocate(int(l.Width), int(l.Height), format);
  if (bitmap->Width() != l.Width || bitmap->Height() != l.Height) {
    progress.Abort();
    return;
  }
  if (format == lx8p)
    for (int i = 0; i < p.ColorMapCount && i < 256; ++i) bitmap->SetPaletteEntry(i, PackRGB(p.ColorMap[size_t(i)]));
  if (wantMask) {
    mask = std::make_unique<TLXMask>();
    mask->Allocate(int(l.Width), int(l.Height), 8);
    mask->Fill(255);
  }
  TTiffReader reader(file, l, p, progress, *bitmap, mask.get(), kind, pieces);
  reader.Run();
  if (!progress.Aborted() && p.TIFFAdjustOrientation) AdjustOrientation(bitmap, mask, int(l.Orientation));
}

int32_t TIFFCountImages(TStream& stream) {
  const int64_t start = stream.Position();
  int32_t count = 0;
  {
    TTiffFile file(stream);
    if (file.Ok()) {
      std::vector<TTiffEntry> entries;
      bool found = false;
      count = file.Walk(-1, entries, found);
    }
  }
  stream.SetPosition(start);
  return count;
}
