// EMF playback: each record is checked by libUEMF (its sizes and counts
// against the record) after our own framing check, then drawn through TMfDraw.
// Records we do not draw (EMF+ comments, palettes, colour management, OpenGL)
// are skipped; a record that fails a check is skipped, never fatal.
#include <uemf.h>
#include <uemf_safe.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "platform/metafile/mfdraw.h"
#include "platform/metafile/mfrecord.h"

namespace mf {

namespace {

using TObjectTable = std::vector<std::shared_ptr<const TObject>>;

// Plays one EMF's records into a TMfDraw. Record() hands each record to State, Objects and Drawing
// in that order, stopping at the first that handles its type. Objects keeps the metafile's handle
// table, which the create records fill and SelectObject, DeleteObject and the region brushes read.
// Offsets passed to the record readers are byte offsets from the record's start, where the type
// sits at 0 and the size at 4.
class TEmfPlayer {
public:
  // The table starts with one empty slot per handle that the header declares, so Store and Select
  // can check indexes against its size.
  TEmfPlayer(TMfDraw& d, const TImageDecoder& dec, size_t handles) : d_(d), dec_(dec), objects_(handles) {}
  void Record(uint32_t type, const TRecordView& r);

private:
  bool State(uint32_t type, const TRecordView& r);
  bool Objects(uint32_t type, const TRecordView& r);
  bool Drawing(uint32_t type, const TRecordView& r);
  // A point is two consecutive 32-bit signed values at off and off + 4; Rc below reads four such
  // values.
  TPoint Pt(const TRecordView& r, size_t off) const { return {double(r.I32(off)), double(r.I32(off + 4))}; }
  TRect Rc(const TRecordView& r, size_t off) const {
    return {double(r.I32(off)), double(r.I32(off + 4)), double(r.I32(off + 8)), double(r.I32(off + 12))};
  }
  // Reads count points at off: 4 bytes each (two 16-bit values) when small, otherwise 8. Any
  // failed check returns an empty vector, and callers treat that as nothing to draw. For example,
  // count 3 with small set needs 12 bytes at off.
  std::vector<TPoint> Points(const TRecordView& r, size_t off, uint64_t count, bool small) const;
  void Polys(uint32_t type, const TRecordView& r);
  void PolyPolys(uint32_t type, const TRecordView& r);
  void Store(uint32_t index, std::shared_ptr<TObject> object);
  void Select(uint32_t index);
  void CreatePen(const TRecordView& r, bool extended);
  void CreateBrush(const TRecordView& r);
  void CreatePatternBrush(const TRecordView& r);
  void CreateFont(const TRecordView& r);
  void Text(const TRecordView& r, bool wide);
  void SmallText(const TRecordView& r);
  std::vector<TRect> Region(const TRecordView& r, size_t off, uint64_t bytes) const;
  void Regions(uint32_t type, const TRecordView& r);
  // Returns a surface that the caller owns, or null when the record holds no usable bitmap.
  cairo_surface_t* Bitmap(const TRecordView& r, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits,
                          bool alpha) const;
  void Blits(uint32_t type, const TRecordView& r);
  void DibBlits(uint32_t type, const TRecordView& r);
  void Transform(uint32_t type, const TRecordView& r);
  void Gradient(const TRecordView& r);

