// Context state, transforms, figures and the path bracket of metafile playback.
#include "platform/metafile/mfdraw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mf {

namespace {

// Arcs whose radius passes this many output pixels are not drawn: cairo's fixed
// point cannot hold them, and flattening them would take millions of segments.
constexpr double kMaxArcRadius = 4e6;

}  // namespace

// The context starts with stock pen, brush and font, so records that draw before any selection
// still find objects. Antialiasing is switched off on the caller's context.
TMfDraw::TMfDraw(cairo_t* cr) : cr_(cr) {
  dc_.Pen = StockObject(7);
  dc_.Brush = StockObject(0);
  dc_.Font = StockObject(13);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);  // drawings are played without smoothing
}

// Only path_ is released here; cr_ remains the caller's.
TMfDraw::~TMfDraw() {
  if (path_) cairo_path_destroy(path_);
}

// ---------------------------------------------------------------- transforms

TXForm TMfDraw::PageTransform() const {
  // Builds a scale plus offset. Fixed map modes convert units to millimetres and then to reference
  // pixels, with Y negated. At 96 dpi (3.78 px/mm), LOMETRIC gives sx = 0.378 and sy = -0.378.
  // Scalable modes use viewport over window extent, falling back to 1 for a zero window extent.
  // Isotropic mode keeps each sign but uses the smaller magnitude on both axes. Other modes keep a
  // scale of 1.
  double sx = 1, sy = 1;
  auto fixed = [&](double mmPerUnit) {
    sx = pxPerMmX_ * mmPerUnit;
    sy = -pxPerMmY_ * mmPerUnit;
  };
  switch (dc_.MapMode) {
    case mmLoMetric: fixed(0.1); break;
    case mmHiMetric: fixed(0.01); break;
    case mmLoEnglish: fixed(0.254); break;
    case mmHiEnglish: fixed(0.0254); break;
    case mmTwips: fixed(25.4 / 1440); break;
    case mmIsotropic:
    case mmAnisotropic:
      sx = dc_.WindowExt.X != 0 ? dc_.ViewportExt.X / dc_.WindowExt.X : 1;
      sy = dc_.WindowExt.Y != 0 ? dc_.ViewportExt.Y / dc_.WindowExt.Y : 1;
      if (dc_.MapMode == mmIsotropic) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default: break;
  }
  TXForm p;
  p.M11 = sx;
  p.M22 = sy;
  // The offset maps the window origin onto the viewport origin. For example, window X 100,
  // viewport X 0 and sx 2 give Dx = -200.
  p.Dx = dc_.ViewportOrg.X - dc_.WindowOrg.X * sx;
  p.Dy = dc_.ViewportOrg.Y - dc_.WindowOrg.Y * sy;
  return p;
}

// Composed in the order the header gives: world, then page, then out_ to output pixels.
TXForm TMfDraw::LogicalToOutput() const { return dc_.World.Then(PageTransform()).Then(out_); }

bool TMfDraw::ApplyMatrix() {
  const TXForm m = LogicalToOutput();
  // A map cairo cannot use would put the context in its error state for the
  // rest of the picture: such a figure is skipped instead.
  constexpr double kMaxScale = 1e9, kMaxShift = 1e12;
  if (!m.Invertible() || std::fabs(m.M11) > kMaxScale || std::fabs(m.M12) > kMaxScale ||
      std::fabs(m.M21) > kMaxScale || std::fabs(m.M22) > kMaxScale || std::fabs(m.Dx) > kMaxShift ||
      std::fabs(m.Dy) > kMaxShift)
    return false;
  // From here on, cr_ takes logical coordinates, so figures are built in logical units.
  const cairo_matrix_t cm = m.Cairo();
  cairo_set_matrix(cr_, &cm);
  return true;
}

double TMfDraw::ScaleOf() const {
  const TXForm m = LogicalToOutput();
  // The geometric mean of the axis scales, taken as the square root of the absolute determinant. A
  // map stretching x by 4 and y by 1 gives 2.
  return std::sqrt(std::fabs(m.M11 * m.M22 - m.M12 * m.M21));
}

