// WMF playback: 16-bit records drawn through the same context as EMF. libUEMF
// checks each record against its own size; our reads are bounded by the record.
// The window maps onto the picture (the player keeps the viewport), so map
// modes and viewport records do not move the drawing.
#include <uwmf.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/metafile/mfdraw.h"
#include "platform/metafile/mfrecord.h"

namespace mf {

namespace {

class TWmfPlayer {
public:
  // One slot per object the header announces, all empty at first; Create fills them and the delete
  // record empties them.
  TWmfPlayer(TMfDraw& d, const TImageDecoder& dec, int objects) : d_(d), dec_(dec), objects_(size_t(objects)) {}
  void Record(uint16_t function, const TRecordView& r);

private:
  bool State(uint16_t function, const TRecordView& r);
  bool Objects(uint16_t function, const TRecordView& r);
  bool Drawing(uint16_t function, const TRecordView& r);
  // WMF stores y before x.
  TPoint YX(const TRecordView& r, size_t off) const { return {double(r.I16(off + 2)), double(r.I16(off))}; }
  // bottom, right, top, left
  TRect Box(const TRecordView& r, size_t off) const {
    return {double(r.I16(off + 6)), double(r.I16(off + 4)), double(r.I16(off + 2)), double(r.I16(off))};
  }
  std::vector<TPoint> Points(const TRecordView& r, size_t off, uint64_t count) const;
  void Create(std::shared_ptr<TObject> object);
  const TObject* Object(uint16_t index) const {
    return index < objects_.size() && objects_[index] ? objects_[index].get() : nullptr;
  }
  void CreatePen(const TRecordView& r);
  void CreateBrush(const TRecordView& r);
  void CreateFont(const TRecordView& r);
  void CreateRegion(const TRecordView& r);
  void Text(const TRecordView& r, bool extended);
  void Regions(uint16_t function, const TRecordView& r);
  void Bitmaps(uint16_t function, const TRecordView& r);

  TMfDraw& d_;
  const TImageDecoder& dec_;
  std::vector<std::shared_ptr<const TObject>> objects_;
  // Set by the stretch-mode record when its value is 4, and passed to every bitmap Blit.
  bool halftone_ = false;
};

std::vector<TPoint> TWmfPlayer::Points(const TRecordView& r, size_t off, uint64_t count) const {
  // count * 4 is computed in 64 bits, so a huge count fails this check instead of wrapping. A
  // short record yields an empty list, which POLYPOLYGON detects by comparing sizes.
  if (!r.Has(off, count * 4)) return {};
  std::vector<TPoint> pts(static_cast<size_t>(count));
  // Unlike YX, points store x before y.
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = {double(r.I16(off + 4 * i)), double(r.I16(off + 4 * i + 2))};
  return pts;
}

// A new object takes the lowest free slot; with none free it is dropped.
void TWmfPlayer::Create(std::shared_ptr<TObject> object) {
  for (auto& slot : objects_)
    if (!slot) {
      slot = std::move(object);
      return;
    }
}

void TWmfPlayer::CreatePen(const TRecordView& r) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Pen;
  const uint16_t style = r.U16(6);
  // The low four bits 0..6 map directly onto TPenStyle from Solid to InsideFrame; larger values
  // fall back to Solid. Bits 8..11 choose the cap and bits 12..15 the join, with round for any
  // other value.
  o->Pen.Style = (style & 0xF) <= 6 ? TPenStyle(style & 0xF) : TPenStyle::Solid;
  o->Pen.Cap = (style & 0xF00) == 0x100 ? CAIRO_LINE_CAP_SQUARE
               : (style & 0xF00) == 0x200 ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND;
  o->Pen.Join = (style & 0xF000) == 0x1000 ? CAIRO_LINE_JOIN_BEVEL
                : (style & 0xF000) == 0x2000 ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND;
  o->Pen.Width = std::max<int>(r.I16(8), 0);
  // Widths 0 and 1 count as cosmetic; negative widths were already clamped to 0.
  o->Pen.Cosmetic = o->Pen.Width <= 1;
  // The high byte of the colour is dropped, here and in the other colour reads.
  o->Pen.Color = r.U32(12) & 0xFFFFFF;
  Create(std::move(o));
}

void TWmfPlayer::CreateBrush(const TRecordView& r) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Brush;
  const uint16_t style = r.U16(6);
  o->Brush.Color = r.U32(8) & 0xFFFFFF;
  // The modulo keeps the hatch index within 0..5 whatever the record holds.
  o->Brush.Hatch = r.U16(12) % 6;
  // Style 1 is null and 2 is hatched; every other value becomes a solid brush.
  o->Brush.Style = style == 1 ? TBrushStyle::Null : style == 2 ? TBrushStyle::Hatched : TBrushStyle::Solid;
  Create(std::move(o));
}