  // Draws, and owns the device context state that State and the drawing calls read and change.
  TMfDraw& d_;
  const TImageDecoder& dec_;
  TObjectTable objects_;
  // Set by SETSTRETCHBLTMODE. It is a player member, not part of the DC state, so SaveDC and
  // RestoreDC leave it alone.
  bool halftone_ = false;
};

std::vector<TPoint> TEmfPlayer::Points(const TRecordView& r, size_t off, uint64_t count, bool small) const {
  const uint64_t each = small ? 4 : 8;
  // count > N / each rejects any count whose byte length could not fit in the record, before count
  // * each is formed, so the product cannot overflow.
  if (count > r.N / each || !r.Has(off, count * each)) return {};
  std::vector<TPoint> pts(static_cast<size_t>(count));
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = small ? TPoint{double(r.I16(off + 4 * i)), double(r.I16(off + 4 * i + 2))} : Pt(r, off + 8 * i);
  return pts;
}

void TEmfPlayer::Polys(uint32_t type, const TRecordView& r) {
  // Only the five 32-bit and five 16-bit types reach this method, so any type from POLYBEZIER16 up
  // is a 16-bit form.
  const bool small = type >= U_EMR_POLYBEZIER16;
  const auto pts = Points(r, 28, r.U32(24), small);
  if (pts.empty()) return;
  // Maps a 16-bit type onto its 32-bit twin, for example POLYGON16 - POLYBEZIER16 + POLYBEZIER
  // gives POLYGON. This relies on both groups listing the same kinds in the same order.
  switch (small ? type - U_EMR_POLYBEZIER16 + U_EMR_POLYBEZIER : type) {
    case U_EMR_POLYBEZIER: d_.Bezier(pts, false); break;
    case U_EMR_POLYGON: d_.Poly(pts, true, false); break;
    case U_EMR_POLYLINE: d_.Poly(pts, false, false); break;
    case U_EMR_POLYBEZIERTO: d_.Bezier(pts, true); break;
    case U_EMR_POLYLINETO: d_.Poly(pts, false, true); break;
    default: break;
  }
}

void TEmfPlayer::PolyPolys(uint32_t type, const TRecordView& r) {
  const bool small = type == U_EMR_POLYPOLYLINE16 || type == U_EMR_POLYPOLYGON16;
  // The polygon count is at 24 and the total point count at 28. The per-polygon counts start at
  // 32, four bytes each, and the points follow them.
  const uint64_t polys = r.U32(24), total = r.U32(28);
  if (polys > r.N / 4 || !r.Has(32, polys * 4)) return;
  const auto pts = Points(r, size_t(32 + polys * 4), total, small);
  std::vector<std::vector<TPoint>> list;
  uint64_t at = 0;
  // Slices the shared point list in order. With counts 3 and 4, the first polygon gets pts[0..3)
  // and the second pts[3..7). at never passes pts.size(), so the subtraction cannot wrap. One bad
  // count drops the whole record.
  for (uint64_t i = 0; i < polys; ++i) {
    const uint64_t n = r.U32(size_t(32 + 4 * i));
    if (n > pts.size() - at) return;  // counts that claim more points than the record holds
    list.emplace_back(pts.begin() + ptrdiff_t(at), pts.begin() + ptrdiff_t(at + n));
    at += n;
  }
  d_.PolyPoly(list, type == U_EMR_POLYPOLYGON || type == U_EMR_POLYPOLYGON16);
}

void TEmfPlayer::Store(uint32_t index, std::shared_ptr<TObject> object) {
  // Indexes past the header's handle count are dropped, and the new object is released with them.
  if (index == 0 || index >= objects_.size()) return;  // index 0 is the metafile itself
  objects_[index] = std::move(object);
}

void TEmfPlayer::Select(uint32_t index) {
  // A set high bit selects a stock object by the remaining 31 bits. Other indexes must be inside
  // the table, or the record does nothing.
  if (index & 0x80000000u) {
    d_.SelectObject(StockObject(index & 0x7FFFFFFFu));
  } else if (index < objects_.size()) {
    d_.SelectObject(objects_[index]);
  }
}

namespace {

void PenStyle(TPen& pen, uint32_t style) {
  // The low four bits pick the dash kind, and kinds 0 to 7 map onto TPenStyle in order. Bits 8 to
  // 11 pick the end cap and bits 12 to 15 the join, and both default to round.
  const uint32_t kind = style & 0xF;
  pen.Style = kind <= 7 ? TPenStyle(kind) : TPenStyle::Solid;
  switch (style & 0xF00) {
    case 0x100: pen.Cap = CAIRO_LINE_CAP_SQUARE; break;
    case 0x200: pen.Cap = CAIRO_LINE_CAP_BUTT; break;
    default: pen.Cap = CAIRO_LINE_CAP_ROUND; break;
  }
  switch (style & 0xF000) {
    case 0x1000: pen.Join = CAIRO_LINE_JOIN_BEVEL; break;
    case 0x2000: pen.Join = CAIRO_LINE_JOIN_MITER; break;
    default: pen.Join = CAIRO_LINE_JOIN_ROUND; break;
  }
}

}  // namespace

void TEmfPlayer::CreatePen(const TRecordView& r, bool extended) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Pen;
  // Extended layout: style at 28, width at 32, brush style at 36, colour at 40, dash count at 48
  // and dashes from 52. The pen is cosmetic when the four bits above the join bits are zero.
  if (extended) {
    const uint32_t style = r.U32(28);
    PenStyle(o->Pen, style);
    o->Pen.Width = r.U32(32);
    o->Pen.Cosmetic = (style & 0xF0000) == 0;
    o->Pen.Color = r.U32(40) & 0xFFFFFF;
    if (r.U32(36) == U_BS_NULL) o->Pen.Style = TPenStyle::Null;
    const uint64_t entries = r.U32(48);
    // Dashes are taken only for user styles, and only with at most 16 entries that all lie in the
    // record. Otherwise the dash list stays empty.
    if (o->Pen.Style == TPenStyle::User && entries <= 16 && r.Has(52, entries * 4))
      for (uint64_t i = 0; i < entries; ++i) o->Pen.Dashes.push_back(r.U32(size_t(52 + 4 * i)));
  } else {
    // Legacy layout: style at 12, a signed width at 16 clamped to 0, and the colour at 24. Widths
    // 0 and 1 count as cosmetic.
    PenStyle(o->Pen, r.U32(12));
    o->Pen.Width = r.I32(16) < 0 ? 0 : r.I32(16);
    o->Pen.Cosmetic = o->Pen.Width <= 1;
    o->Pen.Color = r.U32(24) & 0xFFFFFF;
  }
  // The handle index sits at 8 in every create record.
  Store(r.U32(8), std::move(o));
}

void TEmfPlayer::CreateBrush(const TRecordView& r) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Brush;
  const uint32_t style = r.U32(12);
  o->Brush.Color = r.U32(16) & 0xFFFFFF;
  // The modulo keeps the hatch index in 0 to 5 whatever the record holds. Any style other than
  // null or hatched becomes solid.
  o->Brush.Hatch = int(r.U32(20) % 6);
  o->Brush.Style = style == U_BS_NULL ? TBrushStyle::Null : style == U_BS_HATCHED ? TBrushStyle::Hatched
                                                                                 : TBrushStyle::Solid;
  Store(r.U32(8), std::move(o));
}