double TMfDraw::MaxScaleOf() const {
  const TXForm m = LogicalToOutput();
  // For a pure 4-by-1 scale this gives 4. The arc-size limits use it, so the more stretched axis
  // decides.
  return std::max(std::hypot(m.M11, m.M12), std::hypot(m.M21, m.M22));
}

// ---------------------------------------------------------------- context

void TMfDraw::SaveDC() {
  // States saved past 4096 are ignored, which bounds memory when a picture saves without
  // restoring.
  if (saved_.size() < 4096) saved_.push_back(dc_);
}

// With three saved states, index -1 restores the newest (target 2) and index 1 the oldest (target
// 0). The restored state and every newer one leave the stack, and the clip is rebuilt from the
// restored state.
void TMfDraw::RestoreDC(int index) {
  const int64_t n = int64_t(saved_.size());
  const int64_t target = index < 0 ? n + index : int64_t(index) - 1;
  if (target < 0 || target >= n) return;  // a bad index leaves the context as it is
  dc_ = saved_[size_t(target)];
  saved_.resize(size_t(target));
  ApplyClip();
}

void TMfDraw::SelectObject(const std::shared_ptr<const TObject>& object) {
  if (!object) return;
  // A null object is ignored. Selecting a region object clears the clip through an empty rgnCopy,
  // and palettes change nothing.
  switch (object->Kind) {
    case TObjectKind::Pen: dc_.Pen = object; break;
    case TObjectKind::Brush: dc_.Brush = object; break;
    case TObjectKind::Font: dc_.Font = object; break;
    case TObjectKind::Region: SelectClipRects({}, rgnCopy); break;
    case TObjectKind::Palette: break;
  }
}

// ---------------------------------------------------------------- sources

bool TMfDraw::SetOperator() {
  // Maps the ROP2 mix mode onto the closest cairo operator: DIFFERENCE for the XOR-like modes,
  // MULTIPLY for mask, LIGHTEN for merge, and OVER otherwise. Rop2Colour chooses the colour
  // separately.
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  switch (dc_.Rop2) {
    case 11: return false;  // R2_NOP
    case 6: case 7: case 10: op = CAIRO_OPERATOR_DIFFERENCE; break;  // R2_NOT, R2_XORPEN, R2_NOTXORPEN
    case 9: op = CAIRO_OPERATOR_MULTIPLY; break;             // R2_MASKPEN
    case 15: op = CAIRO_OPERATOR_LIGHTEN; break;             // R2_MERGEPEN
    default: break;
  }
  cairo_set_operator(cr_, op);
  return true;
}

namespace {

// 8 x 8 hatch tile: lines in the brush colour over the background or nothing.
cairo_surface_t* HatchTile(int hatch, TColorRef color, TColorRef back, bool opaque) {
  // COLORREF values (0x00BBGGRR) are swapped into cairo's ARGB with alpha 255. Unset pixels are
  // transparent unless the background is opaque. The caller owns the returned surface.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  auto argb = [](TColorRef c) {
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
  };
  cairo_surface_flush(s);
  for (int y = 0; y < 8; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < 8; ++x) {
      bool on = false;
      switch (hatch) {
        case 0: on = y == 7; break;                      // HS_HORIZONTAL
        case 1: on = x == 7; break;                      // HS_VERTICAL
        case 2: on = x == y; break;                      // HS_FDIAGONAL
        case 3: on = x + y == 7; break;                  // HS_BDIAGONAL
        case 4: on = x == 7 || y == 7; break;            // HS_CROSS
        default: on = x == y || x + y == 7; break;       // HS_DIAGCROSS
      }
      row[x] = on ? argb(color) : opaque ? argb(back) : 0;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// The colour a mix mode paints with: R2_BLACK, R2_WHITE, R2_NOT (white under
// a difference), R2_NOTCOPYPEN (the inverse), R2_NOTXORPEN (the inverse under a
// difference); the others the colour itself.
TColorRef Rop2Colour(int rop2, TColorRef colour) {
  switch (rop2) {
    case 1: return 0;
    case 6: case 16: return 0xFFFFFF;
    case 4: case 10: return colour ^ 0xFFFFFF;
    default: return colour;
  }
}

// Sets a repeating tile locked to output pixels.
void SetDeviceTile(cairo_t* cr, cairo_surface_t* tile, TPoint origin) {
  // Setting the source under the identity matrix locks the tile one to one to output pixels, with
  // its corner at origin. The logical matrix is then restored. NEAREST keeps the 8-pixel pattern
  // sharp.
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, tile, origin.X, origin.Y);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_set_matrix(cr, &saved);
}

}  // namespace