void TWmfPlayer::CreateFont(const TRecordView& r) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Font;
  TFont& f = o->Font;
  f.Height = r.I16(6);
  f.Width = r.I16(8);
  f.Escapement = r.I16(10);
  f.Weight = r.I16(14);
  f.Italic = r.U8(16) != 0;
  f.Underline = r.U8(17) != 0;
  f.StrikeOut = r.U8(18) != 0;
  f.Charset = r.U8(19);
  // The face takes at most 32 bytes after the fixed fields, decoded in the font's own charset and
  // cut at a NUL.
  if (r.N > 24) f.Face = ToUtf8(DecodeAnsi(r.P + 24, std::min<size_t>(32, r.N - 24), f.Charset));
  Create(std::move(o));
}

// A region's scans: each a count, top, bottom, count/2 left-right pairs and the count again.
void TWmfPlayer::CreateRegion(const TRecordView& r) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Region;
  // The scan count sits at 16 and the scans at 28; the bounding rectangle at 20 is used only when
  // there are no scans.
  const int scans = r.I16(16);
  size_t at = 28;
  for (int s = 0; s < scans && r.Has(at, 6); ++s) {
    const uint16_t count = r.U16(at);
    const double top = r.I16(at + 2), bottom = r.I16(at + 4);
    // Needs count two-byte values plus the trailing count. A scan that runs past the record ends
    // the loop, keeping the rectangles already read.
    if (!r.Has(at + 6, uint64_t(count) * 2 + 2)) break;
    // Each pair becomes a rectangle spanning top to bottom; an odd last value is ignored.
    for (uint16_t i = 0; i + 1 < count; i += 2)
      o->Region.Rects.push_back({double(r.I16(at + 6 + 2 * i)), top, double(r.I16(at + 8 + 2 * i)), bottom});
    // Skips the leading count, top and bottom (6 bytes), the values and the trailing count: a
    // count of 4 advances 16 bytes after producing two rectangles.
    at += 8 + size_t(count) * 2;
  }
  if (scans == 0 && r.Has(20, 8))  // no scans: the bounding rectangle
    o->Region.Rects.push_back({double(r.I16(20)), double(r.I16(22)), double(r.I16(24)), double(r.I16(26))});
  Create(std::move(o));
}

void TWmfPlayer::Text(const TRecordView& r, bool extended) {
  const TDCState& dc = d_.DC();
  // Single-byte text is decoded in the charset of the selected font, or 0 with none selected.
  const int charset = dc.Font ? dc.Font->Font.Charset : 0;
  if (!extended) {
    const uint16_t length = r.U16(6);
    // The string is padded to an even length, so a 5-byte string puts y, x at 8 + 6 = 14.
    const size_t at = 8 + ((size_t(length) + 1) & ~size_t(1));
    if (!r.Has(8, length) || !r.Has(at, 4)) return;
    d_.Text(YX(r, at), DecodeAnsi(r.P + 8, length, charset), {}, 0, nullptr);
    return;
  }
  const uint16_t count = r.U16(10), options = r.U16(12);
  size_t at = 14;
  TRect rect;
  // The rectangle follows the options only when opaque or clipped is set, and here it is read
  // left, top, right, bottom.
  const bool hasRect = options & (etoOpaque | etoClipped);
  if (hasRect) {
    rect = {double(r.I16(14)), double(r.I16(16)), double(r.I16(18)), double(r.I16(20))};
    at += 8;
  }
  if (!r.Has(at, count)) return;
  const std::u32string text = DecodeAnsi(r.P + at, count, charset);
  std::vector<double> dx;
  const size_t dxAt = at + ((size_t(count) + 1) & ~size_t(1));
  // Spacing is used only when every one of the count values fits; otherwise dx stays empty and
  // Layout measures each glyph with the font.
  if (r.Has(dxAt, uint64_t(count) * 2))
    for (size_t i = 0; i < count; ++i) dx.push_back(r.I16(dxAt + 2 * i));
  // In this form the position sits at offset 6, ahead of count and options.
  d_.Text(YX(r, 6), text, dx, options, hasRect ? &rect : nullptr);
}