cairo_surface_t* TEmfPlayer::Bitmap(const TRecordView& r, size_t offBmi, size_t cbBmi, size_t offBits,
                                    size_t cbBits, bool alpha) const {
  // The four arguments are the offsets of the fields that give the header's offset and size and
  // the bits' offset and size. A zero header offset or size means the record carries no bitmap.
  const uint32_t ob = r.U32(offBmi), cb = r.U32(cbBmi), obits = r.U32(offBits), cbits = r.U32(cbBits);
  if (ob == 0 || cb == 0 || !r.Has(ob, cb) || !r.Has(obits, cbits)) return nullptr;
  return DecodeDib(r.P + ob, cb, r.P + obits, cbits, alpha, dec_);
}

void TEmfPlayer::CreatePatternBrush(const TRecordView& r) {
  cairo_surface_t* tile = Bitmap(r, 16, 20, 24, 28, false);
  if (!tile) return;
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Brush;
  o->Brush.Style = TBrushStyle::Pattern;
  // The tile surface is handed to a TSurfaceRef that the brush shares, so this method does not
  // destroy it.
  o->Brush.Pattern = std::make_shared<TSurfaceRef>(tile);
  Store(r.U32(8), std::move(o));
}

void TEmfPlayer::CreateFont(const TRecordView& r) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Font;
  TFont& f = o->Font;
  f.Height = r.I32(12);
  f.Width = r.I32(16);
  f.Escapement = r.I32(20);
  f.Weight = r.I32(28);
  f.Italic = r.U8(32) != 0;
  f.Underline = r.U8(33) != 0;
  f.StrikeOut = r.U8(34) != 0;
  f.Charset = r.U8(35);
  // The face name is read only when the full 64 bytes (32 UTF-16 units) at 40 are present.
  // Otherwise the font keeps TFont's default face.
  if (r.Has(40, 64)) f.Face = ToUtf8(DecodeUtf16(r.P + 40, 32));
  Store(r.U32(8), std::move(o));
}

void TEmfPlayer::Text(const TRecordView& r, bool wide) {
  // Layout: reference point at 36, character count at 44, string offset at 48 and options at 52.
  // The clip rectangle is at 56 unless the options say there is none, and the dx offset then moves
  // from 72 to 56.
  const TPoint at = Pt(r, 36);
  const uint64_t count = r.U32(44), offString = r.U32(48);
  const uint32_t options = r.U32(52);
  const bool hasRect = !(options & U_ETO_NO_RECT);
  const TRect rect = Rc(r, 56);
  const uint64_t offDx = r.U32(hasRect ? 72 : 56);
  // count > N both rejects impossible lengths and keeps count * 2 from overflowing.
  if (count > r.N || !r.Has(offString, count * (wide ? 2 : 1))) return;  // a false text length
  std::u32string text;
  if (wide) {
    text = DecodeUtf16(r.P + offString, size_t(count));
  } else {
    const TDCState& dc = d_.DC();
    // Narrow strings are decoded with the charset of the currently selected font, or 0 when no
    // font is selected.
    text = DecodeAnsi(r.P + offString, size_t(count), dc.Font ? dc.Font->Font.Charset : 0);
  }
  std::vector<double> dx;
  // With U_ETO_PDY the spacing entries are x,y pairs of 8 bytes, and only the x value of each pair
  // is read. A zero offset or a short array gives no spacing, and the text is drawn with an empty
  // dx.
  const uint64_t step = (options & U_ETO_PDY) ? 8 : 4;
  if (offDx && r.Has(offDx, count * step))
    for (uint64_t i = 0; i < count; ++i) dx.push_back(r.I32(size_t(offDx + i * step)));
  d_.Text(at, text, dx, options, hasRect ? &rect : nullptr);
}