// A null brush returns false, so the fill is skipped. A hatched tile is built on each call and
// released once cairo's pattern holds its own reference. A pattern brush without a surface falls
// back to a solid fill in the brush colour. Tiles align to the brush origin in output pixels.
bool TMfDraw::SetBrushSource(const TBrush& brush) {
  switch (brush.Style) {
    case TBrushStyle::Null: return false;
    case TBrushStyle::Solid: break;
    case TBrushStyle::Hatched: {
      cairo_surface_t* tile = HatchTile(brush.Hatch, brush.Color, dc_.BkColor, dc_.BkOpaque);
      SetDeviceTile(cr_, tile, out_.Apply(dc_.BrushOrg));
      cairo_surface_destroy(tile);
      return true;
    }
    case TBrushStyle::Pattern:
      if (!brush.Pattern) break;
      SetDeviceTile(cr_, brush.Pattern->Surface, out_.Apply(dc_.BrushOrg));
      return true;
  }
  const TColorRef c = Rop2Colour(dc_.Rop2, brush.Color);
  cairo_set_source_rgb(cr_, Red(c), Green(c), Blue(c));
  return true;
}

bool TMfDraw::SetPenSource() {
  static const TPen kDefault;
  const TPen& pen = dc_.Pen ? dc_.Pen->Pen : kDefault;
  if (pen.Style == TPenStyle::Null) return false;
  const TColorRef c = Rop2Colour(dc_.Rop2, pen.Color);
  cairo_set_source_rgb(cr_, Red(c), Green(c), Blue(c));
  const double scale = ScaleOf();
  // A width of zero, a cosmetic pen of width 1 or less, or a degenerate map gives a one-pixel pen,
  // which FillAndStroke strokes under the identity matrix. Geometric widths stay logical but are
  // kept between 1 and 1e6 output pixels; for example, width 0.2 at scale 2 becomes 0.5.
  const bool onePixel = pen.Width <= 0 || (pen.Cosmetic && pen.Width <= 1) || scale <= 0;
  double width = onePixel ? 1 : pen.Width;  // output pixels when onePixel, else logical
  if (!onePixel && width * scale < 1) width = 1 / scale;
  if (!onePixel && width * scale > 1e6) width = 1e6 / scale;  // wider than any picture
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, pen.Cap);
  cairo_set_line_join(cr_, pen.Join);
  cairo_set_miter_limit(cr_, std::clamp(dc_.MiterLimit, 1.0, 100.0));
  std::vector<double> dashes;
  // Stock patterns scale with the pen width, so a 3-unit pen dashes 54 on and 18 off. User dashes
  // are taken as given. Negative lengths become 0, and an all-zero pattern turns dashing off
  // because cairo rejects it.
  const double unit = onePixel ? 1 : width;
  switch (pen.Style) {
    case TPenStyle::Dash: dashes = {18, 6}; break;
    case TPenStyle::Dot: dashes = {3, 3}; break;
    case TPenStyle::DashDot: dashes = {9, 6, 3, 6}; break;
    case TPenStyle::DashDotDot: dashes = {9, 3, 3, 3, 3, 3}; break;
    case TPenStyle::User: dashes = pen.Dashes; break;
    default: break;
  }
  double total = 0;
  for (double& d : dashes) total += (d = std::max(d * (pen.Style == TPenStyle::User ? 1 : unit), 0.0));
  if (total > 0)
    cairo_set_dash(cr_, dashes.data(), int(dashes.size()), 0);
  else
    cairo_set_dash(cr_, nullptr, 0, 0);
  return true;
}