void TWmfPlayer::Regions(uint16_t function, const TRecordView& r) {
  const TObject* region = Object(r.U16(6));
  // A missing or non-region index still selects a clip, from an empty rectangle list.
  if (function == 0x012C) {  // SELECTCLIPREGION
    d_.SelectClipRects(region && region->Kind == TObjectKind::Region ? region->Region.Rects : std::vector<TRect>{},
                       rgnCopy, true);
    return;
  }
  if (!region || region->Kind != TObjectKind::Region) return;
  // The brush index follows the region index; a brush of the wrong kind draws nothing.
  const TObject* brush = Object(r.U16(8));
  switch (function) {
    case 0x0228:
      if (brush && brush->Kind == TObjectKind::Brush) d_.FillRects(region->Region.Rects, brush->Brush);
      break;
    case 0x0429:
      if (brush && brush->Kind == TObjectKind::Brush)
        d_.FrameRects(region->Region.Rects, brush->Brush, r.I16(12), r.I16(10));
      break;
    case 0x012A: d_.InvertRects(region->Region.Rects); break;
    case 0x012B:
      // This form uses the selected brush, and does nothing when none is selected.
      if (d_.DC().Brush) d_.FillRects(region->Region.Rects, d_.DC().Brush->Brush);
      break;
    default: break;
  }
}