void TEmfPlayer::SmallText(const TRecordView& r) {
  // Layout: reference point at 8, count at 16 and options at 20. The rectangle is at 36 when
  // present, and the characters follow it or start at 36. U_ETO_SMALL_CHARS means one byte per
  // character, otherwise UTF-16.
  const uint64_t count = r.U32(16);
  const uint32_t options = r.U32(20);
  const bool hasRect = !(options & U_ETO_NO_RECT), narrow = options & U_ETO_SMALL_CHARS;
  const TRect rect = Rc(r, 36);
  const size_t at = hasRect ? 52 : 36;
  if (count > r.N || !r.Has(at, count * (narrow ? 1 : 2))) return;
  const TDCState& dc = d_.DC();
  const std::u32string text = narrow ? DecodeAnsi(r.P + at, size_t(count), dc.Font ? dc.Font->Font.Charset : 0)
                                     : DecodeUtf16(r.P + at, size_t(count));
  d_.Text(Pt(r, 8), text, {}, options, hasRect ? &rect : nullptr);
}

std::vector<TRect> TEmfPlayer::Region(const TRecordView& r, size_t off, uint64_t bytes) const {
  std::vector<TRect> rects;
  // The region data has a 32-byte header with the rectangle count at off + 8, followed by 16-byte
  // rectangles.
  if (bytes < 32 || !r.Has(off, bytes)) return rects;
  const uint64_t count = r.U32(off + 8);
  // The count is bounded by the bytes actually given. For example, bytes = 64 allows at most 2
  // rectangles, so a larger count yields no rectangles at all.
  if (count > (bytes - 32) / 16) return rects;
  for (uint64_t i = 0; i < count; ++i) rects.push_back(Rc(r, size_t(off + 32 + 16 * i)));
  return rects;
}

void TEmfPlayer::Regions(uint32_t type, const TRecordView& r) {
  // The region byte size is at 24 and the brush index at 28. FRAMERGN adds two widths at 32 and 36
  // and so starts its region at 40.
  const uint64_t bytes = r.U32(24);
  // Resolves a brush index the way Select does. It gives null for an empty slot, an out-of-range
  // index or a non-brush object, and that record then draws nothing.
  auto brushAt = [&](uint32_t index) -> const TBrush* {
    std::shared_ptr<const TObject> o = index & 0x80000000u ? StockObject(index & 0x7FFFFFFFu)
                                       : index < objects_.size() ? objects_[index] : nullptr;
    return o && o->Kind == TObjectKind::Brush ? &o->Brush : nullptr;
  };
  switch (type) {
    case U_EMR_FILLRGN:
      if (const TBrush* b = brushAt(r.U32(28))) d_.FillRects(Region(r, 32, bytes), *b);
      break;
    case U_EMR_FRAMERGN:
      if (const TBrush* b = brushAt(r.U32(28))) d_.FrameRects(Region(r, 40, bytes), *b, r.I32(32), r.I32(36));
      break;
    case U_EMR_INVERTRGN: d_.InvertRects(Region(r, 28, bytes)); break;
    case U_EMR_PAINTRGN:
      if (d_.DC().Brush) d_.FillRects(Region(r, 28, bytes), d_.DC().Brush->Brush);
      break;
    case U_EMR_EXTSELECTCLIPRGN: {
      const uint64_t clipBytes = r.U32(8);
      // Here the size is at 8 and the mode at 12. A size of 0 passes an empty list with the mode.
      d_.SelectClipRects(clipBytes ? Region(r, 16, clipBytes) : std::vector<TRect>{}, int(r.U32(12)));
      break;
    }
    default: break;
  }
}