// The preserve calls let fill and stroke share one path, with the pen drawn over the fill.
// One-pixel pens stroke under the identity matrix, so they are one output pixel wide whatever the
// map. R2_NOP draws nothing. The operator returns to OVER so later drawing is unaffected.
void TMfDraw::FillAndStroke(bool fill, bool stroke) {
  if (!SetOperator()) return;
  cairo_set_fill_rule(cr_, dc_.WindingFill ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  if (fill && dc_.Brush && SetBrushSource(dc_.Brush->Brush)) cairo_fill_preserve(cr_);
  if (stroke && SetPenSource()) {
    const TPen* pen = dc_.Pen ? &dc_.Pen->Pen : nullptr;
    const bool onePixel = !pen || pen->Width <= 0 || (pen->Cosmetic && pen->Width <= 1);
    if (onePixel) {
      cairo_matrix_t m;
      cairo_get_matrix(cr_, &m);
      cairo_identity_matrix(cr_);
      cairo_stroke_preserve(cr_);
      cairo_set_matrix(cr_, &m);
    } else {
      cairo_stroke_preserve(cr_);
    }
  }
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

// ---------------------------------------------------------------- figures

template <class Build>
void TMfDraw::Figure(Build&& build, bool fill, bool stroke) {
  // A map that ApplyMatrix refuses drops the figure, even inside a bracket. Inside a bracket the
  // figure only extends the open path. Outside one, the path is cleared before and after, so
  // figures never mix.
  if (!ApplyMatrix()) return;
  if (inPath_) {
    build();
    return;
  }
  cairo_new_path(cr_);
  build();
  FillAndStroke(fill, stroke);
  cairo_new_path(cr_);
}

void TMfDraw::PathMoveTo(TPoint p) {
  if (ApplyMatrix()) cairo_move_to(cr_, p.X, p.Y);
}

void TMfDraw::PathLineTo(TPoint p) {
  // Outside a bracket the path is empty here, so the line starts from the stored current position.
  if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, dc_.Current.X, dc_.Current.Y);
  cairo_line_to(cr_, p.X, p.Y);
}

void TMfDraw::LineTo(TPoint p) {
  Figure([&] { PathLineTo(p); }, false, true);
  // The current position moves even when the figure was skipped.
  dc_.Current = p;
}

void TMfDraw::Poly(const std::vector<TPoint>& pts, bool closed, bool toCurrent) {
  if (pts.empty()) return;
  Figure(
      [&] {
        if (toCurrent)
          PathLineTo(pts[0]);
        else
          cairo_move_to(cr_, pts[0].X, pts[0].Y);
        for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].X, pts[i].Y);
        if (closed) cairo_close_path(cr_);
      },
      closed, true);
  // Only the toCurrent form moves the current position, to the last point; closed polygons are
  // also filled with the brush.
  if (toCurrent) dc_.Current = pts.back();
}

void TMfDraw::PolyPoly(const std::vector<std::vector<TPoint>>& polys, bool closed) {
  Figure(
      [&] {
        for (const auto& pts : polys) {
          if (pts.empty()) continue;
          cairo_move_to(cr_, pts[0].X, pts[0].Y);
          for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].X, pts[i].Y);
          if (closed) cairo_close_path(cr_);
        }
      },
      closed, true);
}