// A device-dependent bitmap of the 16-bit records (BITMAP16: type, width,
// height, bytes per row, planes, bits per pixel, then top-down rows of 2-byte
// aligned width): one plane of 1, 4, 8 or 24 bits, as a top-down DIB.
cairo_surface_t* DecodeBitmap16(const TRecordView& r, size_t at, const TImageDecoder& decoder) {
  // Width, height and bytes per row sit at at+2..at+6; planes and bits are single bytes.
  const int width = r.I16(at + 2), height = r.I16(at + 4), rowBytes = r.I16(at + 6);
  const int planes = r.U8(at + 8), bits = r.U8(at + 9);
  if (width <= 0 || height <= 0 || planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return nullptr;
  // Rows are repadded to the DIB's four-byte boundary: width 10 at 1 bit gives (10 + 31) / 32 * 4
  // = 4 bytes, while the record needs at least (10 + 7) / 8 = 2.
  const int64_t dibRow = (int64_t(width) * bits + 31) / 32 * 4;
  if (rowBytes < (int64_t(width) * bits + 7) / 8 || !r.Has(at + 10, uint64_t(rowBytes) * uint64_t(height)))
    return nullptr;
  // A 40-byte header followed by two four-byte colour entries; the first stays zero and the second
  // is set to 255, 255, 255.
  std::vector<uint8_t> bmi(40 + 8, 0);
  PutLE32(bmi.data(), 40);
  PutLE32(bmi.data() + 4, uint32_t(width));
  PutLE32(bmi.data() + 8, uint32_t(-height));  // top-down
  PutLE16(bmi.data() + 12, 1);
  PutLE16(bmi.data() + 14, uint32_t(bits));
  bmi[44] = bmi[45] = bmi[46] = 255;  // a 1-bit bitmap: black and white (other depths: grey ramp is not known)
  std::vector<uint8_t> rows(size_t(dibRow) * size_t(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(rows.data() + size_t(y) * size_t(dibRow), r.P + at + 10 + size_t(y) * size_t(rowBytes),
                size_t(std::min<int64_t>(rowBytes, dibRow)));
  return DecodeDib(bmi.data(), bmi.size(), rows.data(), rows.size(), false, decoder);
}

// DIBBITBLT, DIBSTRETCHBLT, STRETCHDIB, SETDIBTODEV, and BITBLT and STRETCHBLT
// with a device-dependent bitmap: destination logical, source in the bitmap's pixels.
void TWmfPlayer::Bitmaps(uint16_t function, const TRecordView& r) {
  const uint32_t words = r.U32(0);
  // A record of exactly the function's high byte plus 3 words carries no bitmap: for 0x0940 that
  // is 9 + 3 = 12 words, and the later fields then sit two bytes further in.
  const bool noBitmap = words == uint32_t(function >> 8) + 3u;
  uint32_t rop = ropSrcCopy;
  TPoint src, cSrc, dest, cDest;
  size_t dibAt = 0;
  const bool device = function == 0x0922 || function == 0x0B23;  // BITMAP16 instead of a DIB
  // The device-bitmap forms are read with the DIBBITBLT and DIBSTRETCHBLT layouts; only the image
  // decoder differs.
  if (device) function = function == 0x0922 ? 0x0940 : 0x0B41;
  switch (function) {
    case 0x0940:  // DIBBITBLT
      rop = r.U32(6);
      src = YX(r, 10);
      cSrc = cDest = YX(r, noBitmap ? 16 : 14);
      dest = YX(r, noBitmap ? 20 : 18);
      // dibAt 0 marks a record without an image.
      dibAt = noBitmap ? 0 : 22;
      break;
    case 0x0B41:  // DIBSTRETCHBLT
      rop = r.U32(6);
      cSrc = YX(r, 10);
      src = YX(r, 14);
      cDest = YX(r, noBitmap ? 20 : 18);
      dest = YX(r, noBitmap ? 24 : 22);
      dibAt = noBitmap ? 0 : 26;
      break;
    case 0x0F43:  // STRETCHDIB
      rop = r.U32(6);
      cSrc = YX(r, 12);
      src = YX(r, 16);
      cDest = YX(r, 20);
      dest = YX(r, 24);
      dibAt = 28;
      break;
    default:  // SETDIBTODEV
      src = YX(r, 12);
      cSrc = cDest = YX(r, 16);
      dest = YX(r, 20);
      dibAt = 24;
      break;
  }
  // A null image still reaches Blit, which then has only the raster operation and the destination.
  cairo_surface_t* image = !dibAt || r.N <= dibAt ? nullptr
                           : device                ? DecodeBitmap16(r, dibAt, dec_)
                                                   : DecodePackedDib(r.P + dibAt, r.N - dibAt, dec_);
  double top = src.Y;
  // Only STRETCHDIB and SETDIBTODEV with an info header of 40 or more bytes and a positive height
  // are flipped: image height 100, y 10 and source height 20 start at row 70.
  if (image && !device && function != 0x0940 && function != 0x0B41 && r.U32(dibAt) >= 40 && r.I32(dibAt + 8) > 0)
    top = cairo_image_surface_get_height(image) - src.Y - cSrc.Y;  // bottom-up DIBs count from below
  d_.Blit(image, {src.X, top, src.X + cSrc.X, top + cSrc.Y}, {dest.X, dest.Y, dest.X + cDest.X, dest.Y + cDest.Y},
          rop, halftone_);
  // The player owns the decoded surface and releases it once Blit returns.
  if (image) cairo_surface_destroy(image);
}

// Modes, colours, the window, clipping and the saved contexts.
bool TWmfPlayer::State(uint16_t function, const TRecordView& r) {
  TDCState& dc = d_.DC();
  switch (function) {
    case 0x0201: dc.BkColor = r.U32(6) & 0xFFFFFF; break;
    // Only value 2 makes the background opaque; any other value clears BkOpaque.
    case 0x0102: dc.BkOpaque = r.U16(6) == 2; break;
    case 0x0104: dc.Rop2 = r.U16(6); break;
    // Only value 2 selects the winding fill rule.
    case 0x0106: dc.WindingFill = r.U16(6) == 2; break;
    case 0x0107: halftone_ = r.U16(6) == 4; break;
    case 0x0209: dc.TextColor = r.U32(6) & 0xFFFFFF; break;
    case 0x012E: dc.TextAlign = r.U16(6); break;
    case 0x020B: dc.WindowOrg = YX(r, 6); break;
    // A zero extent on either axis is ignored and the previous extent kept.
    case 0x020C: if (r.I16(6) && r.I16(8)) dc.WindowExt = YX(r, 6); break;
    // The offset record holds y at 6 and x at 8, both added to the current origin.
    case 0x020F: dc.WindowOrg = {dc.WindowOrg.X + r.I16(8), dc.WindowOrg.Y + r.I16(6)}; break;
    case 0x0410: {  // SCALEWINDOWEXT
      const int yd = r.I16(6), yn = r.I16(8), xd = r.I16(10), xn = r.I16(12);
      // Each axis scales by its numerator over its denominator: xn = 2, xd = 1 doubles the X
      // extent; any zero leaves both as they are.
      if (xd && yd && xn && yn) dc.WindowExt = {dc.WindowExt.X * xn / xd, dc.WindowExt.Y * yn / yd};
      break;
    }
    case 0x0214: d_.MoveTo(YX(r, 6)); break;
    case 0x0415: d_.ExcludeClipRect(Box(r, 6)); break;
    case 0x0416: d_.IntersectClipRect(Box(r, 6)); break;
    case 0x001E: d_.SaveDC(); break;
    case 0x0127: d_.RestoreDC(r.I16(6)); break;
    // x comes from offset 8 and y from offset 6.
    case 0x0220: d_.OffsetClip(r.I16(8), r.I16(6)); break;
    default: return false;
  }
  return true;
}

// Objects: made in the lowest free slot, selected, deleted.
bool TWmfPlayer::Objects(uint16_t function, const TRecordView& r) {
  switch (function) {
    case 0x012D:  // SELECTOBJECT; a region becomes the clip
      // A region is not kept as the selected object; its rectangles replace the clip.
      if (const TObject* o = Object(r.U16(6))) {
        if (o->Kind == TObjectKind::Region)
          d_.SelectClipRects(o->Region.Rects, rgnCopy, true);
        else
          d_.SelectObject(objects_[r.U16(6)]);
      }
      break;
    // Deleting empties the slot, so the next created object reuses it.
    case 0x01F0: if (r.U16(6) < objects_.size()) objects_[r.U16(6)].reset(); break;
    case 0x02FA: CreatePen(r); break;
    case 0x02FC: CreateBrush(r); break;
    case 0x02FB: CreateFont(r); break;
    case 0x06FF: CreateRegion(r); break;
    case 0x0142: {  // DIBCREATEPATTERNBRUSH
      auto o = std::make_shared<TObject>();
      o->Kind = TObjectKind::Brush;
      // The packed DIB starts 10 bytes in. A tile that fails to decode leaves a solid grey brush,
      // so the slot is still taken.
      if (cairo_surface_t* tile = r.N > 10 ? DecodePackedDib(r.P + 10, r.N - 10, dec_) : nullptr) {
        o->Brush.Style = TBrushStyle::Pattern;
        o->Brush.Pattern = std::make_shared<TSurfaceRef>(tile);
      } else {
        o->Brush.Color = 0x808080;
      }
      Create(std::move(o));
      break;
    }
    // These placeholders keep slot numbers in step with the file's own numbering for later select
    // and delete records.
    case 0x01F9: case 0x00F7: {  // CREATEPATTERNBRUSH (grey), CREATEPALETTE: they take a slot
      auto o = std::make_shared<TObject>();
      o->Kind = function == 0x00F7 ? TObjectKind::Palette : TObjectKind::Brush;
      o->Brush.Color = 0x808080;
      Create(std::move(o));
      break;
    }
    default: return false;
  }
  return true;
}

// Figures, regions, bitmaps and text.
bool TWmfPlayer::Drawing(uint16_t function, const TRecordView& r) {
  switch (function) {
    case 0x0213: d_.LineTo(YX(r, 6)); break;
    // The box comes last in the record, after two points at 10 and 6.
    case 0x0817: d_.ArcFigure(TMfDraw::TArcKind::Arc, Box(r, 14), YX(r, 10), YX(r, 6)); break;
    case 0x081A: d_.ArcFigure(TMfDraw::TArcKind::Pie, Box(r, 14), YX(r, 10), YX(r, 6)); break;
    case 0x0830: d_.ArcFigure(TMfDraw::TArcKind::Chord, Box(r, 14), YX(r, 10), YX(r, 6)); break;
    case 0x0418: d_.Ellipse(Box(r, 6)); break;
    case 0x041B: d_.Rectangle(Box(r, 6)); break;
    // The two corner sizes precede the box, at 8 and 6.
    case 0x061C: d_.RoundRect(Box(r, 10), r.I16(8), r.I16(6)); break;
    case 0x061D: {  // PATBLT
      const TPoint at = YX(r, 14), size = YX(r, 10);
      // There is no source: Blit gets a null image and the raster operation from offset 6.
      d_.Blit(nullptr, {}, {at.X, at.Y, at.X + size.X, at.Y + size.Y}, r.U32(6), false);
      break;
    }
    case 0x041F: d_.SetPixel(YX(r, 10), r.U32(6) & 0xFFFFFF); break;
    case 0x0521: Text(r, false); break;
    case 0x0A32: Text(r, true); break;
    case 0x0324: case 0x0325: {
      const auto pts = Points(r, 8, r.U16(6));
      // The first of the two functions passes true as the second argument, the other false.
      if (!pts.empty()) d_.Poly(pts, function == 0x0324, false);
      break;
    }
    case 0x0538: {  // POLYPOLYGON
      const uint16_t polys = r.U16(6);
      // Checks the table of per-polygon counts before reading it; the points follow at 8 + 2 *
      // polys.
      if (!r.Has(8, uint64_t(polys) * 2)) break;
      std::vector<std::vector<TPoint>> list;
      size_t at = 8 + size_t(polys) * 2;
      for (uint16_t i = 0; i < polys; ++i) {
        const uint16_t n = r.U16(8 + 2 * i);
        list.push_back(Points(r, at, n));
        // Returning true marks the record handled while drawing none of its polygons.
        if (list.back().size() != n) return true;  // counts that claim more points than the record holds
        at += size_t(n) * 4;
      }
      d_.PolyPoly(list, true);
      break;
    }
    case 0x0228: case 0x0429: case 0x012A: case 0x012B: case 0x012C: Regions(function, r); break;
    case 0x0940: case 0x0B41: case 0x0F43: case 0x0D33: case 0x0922: case 0x0B23: Bitmaps(function, r); break;
    default: return false;
  }
  return true;
}

// Each handler returns false for a function it does not know, so a record moves on to the next;
// State is tried before Objects, then Drawing.
void TWmfPlayer::Record(uint16_t function, const TRecordView& r) {
  // Escapes, palettes, mapper flags and text justification fall through all three.
  if (!State(function, r) && !Objects(function, r)) Drawing(function, r);
}

}  // namespace

void PlayWmf(const uint8_t* data, size_t size, size_t recordsAt, int objectCount, TMfDraw& draw,
             const TImageDecoder& decoder) {
  // Clamped so the slot table is never negative-sized and every slot is reachable by a 16-bit
  // index.
  TWmfPlayer player(draw, decoder, std::clamp(objectCount, 0, 65535));
  size_t off = recordsAt;
  while (off < size && size - off >= 6) {
    // The size field counts 16-bit words; doubling it in 64 bits cannot wrap.
    const uint64_t bytes = uint64_t(GetLE32(data + off)) * 2;
    const uint16_t function = GetLE16(data + off + 4);
    // A size below the 6-byte header or past the data stops playback, as does a zero function
    // below.
    if (bytes < 6 || bytes > size - off) break;
    const char* rec = reinterpret_cast<const char*>(data + off);
    if (function == 0) break;  // EOF
    // A record that fails the library's check is skipped, and the loop still moves on by its size.
    if (U_WMRRECSAFE_get(rec, rec + bytes)) player.Record(function, TRecordView{data + off, size_t(bytes)});
    off += size_t(bytes);
  }
}

}  // namespace mf