// BitBlt, StretchBlt, MaskBlt, AlphaBlend, TransparentBlt: destination in
// logical units, source in the bitmap's pixels.
void TEmfPlayer::Blits(uint32_t type, const TRecordView& r) {
  // Destination origin at 24 and extent at 32, raster operation at 40, source origin at 44. Only
  // the stretching kinds carry their own source extent, at 100, and the others copy the
  // destination extent.
  const TPoint dest = Pt(r, 24), cDest = Pt(r, 32);
  const TPoint src = Pt(r, 44);
  TPoint cSrc = cDest;
  if (type == U_EMR_STRETCHBLT || type == U_EMR_ALPHABLEND || type == U_EMR_TRANSPARENTBLT) cSrc = Pt(r, 100);
  uint32_t rop = r.U32(40);
  // For ALPHABLEND the four bytes at 40 are read as blend fields. Bit 0 of byte 43 asks for the
  // bitmap to be decoded with its alpha, and byte 42 scales the opacity at 763.
  const bool alpha = type == U_EMR_ALPHABLEND && (r.U8(43) & 1);
  // These three kinds are drawn as a plain source copy, whatever value sits at 40.
  if (type == U_EMR_ALPHABLEND || type == U_EMR_TRANSPARENTBLT || type == U_EMR_MASKBLT) rop = ropSrcCopy;
  cairo_surface_t* image = Bitmap(r, 84, 88, 92, 96, alpha);
  if (image && type == U_EMR_TRANSPARENTBLT) {
    // Pixels of the transparent colour let the destination show.
    const uint32_t key = r.U32(40);
    // Moves the key's low byte to bits 16 to 23 and its bits 16 to 23 down to the low byte, to
    // compare with the surface's pixels. For example, 0x00FF8000 becomes 0x000080FF.
    const uint32_t rgb = (key & 0xFF) << 16 | (key & 0xFF00) | (key >> 16 & 0xFF);
    cairo_surface_t* keyed = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(image),
                                                        cairo_image_surface_get_height(image));
    cairo_surface_flush(image);
    cairo_surface_flush(keyed);
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    for (int y = 0; y < h; ++y) {
      auto* s = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image));
      auto* t = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(keyed) + y * cairo_image_surface_get_stride(keyed));
      // Key-coloured pixels become fully transparent. Every other pixel is forced opaque, whatever
      // alpha it had.
      for (int x = 0; x < w; ++x) t[x] = (s[x] & 0xFFFFFF) == rgb ? 0 : (s[x] | 0xFF000000u);
    }
    cairo_surface_mark_dirty(keyed);
    cairo_surface_destroy(image);
    image = keyed;
  }
  d_.Blit(image, {src.X, src.Y, src.X + cSrc.X, src.Y + cSrc.Y},
          {dest.X, dest.Y, dest.X + cDest.X, dest.Y + cDest.Y}, rop, halftone_,
          type == U_EMR_ALPHABLEND ? r.U8(42) / 255.0 : 1.0);
  if (image) cairo_surface_destroy(image);
}

// StretchDIBits and SetDIBitsToDevice: the source origin of a bottom-up DIB is its lower-left corner.
void TEmfPlayer::DibBlits(uint32_t type, const TRecordView& r) {
  // Destination at 24, source origin at 32 and source extent at 40. Only STRETCHDIBITS has a
  // raster operation at 68 and a destination extent at 72.
  const TPoint dest = Pt(r, 24), src = Pt(r, 32), cSrc = Pt(r, 40);
  const bool stretch = type == U_EMR_STRETCHDIBITS;
  const TPoint cDest = stretch ? Pt(r, 72) : cSrc;
  const uint32_t rop = stretch ? r.U32(68) : ropSrcCopy;
  cairo_surface_t* image = Bitmap(r, 48, 52, 56, 60, false);
  double top = src.Y;
  const uint32_t ob = r.U32(48);
  // A header of at least 40 bytes with a positive height is bottom-up, so the source y is measured
  // from the bottom. With height 100, src.Y 10 and cSrc.Y 30, the top row is 60.
  if (image && r.Has(ob, 12) && r.U32(ob) >= 40 && r.I32(ob + 8) > 0)
    top = cairo_image_surface_get_height(image) - src.Y - cSrc.Y;
  d_.Blit(image, {src.X, top, src.X + cSrc.X, top + cSrc.Y}, {dest.X, dest.Y, dest.X + cDest.X, dest.Y + cDest.Y},
          rop, halftone_);
  if (image) cairo_surface_destroy(image);
}