// After the start point, points come in threes: two control points and an end. A leftover pair or
// single point is ignored. last begins past the end, so the current position moves only when at
// least one curve was added, and then to the last curve's end.
void TMfDraw::Bezier(const std::vector<TPoint>& pts, bool toCurrent) {
  if (!toCurrent && pts.empty()) return;
  size_t last = pts.size();  // the last point a curve ended on
  Figure(
      [&] {
        size_t i = 0;
        if (toCurrent) {
          if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, dc_.Current.X, dc_.Current.Y);
        } else {
          cairo_move_to(cr_, pts[0].X, pts[0].Y);
          i = 1;
        }
        for (; i + 2 < pts.size(); i += 3) {
          cairo_curve_to(cr_, pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y, pts[i + 2].X, pts[i + 2].Y);
          last = i + 2;
        }
      },
      false, true);
  if (toCurrent && last < pts.size()) dc_.Current = pts[last];
}

// Type 6 moves. Type 4 makes a curve from this point and the next two. Anything else, or a 4
// without two more points, draws a line. For example, types {6, 2, 4, 4, 5} mean: move, line, one
// curve, then close. cur follows the drawing, so the current position ends on the last point used.
void TMfDraw::PolyDraw(const std::vector<TPoint>& pts, const std::vector<uint8_t>& types) {
  const size_t n = std::min(pts.size(), types.size());
  TPoint cur = dc_.Current;
  Figure(
      [&] {
        if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, cur.X, cur.Y);
        for (size_t i = 0; i < n; ++i) {
          const int t = types[i] & ~1;
          if (t == 6) {
            cairo_move_to(cr_, pts[i].X, pts[i].Y);
          } else if (t == 4 && i + 2 < n) {
            cairo_curve_to(cr_, pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y, pts[i + 2].X, pts[i + 2].Y);
            i += 2;
          } else {
            cairo_line_to(cr_, pts[i].X, pts[i].Y);
          }
          cur = pts[i];
          if (types[i] & 1) cairo_close_path(cr_);
        }
      },
      false, true);
  dc_.Current = cur;
}