// Vertices (x, y, 16-bit red, green, blue, alpha), then rectangles (two
// vertex indexes) or triangles (three).
void TEmfPlayer::Gradient(const TRecordView& r) {
  // The vertex count is at 24, the shape count at 28 and the mode at 32. Vertices start at 36, 16
  // bytes each, and the shapes follow them.
  const uint64_t vertices = r.U32(24), shapes = r.U32(28);
  const uint32_t mode = r.U32(32);
  const uint64_t each = mode == U_GRADIENT_FILL_TRIANGLE ? 12 : 8;
  // Each count is bounded by N before the sizes are multiplied and added, so the total cannot
  // overflow.
  if (vertices > r.N / 16 || shapes > r.N / each || !r.Has(36, vertices * 16 + shapes * each)) return;
  auto vertex = [&](uint32_t i) {
    const size_t at = 36 + size_t(i) * 16;
    return TMfDraw::TVertex{Pt(r, at), r.U16(at + 8) / 65535.0, r.U16(at + 10) / 65535.0, r.U16(at + 12) / 65535.0};
  };
  const size_t shapesAt = size_t(36 + vertices * 16);
  for (uint64_t i = 0; i < shapes; ++i) {
    const size_t at = size_t(shapesAt + i * each);
    const uint32_t a = r.U32(at), b = r.U32(at + 4), c = mode == U_GRADIENT_FILL_TRIANGLE ? r.U32(at + 8) : 0;
    // A shape that names a missing vertex is skipped alone. The rest still draw. For rectangles c
    // stays 0, which passes this check whenever any vertex exists.
    if (a >= vertices || b >= vertices || c >= vertices) continue;
    // A mode that is none of the three draws nothing.
    if (mode == U_GRADIENT_FILL_TRIANGLE)
      d_.GradientTriangle(vertex(a), vertex(b), vertex(c));
    else if (mode == U_GRADIENT_FILL_RECT_H || mode == U_GRADIENT_FILL_RECT_V)
      d_.GradientRect(vertex(a), vertex(b), mode == U_GRADIENT_FILL_RECT_V);
  }
}