void TMfDraw::Rectangle(const TRect& r) {
  Figure([&] { cairo_rectangle(cr_, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }, true, true);
}

void TMfDraw::RoundRect(const TRect& r, double cw, double ch) {
  // Radii are half the corner sizes, capped at half the rectangle, so cw 40 in a 30-wide box gives
  // rx 15. Zero radii or arcs too large for cairo become a plain rectangle.
  const double rx = std::min(std::fabs(cw) / 2, std::fabs(r.Right - r.Left) / 2);
  const double ry = std::min(std::fabs(ch) / 2, std::fabs(r.Bottom - r.Top) / 2);
  if (rx <= 0 || ry <= 0 || MaxScaleOf() * std::max(rx, ry) > kMaxArcRadius) {
    Rectangle(r);
    return;
  }
  const double l = std::min(r.Left, r.Right), t = std::min(r.Top, r.Bottom);
  const double rr = std::max(r.Left, r.Right), b = std::max(r.Top, r.Bottom);
  Figure(
      [&] {
        // Each corner is a quarter of a unit circle scaled to rx by ry. The matrix is restored
        // afterwards, so the next centre is still in logical units. cairo_arc joins each corner to
        // the previous one with a straight edge.
        auto corner = [&](double cx, double cy, double a0) {
          cairo_matrix_t m;
          cairo_get_matrix(cr_, &m);
          cairo_translate(cr_, cx, cy);
          cairo_scale(cr_, rx, ry);
          cairo_arc(cr_, 0, 0, 1, a0, a0 + std::numbers::pi / 2);
          cairo_set_matrix(cr_, &m);
        };
        cairo_new_sub_path(cr_);
        corner(rr - rx, t + ry, -std::numbers::pi / 2);
        corner(rr - rx, b - ry, 0);
        corner(l + rx, b - ry, std::numbers::pi / 2);
        corner(l + rx, t + ry, std::numbers::pi);
        cairo_close_path(cr_);
      },
      true, true);
}

void TMfDraw::Ellipse(const TRect& r) {
  const double rx = std::fabs(r.Right - r.Left) / 2, ry = std::fabs(r.Bottom - r.Top) / 2;
  // Unlike RoundRect, a flat or oversized ellipse draws nothing.
  if (rx <= 0 || ry <= 0 || MaxScaleOf() * std::max(rx, ry) > kMaxArcRadius) return;
  Figure(
      [&] {
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        cairo_translate(cr_, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
        cairo_scale(cr_, rx, ry);
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_close_path(cr_);
        cairo_set_matrix(cr_, &m);
      },
      true, true);
}

void TMfDraw::AddArc(const TRect& box, TPoint start, TPoint end, bool connect) {
  const double cx = (box.Left + box.Right) / 2, cy = (box.Top + box.Bottom) / 2;
  const double rx = std::fabs(box.Right - box.Left) / 2, ry = std::fabs(box.Bottom - box.Top) / 2;
  if (rx <= 0 || ry <= 0) return;
  // Angles are taken on the box's unit circle after dividing by the radii, so start and end only
  // give directions and need not lie on the ellipse.
  double a1 = std::atan2((start.Y - cy) / ry, (start.X - cx) / rx);
  double a2 = std::atan2((end.Y - cy) / ry, (end.X - cx) / rx);
  // Counter-clockwise as seen on the output unless the context says clockwise;
  // a map that mirrors one axis turns the logical direction round.
  const TXForm m = LogicalToOutput();
  bool clockwise = dc_.ArcClockwise;
  if (m.M11 * m.M22 - m.M12 * m.M21 < 0) clockwise = !clockwise;
  cairo_matrix_t saved;
  cairo_get_matrix(cr_, &saved);
  cairo_translate(cr_, cx, cy);
  cairo_scale(cr_, rx, ry);
  if (!connect) cairo_new_sub_path(cr_);
  // Angles wrap so the sweep runs in the chosen direction. Equal start and end angles give a full
  // ellipse.
  if (clockwise) {
    if (a2 <= a1) a2 += 2 * std::numbers::pi;
    cairo_arc(cr_, 0, 0, 1, a1, a2);
  } else {
    if (a2 >= a1) a2 -= 2 * std::numbers::pi;
    cairo_arc_negative(cr_, 0, 0, 1, a1, a2);
  }
  cairo_set_matrix(cr_, &saved);
}

void TMfDraw::ArcFigure(TArcKind kind, const TRect& box, TPoint start, TPoint end) {
  const double r = std::max(std::fabs(box.Right - box.Left), std::fabs(box.Bottom - box.Top)) / 2;
  // The negated comparison also rejects a NaN radius or scale. Pie starts at the centre, ArcTo
  // draws a line from the current position to the arc's start, and Arc and Chord begin a new
  // sub-path. Chord and Pie are closed and filled.
  if (!(MaxScaleOf() * r <= kMaxArcRadius)) return;
  const bool filled = kind == TArcKind::Chord || kind == TArcKind::Pie;
  Figure(
      [&] {
        const double cx = (box.Left + box.Right) / 2, cy = (box.Top + box.Bottom) / 2;
        if (kind == TArcKind::Pie) {
          cairo_move_to(cr_, cx, cy);
          AddArc(box, start, end, true);
        } else if (kind == TArcKind::ArcTo) {
          if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, dc_.Current.X, dc_.Current.Y);
          AddArc(box, start, end, true);
        } else {
          AddArc(box, start, end, false);
        }
        if (filled) cairo_close_path(cr_);
      },
      filled, true);
  if (kind == TArcKind::ArcTo && cairo_status(cr_) == CAIRO_STATUS_SUCCESS) {
    // The current position moves to where the arc ended.
    const double cx = (box.Left + box.Right) / 2, cy = (box.Top + box.Bottom) / 2;
    const double rx = std::fabs(box.Right - box.Left) / 2, ry = std::fabs(box.Bottom - box.Top) / 2;
    // The end point's angle, computed as in AddArc, picks the arc's end on the ellipse. The 1e-9
    // floor keeps a flat box from dividing by zero.
    const double a = std::atan2((end.Y - cy) / std::max(ry, 1e-9), (end.X - cx) / std::max(rx, 1e-9));
    dc_.Current = {cx + rx * std::cos(a), cy + ry * std::sin(a)};
  }
}

void TMfDraw::AngleArc(TPoint c, double radius, double startDeg, double sweepDeg) {
  // Degrees are negated into cairo angles, and the sweep is clamped to ten turns. A line joins the
  // current position to the arc's start. The current position moves to the arc's end: centre
  // (0,0), radius 10, start 0 and sweep 90 end at (0,-10).
  if (!(std::fabs(radius) * MaxScaleOf() <= kMaxArcRadius) || !std::isfinite(startDeg) || !std::isfinite(sweepDeg))
    return;
  const double a1 = -startDeg * std::numbers::pi / 180;
  const double a2 = -(startDeg + std::clamp(sweepDeg, -3600.0, 3600.0)) * std::numbers::pi / 180;
  Figure(
      [&] {
        if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, dc_.Current.X, dc_.Current.Y);
        if (a2 < a1)
          cairo_arc_negative(cr_, c.X, c.Y, std::fabs(radius), a1, a2);
        else
          cairo_arc(cr_, c.X, c.Y, std::fabs(radius), a1, a2);
      },
      false, true);
  dc_.Current = {c.X + std::fabs(radius) * std::cos(a2), c.Y + std::fabs(radius) * std::sin(a2)};
}