void TEmfPlayer::Transform(uint32_t type, const TRecordView& r) {
  // Six floats at 8 to 28 make the matrix, and MODIFY's mode is at 32.
  TXForm x{r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
  // A matrix that cannot be inverted is ignored even for IDENTITY, so the world transform stays as
  // it was.
  if (!x.Invertible()) return;
  TXForm& world = d_.DC().World;
  if (type == U_EMR_SETWORLDTRANSFORM) {
    world = x;
    return;
  }
  switch (r.U32(32)) {
    case U_MWT_IDENTITY: world = TXForm{}; break;
    // The operand order differs by mode: left multiply calls x.Then(world) and right multiply
    // calls world.Then(x).
    case U_MWT_LEFTMULTIPLY: world = x.Then(world); break;
    case U_MWT_RIGHTMULTIPLY: world = world.Then(x); break;
    case 4: world = x; break;  // MWT_SET
    default: break;
  }
}

// Mapping, modes, colours, clipping and the saved contexts.
bool TEmfPlayer::State(uint32_t type, const TRecordView& r) {
  TDCState& dc = d_.DC();
  switch (type) {
    // Extents are taken only when both parts are nonzero, and the same holds for the viewport
    // below.
    case U_EMR_SETWINDOWEXTEX: if (r.I32(8) && r.I32(12)) dc.WindowExt = Pt(r, 8); break;
    case U_EMR_SETWINDOWORGEX: dc.WindowOrg = Pt(r, 8); break;
    case U_EMR_SETVIEWPORTEXTEX: if (r.I32(8) && r.I32(12)) dc.ViewportExt = Pt(r, 8); break;
    case U_EMR_SETVIEWPORTORGEX: dc.ViewportOrg = Pt(r, 8); break;
    case U_EMR_SETBRUSHORGEX: dc.BrushOrg = Pt(r, 8); break;
    // Map modes outside mmText to mmAnisotropic are ignored.
    case U_EMR_SETMAPMODE: if (r.U32(8) >= mmText && r.U32(8) <= mmAnisotropic) dc.MapMode = int(r.U32(8)); break;
    case U_EMR_SETBKMODE: dc.BkOpaque = r.U32(8) == U_OPAQUE; break;
    case U_EMR_SETPOLYFILLMODE: dc.WindingFill = r.U32(8) == U_WINDING; break;
    case U_EMR_SETROP2: dc.Rop2 = int(r.U32(8)); break;
    case U_EMR_SETSTRETCHBLTMODE: halftone_ = r.U32(8) == U_STRETCH_HALFTONE; break;
    case U_EMR_SETTEXTALIGN: dc.TextAlign = r.U32(8); break;
    case U_EMR_SETTEXTCOLOR: dc.TextColor = r.U32(8) & 0xFFFFFF; break;
    case U_EMR_SETBKCOLOR: dc.BkColor = r.U32(8) & 0xFFFFFF; break;
    case U_EMR_OFFSETCLIPRGN: d_.OffsetClip(r.I32(8), r.I32(12)); break;
    case U_EMR_MOVETOEX: d_.MoveTo(Pt(r, 8)); break;
    case U_EMR_EXCLUDECLIPRECT: d_.ExcludeClipRect(Rc(r, 8)); break;
    case U_EMR_INTERSECTCLIPRECT: d_.IntersectClipRect(Rc(r, 8)); break;
    case U_EMR_SCALEVIEWPORTEXTEX: case U_EMR_SCALEWINDOWEXTEX: {
      const int32_t xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
      // All four factors must be nonzero. For example, extent (1000, 500) scaled by 1/2 and 3/1
      // becomes (500, 1500).
      if (!xn || !xd || !yn || !yd) break;
      TPoint& ext = type == U_EMR_SCALEVIEWPORTEXTEX ? dc.ViewportExt : dc.WindowExt;
      ext = {ext.X * xn / xd, ext.Y * yn / yd};
      break;
    }
    case U_EMR_SAVEDC: d_.SaveDC(); break;
    case U_EMR_RESTOREDC: d_.RestoreDC(r.I32(8)); break;
    case U_EMR_SETWORLDTRANSFORM: case U_EMR_MODIFYWORLDTRANSFORM: Transform(type, r); break;
    case U_EMR_SETARCDIRECTION: dc.ArcClockwise = r.U32(8) == U_AD_CLOCKWISE; break;
    case U_EMR_SETMITERLIMIT: dc.MiterLimit = r.U32(8); break;
    // False lets Record try the next group.
    default: return false;
  }
  return true;
}

// Pens, brushes, fonts and palettes: made, selected, deleted.
bool TEmfPlayer::Objects(uint32_t type, const TRecordView& r) {
  switch (type) {
    case U_EMR_SELECTOBJECT: Select(r.U32(8)); break;
    case U_EMR_CREATEPEN: CreatePen(r, false); break;
    case U_EMR_EXTCREATEPEN: CreatePen(r, true); break;
    case U_EMR_CREATEBRUSHINDIRECT: CreateBrush(r); break;
    case U_EMR_CREATEMONOBRUSH: case U_EMR_CREATEDIBPATTERNBRUSHPT: CreatePatternBrush(r); break;
    case U_EMR_EXTCREATEFONTINDIRECTW: CreateFont(r); break;
    case U_EMR_CREATEPALETTE: {
      // Palettes are kept only as placeholders, so their handle slot is occupied and can be
      // selected and deleted like any other object.
      auto o = std::make_shared<TObject>();
      o->Kind = TObjectKind::Palette;
      Store(r.U32(8), std::move(o));
      break;
    }
    case U_EMR_DELETEOBJECT:
      // Deleting empties the slot, and a later select of that index passes an empty entry.
      if (r.U32(8) < objects_.size()) objects_[r.U32(8)].reset();
      break;
    default: return false;
  }
  return true;
}

// Figures, paths, regions, bitmaps and text.
bool TEmfPlayer::Drawing(uint32_t type, const TRecordView& r) {
  switch (type) {
    case U_EMR_POLYBEZIER: case U_EMR_POLYGON: case U_EMR_POLYLINE: case U_EMR_POLYBEZIERTO:
    case U_EMR_POLYLINETO: case U_EMR_POLYBEZIER16: case U_EMR_POLYGON16: case U_EMR_POLYLINE16:
    case U_EMR_POLYBEZIERTO16: case U_EMR_POLYLINETO16:
      Polys(type, r);
      break;
    case U_EMR_POLYPOLYLINE: case U_EMR_POLYPOLYGON: case U_EMR_POLYPOLYLINE16: case U_EMR_POLYPOLYGON16:
      PolyPolys(type, r);
      break;
    case U_EMR_POLYDRAW: case U_EMR_POLYDRAW16: {
      const bool small = type == U_EMR_POLYDRAW16;
      const uint64_t n = r.U32(24);
      const auto pts = Points(r, 28, n, small);
      // One type byte per point follows the points. pts is non-empty only when n points fit, so
      // this sum is small enough.
      const uint64_t typesAt = 28 + n * (small ? 4 : 8);
      if (pts.empty() || !r.Has(typesAt, n)) break;
      d_.PolyDraw(pts, std::vector<uint8_t>(r.P + typesAt, r.P + typesAt + n));
      break;
    }
    case U_EMR_SETPIXELV: d_.SetPixel(Pt(r, 8), r.U32(16)); break;
    case U_EMR_ANGLEARC: d_.AngleArc(Pt(r, 8), r.U32(16), r.F32(20), r.F32(24)); break;
    case U_EMR_ELLIPSE: d_.Ellipse(Rc(r, 8)); break;
    case U_EMR_RECTANGLE: d_.Rectangle(Rc(r, 8)); break;
    case U_EMR_ROUNDRECT: d_.RoundRect(Rc(r, 8), r.I32(24), r.I32(28)); break;
    case U_EMR_ARC: d_.ArcFigure(TMfDraw::TArcKind::Arc, Rc(r, 8), Pt(r, 24), Pt(r, 32)); break;
    case U_EMR_ARCTO: d_.ArcFigure(TMfDraw::TArcKind::ArcTo, Rc(r, 8), Pt(r, 24), Pt(r, 32)); break;
    case U_EMR_CHORD: d_.ArcFigure(TMfDraw::TArcKind::Chord, Rc(r, 8), Pt(r, 24), Pt(r, 32)); break;
    case U_EMR_PIE: d_.ArcFigure(TMfDraw::TArcKind::Pie, Rc(r, 8), Pt(r, 24), Pt(r, 32)); break;
    case U_EMR_LINETO: d_.LineTo(Pt(r, 8)); break;
    case U_EMR_BEGINPATH: d_.BeginPath(); break;
    case U_EMR_ENDPATH: d_.EndPath(); break;
    case U_EMR_CLOSEFIGURE: d_.CloseFigure(); break;
    case U_EMR_FILLPATH: d_.FillPath(); break;
    case U_EMR_STROKEANDFILLPATH: d_.StrokeAndFillPath(); break;
    case U_EMR_STROKEPATH: d_.StrokePath(); break;
    case U_EMR_SELECTCLIPPATH: d_.SelectClipPath(int(r.U32(8))); break;
    case U_EMR_ABORTPATH: d_.AbortPath(); break;
    case U_EMR_FILLRGN: case U_EMR_FRAMERGN: case U_EMR_INVERTRGN: case U_EMR_PAINTRGN:
    case U_EMR_EXTSELECTCLIPRGN:
      Regions(type, r);
      break;
    case U_EMR_BITBLT: case U_EMR_STRETCHBLT: case U_EMR_MASKBLT: case U_EMR_ALPHABLEND:
    case U_EMR_TRANSPARENTBLT:
      Blits(type, r);
      break;
    case U_EMR_SETDIBITSTODEVICE: case U_EMR_STRETCHDIBITS: DibBlits(type, r); break;
    case U_EMR_EXTTEXTOUTA: Text(r, false); break;
    case U_EMR_EXTTEXTOUTW: Text(r, true); break;
    case U_EMR_SMALLTEXTOUT: SmallText(r); break;
    case U_EMR_GRADIENTFILL: Gradient(r); break;
    default: return false;
  }
  return true;
}

// Types that no group handles are dropped without effect.
void TEmfPlayer::Record(uint32_t type, const TRecordView& r) {
  // Comments (EMF+ included), palettes, colour spaces and escapes fall through all three.
  if (!State(type, r) && !Objects(type, r)) Drawing(type, r);
}

}  // namespace

void PlayEmf(const uint8_t* data, size_t size, TMfDraw& draw, const TImageDecoder& decoder) {
  // A shorter buffer cannot hold the header that byte 56 is read from.
  if (size < 88) return;
  // The 16-bit handle count at byte 56 sizes the object table, with at least one slot for index 0.
  TEmfPlayer player(draw, decoder, std::max<size_t>(GetLE16(data + 56), 1));
  size_t off = 0;
  // At least 8 bytes must remain to read a record's type and size.
  while (size - off >= 8) {
    const uint32_t type = GetLE32(data + off), n = GetLE32(data + off + 4);
    // A record must lie inside the file and keep the next one aligned.
    if (n < 8 || n % 4 != 0 || n > size - off) break;
    // From here on every reader sees exactly n bytes of this record.
    const TRecordView r{data + off, n};
    // Types past the last known one are skipped unchecked (libUEMF only warns about them).
    if (type >= U_EMR_MIN && type <= U_EMR_MAX && U_emf_record_safe(reinterpret_cast<const char*>(r.P)))
      player.Record(type, r);
    // EOF ends playback even when bytes follow it. A framing failure above also stops everything
    // after it.
    if (type == U_EMR_EOF) break;
    off += n;
  }
}

}  // namespace mf