void TMfDraw::SetPixel(TPoint p, TColorRef color) {
  // The pen, brush and mix mode are bypassed. The one output pixel that contains the mapped point
  // is filled, and the identity matrix stays until the next ApplyMatrix.
  const TPoint d = LogicalToOutput().Apply(p);
  if (!std::isfinite(d.X) || !std::isfinite(d.Y)) return;
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, std::floor(d.X), std::floor(d.Y), 1, 1);
  cairo_set_source_rgb(cr_, Red(color), Green(color), Blue(color));
  cairo_fill(cr_);
}

// ---------------------------------------------------------------- path bracket

void TMfDraw::BeginPath() {
  // Any earlier bracket's figures and stored path are discarded.
  inPath_ = true;
  cairo_new_path(cr_);
  if (path_) cairo_path_destroy(path_);
  path_ = nullptr;
}

void TMfDraw::EndPath() {
  if (!inPath_) return;
  inPath_ = false;
  cairo_identity_matrix(cr_);
  if (path_) cairo_path_destroy(path_);
  // The path is copied under the identity matrix, so it stays in output pixels whatever the map
  // does later.
  path_ = cairo_copy_path(cr_);  // output pixels
  cairo_new_path(cr_);
}

void TMfDraw::AbortPath() {
  inPath_ = false;
  cairo_new_path(cr_);
  if (path_) cairo_path_destroy(path_);
  path_ = nullptr;
}

void TMfDraw::CloseFigure() {
  if (inPath_) cairo_close_path(cr_);
}

namespace {
bool UsablePath(const cairo_path_t* p) { return p && p->status == CAIRO_STATUS_SUCCESS && p->num_data > 0; }
}  // namespace

void TMfDraw::PaintPath(bool fill, bool stroke) {
  if (inPath_) EndPath();
  // An open bracket is closed first. The stored output-pixel path is appended under the identity
  // matrix, and then the logical matrix is set again so pen widths and dashes are logical. path_
  // is kept, so the same path can be painted again.
  if (!UsablePath(path_) || !ApplyMatrix()) return;
  cairo_new_path(cr_);
  cairo_identity_matrix(cr_);
  cairo_append_path(cr_, path_);
  ApplyMatrix();  // pen widths are logical
  FillAndStroke(fill, stroke);
  cairo_new_path(cr_);
}

}  // namespace mf
