// Clipping, region fills and blits of metafile playback.
#include <algorithm>
#include <cmath>

#include "platform/metafile/mfdraw.h"

namespace mf {

namespace {

// Output coordinates are kept well inside int and cairo's fixed-point range.
constexpr double kLimit = double(1 << 28);

// The value is rounded, then clamped to plus or minus 2^28: 3e9 becomes 268435456.
int Clamped(double v) { return int(std::clamp(std::round(v), -kLimit, kLimit)); }

std::shared_ptr<cairo_region_t> Owned(cairo_region_t* r) {
  // The shared pointer takes over the caller's reference, and the last owner destroys the region.
  return std::shared_ptr<cairo_region_t>(r, cairo_region_destroy);
}

// The output box of a rectangle through a transform (a rotated one gives its bounding box).
bool OutputBox(const TRect& r, const TXForm& to, cairo_rectangle_int_t& box) {
  // All four corners are mapped, because under rotation or shear any corner can be the extreme
  // one.
  const TPoint c[4] = {to.Apply({r.Left, r.Top}), to.Apply({r.Right, r.Top}), to.Apply({r.Left, r.Bottom}),
                       to.Apply({r.Right, r.Bottom})};
  double x0 = c[0].X, x1 = c[0].X, y0 = c[0].Y, y1 = c[0].Y;
  for (const TPoint& p : c) {
    // A non-finite corner drops the whole rectangle, and the caller leaves it out of the region.
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
    x0 = std::min(x0, p.X), x1 = std::max(x1, p.X), y0 = std::min(y0, p.Y), y1 = std::max(y1, p.Y);
  }
  const int l = Clamped(x0), t = Clamped(y0);
  // The edges are rounded separately and the width is taken afterwards: 0.4 to 2.6 gives x 0 and
  // width 3.
  box = {l, t, Clamped(x1) - l, Clamped(y1) - t};
  return true;
}

}  // namespace

// The caller owns the returned region. It is empty when every rectangle is non-finite or rounds to
// zero width or height.
cairo_region_t* TMfDraw::OutputRegion(const std::vector<TRect>& rects, const TXForm& to) const {
  cairo_region_t* region = cairo_region_create();
  for (const TRect& r : rects) {
    cairo_rectangle_int_t box;
    if (OutputBox(r, to, box) && box.width > 0 && box.height > 0) cairo_region_union_rectangle(region, &box);
  }
  return region;
}

// While a path is being recorded, this copies it out in device space (identity matrix) and clears
// cairo's current path, so fills and clips can use that path. It returns null when no path is
// open. Each result goes back through ResumePath, which frees it.
cairo_path_t* TMfDraw::SuspendPath() {
  if (!inPath_) return nullptr;
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  cairo_identity_matrix(cr_);
  cairo_path_t* kept = cairo_copy_path(cr_);
  cairo_set_matrix(cr_, &m);
  cairo_new_path(cr_);
  return kept;
}

// Puts a kept path back under the identity matrix, restores the current matrix and frees the copy.
// A copy that failed is dropped, leaving the current path empty.
void TMfDraw::ResumePath(cairo_path_t* path) {
  if (!path) return;
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr_, path);
  cairo_set_matrix(cr_, &m);
  cairo_path_destroy(path);
}

// Rebuilds cairo's clip from dc_.Clip from scratch: first the region, whose rectangles are already
// output pixels, then each stored clip path in turn. The identity matrix is left set; the drawing
// methods here call ApplyMatrix before drawing.
void TMfDraw::ApplyClip() {
  cairo_path_t* kept = SuspendPath();
  cairo_reset_clip(cr_);
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  if (dc_.Clip.HasRegion && dc_.Clip.Region) {
    const int n = cairo_region_num_rectangles(dc_.Clip.Region.get());
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(dc_.Clip.Region.get(), i, &r);
      cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
    }
    // A region with no rectangles clips to a zero-size rectangle, so nothing is painted.
    if (n == 0) cairo_rectangle(cr_, 0, 0, 0, 0);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
  }
  for (const auto& path : dc_.Clip.Paths) {
    cairo_new_path(cr_);
    cairo_append_path(cr_, path.get());
    // Paths are clipped with the fill mode current when ApplyClip runs, not the one current when
    // they were selected.
    cairo_set_fill_rule(cr_, dc_.WindingFill ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr_);
  }
  cairo_new_path(cr_);
  ResumePath(kept);
}

// Takes ownership of region. Copy mode replaces the clip and drops the clip paths. Other modes
// combine with the current region and keep the paths; with no region, they combine with a square
// 2^29 wide around the origin. So AND with no clip yields the new region, and DIFF yields
// everything outside it.
void TMfDraw::CombineClip(cairo_region_t* region, int mode) {
  if (mode == rgnCopy) {
    dc_.Clip.Paths.clear();
    dc_.Clip.Region = Owned(region);
    dc_.Clip.HasRegion = true;
    ApplyClip();
    return;
  }
  cairo_region_t* current;
  if (dc_.Clip.HasRegion && dc_.Clip.Region) {
    current = cairo_region_copy(dc_.Clip.Region.get());
  } else {
    // This plus or minus 2^28 square matches the Clamped range, so every output box lies inside
    // it.
    const cairo_rectangle_int_t all = {-(1 << 28), -(1 << 28), 1 << 29, 1 << 29};
    current = cairo_region_create_rectangle(&all);
  }
  switch (mode) {
    case rgnAnd: cairo_region_intersect(current, region); break;
    case rgnOr: cairo_region_union(current, region); break;
    case rgnXor: cairo_region_xor(current, region); break;
    case rgnDiff: cairo_region_subtract(current, region); break;
    // An unknown mode leaves the current region as it is but still marks a region as set.
    default: break;
  }
  // The argument is freed here in every mode except copy, where it became the clip itself.
  cairo_region_destroy(region);
  dc_.Clip.Region = Owned(current);
  dc_.Clip.HasRegion = true;
  ApplyClip();
}

void TMfDraw::IntersectClipRect(const TRect& r) { CombineClip(OutputRegion({r}, LogicalToOutput()), rgnAnd); }

void TMfDraw::ExcludeClipRect(const TRect& r) { CombineClip(OutputRegion({r}, LogicalToOutput()), rgnDiff); }

void TMfDraw::SelectClipRects(const std::vector<TRect>& rects, int mode, bool logical) {
  // Modes outside the rgnAnd to rgnCopy range are ignored.
  if (mode < rgnAnd || mode > rgnCopy) return;
  // An empty copy removes the clip entirely instead of clipping everything away.
  if (rects.empty() && mode == rgnCopy) {
    ResetClip();
    return;
  }
  // The rectangles are in logical units, or already in output units when logical is false.
  CombineClip(OutputRegion(rects, logical ? LogicalToOutput() : out_), mode);
}

void TMfDraw::OffsetClip(double dx, double dy) {
  if (!dc_.Clip.HasRegion || !dc_.Clip.Region) return;
  const TXForm m = LogicalToOutput();
  // Only the linear part of the transform applies, because an offset is a distance: dx 10 at scale
  // 2 moves the region 20 pixels.
  const double ox = m.M11 * dx + m.M21 * dy, oy = m.M12 * dx + m.M22 * dy;
  if (!std::isfinite(ox) || !std::isfinite(oy)) return;
  cairo_region_t* moved = cairo_region_copy(dc_.Clip.Region.get());
  cairo_region_translate(moved, Clamped(ox), Clamped(oy));
  dc_.Clip.Region = Owned(moved);
  ApplyClip();
}

void TMfDraw::ResetClip() {
  dc_.Clip = TClip{};
  ApplyClip();
}

// Turns the recorded path into the clip. An open path is ended first, and an invalid or empty path
// leaves the clip unchanged. Ownership of path_ moves into a shared pointer, so path_ is cleared.
void TMfDraw::SelectClipPath(int mode) {
  if (inPath_) EndPath();
  if (!path_ || path_->status != CAIRO_STATUS_SUCCESS || path_->num_data == 0) return;
  auto path = std::shared_ptr<cairo_path_t>(path_, cairo_path_destroy);
  path_ = nullptr;
  if (mode == rgnCopy) {
    dc_.Clip = TClip{};
    dc_.Clip.Paths.push_back(path);
  } else if (mode == rgnAnd) {
    dc_.Clip.Paths.push_back(path);
  } else if (mode >= rgnOr && mode <= rgnDiff) {
    // Union, difference and exclusive-or of a curved path are taken on its bounding box.
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_append_path(cr_, path.get());
    double x0, y0, x1, y1;
    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    cairo_new_path(cr_);
    CombineClip(OutputRegion({{x0, y0, x1, y1}}, TXForm{}), mode);
    return;
  }
  ApplyClip();
}

// ---------------------------------------------------------------- regions

void TMfDraw::FillRects(const std::vector<TRect>& logical, const TBrush& brush) {
  if (!ApplyMatrix()) return;
  // Any open path is set aside first, because the rectangles are built in cairo's current path.
  cairo_path_t* kept = SuspendPath();
  cairo_new_path(cr_);
  for (const TRect& r : logical) cairo_rectangle(cr_, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  if (SetOperator() && SetBrushSource(brush)) {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
  }
  // The operator that SetOperator may have changed goes back to OVER for later drawing.
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_new_path(cr_);
  ResumePath(kept);
}

// Each frame is the outer rectangle with an inner one cut out by even-odd filling, where w and h
// are the frame thickness. A 10x10 rectangle with w=h=2 gets a 6x6 hole. A rectangle no wider than
// 2w or no taller than 2h gets no hole and is filled solid.
void TMfDraw::FrameRects(const std::vector<TRect>& logical, const TBrush& brush, double w, double h) {
  if (!ApplyMatrix()) return;
  cairo_path_t* kept = SuspendPath();
  cairo_new_path(cr_);
  w = std::fabs(w), h = std::fabs(h);
  for (const TRect& r : logical) {
    cairo_rectangle(cr_, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    if (r.Right - r.Left > 2 * w && r.Bottom - r.Top > 2 * h)
      cairo_rectangle(cr_, r.Left + w, r.Top + h, r.Right - r.Left - 2 * w, r.Bottom - r.Top - 2 * h);
  }
  if (SetOperator() && SetBrushSource(brush)) {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr_);
  }
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_new_path(cr_);
  ResumePath(kept);
}

// DIFFERENCE with white gives 1 minus each channel, inverting the colours under the rectangles.
void TMfDraw::InvertRects(const std::vector<TRect>& logical) {
  if (!ApplyMatrix()) return;
  cairo_path_t* kept = SuspendPath();
  cairo_new_path(cr_);
  for (const TRect& r : logical) cairo_rectangle(cr_, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source_rgb(cr_, 1, 1, 1);
  cairo_fill(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  ResumePath(kept);
}

// ---------------------------------------------------------------- gradients

void TMfDraw::GradientRect(const TVertex& a, const TVertex& b, bool vertical) {
  if (!ApplyMatrix()) return;
  cairo_path_t* kept = SuspendPath();
  // The gradient runs along a single axis, from a's coordinate to b's, between the two vertex
  // colours.
  cairo_pattern_t* g = vertical ? cairo_pattern_create_linear(0, a.At.Y, 0, b.At.Y)
                                : cairo_pattern_create_linear(a.At.X, 0, b.At.X, 0);
  cairo_pattern_add_color_stop_rgb(g, 0, a.R, a.G, a.B);
  cairo_pattern_add_color_stop_rgb(g, 1, b.R, b.G, b.B);
  cairo_new_path(cr_);
  // b is the opposite corner, so the rectangle has negative size when b lies above or left of a.
  cairo_rectangle(cr_, a.At.X, a.At.Y, b.At.X - a.At.X, b.At.Y - a.At.Y);
  cairo_set_source(cr_, g);
  cairo_fill(cr_);
  cairo_pattern_destroy(g);
  ResumePath(kept);
}

void TMfDraw::GradientTriangle(const TVertex& a, const TVertex& b, const TVertex& c) {
  if (!ApplyMatrix()) return;
  // cairo shades a mesh by subdividing it towards pixels, in time that grows
  // with the patch's size whatever the part shown: a triangle far larger
  // than the picture is filled with its mean colour instead.
  const TXForm m = LogicalToOutput();
  cairo_surface_t* target = cairo_get_target(cr_);
  // The limit is four times the larger target side plus 1024 pixels: a 1000x800 target gives 5024.
  const double limit =
      4.0 * std::max(cairo_image_surface_get_width(target), cairo_image_surface_get_height(target)) + 1024;
  bool huge = false;
  for (const TVertex* v : {&a, &b, &c}) {
    const TPoint p = m.Apply(v->At);
    // The negated comparison also counts NaN coordinates as huge.
    huge = huge || !(std::fabs(p.X) <= limit && std::fabs(p.Y) <= limit);
  }
  cairo_path_t* kept = SuspendPath();
  // The flat fallback colour is the plain average of the three vertex colours, channel by channel.
  cairo_pattern_t* mesh = huge ? cairo_pattern_create_rgb((a.R + b.R + c.R) / 3, (a.G + b.G + c.G) / 3,
                                                          (a.B + b.B + c.B) / 3)
                               : cairo_pattern_create_mesh();
  if (!huge) {
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, a.At.X, a.At.Y);
    cairo_mesh_pattern_line_to(mesh, b.At.X, b.At.Y);
    cairo_mesh_pattern_line_to(mesh, c.At.X, c.At.Y);
    cairo_mesh_pattern_set_corner_color_rgb(mesh, 0, a.R, a.G, a.B);
    cairo_mesh_pattern_set_corner_color_rgb(mesh, 1, b.R, b.G, b.B);
    cairo_mesh_pattern_set_corner_color_rgb(mesh, 2, c.R, c.G, c.B);
    cairo_mesh_pattern_end_patch(mesh);
  }
  cairo_new_path(cr_);
  cairo_move_to(cr_, a.At.X, a.At.Y);
  cairo_line_to(cr_, b.At.X, b.At.Y);
  cairo_line_to(cr_, c.At.X, c.At.Y);
  cairo_close_path(cr_);
  cairo_set_source(cr_, mesh);
  cairo_fill(cr_);
  cairo_pattern_destroy(mesh);
  ResumePath(kept);
}

// ---------------------------------------------------------------- blits

namespace {

// The operator a raster operation comes closest to; sources are opaque, so the
// bitwise operations of 0/255 channels match exactly (AND, OR, XOR).
cairo_operator_t BlitOperator(uint32_t rop) {
  switch (rop) {
    // An opaque 0/255 channel gives the same result under multiply as under AND: 255×0 is 0 and
    // 255×255 is 255.
    case ropSrcAnd: return CAIRO_OPERATOR_MULTIPLY;
    case ropSrcPaint: return CAIRO_OPERATOR_LIGHTEN;
    case ropSrcInvert: return CAIRO_OPERATOR_DIFFERENCE;
    default: return CAIRO_OPERATOR_OVER;
  }
}

}  // namespace

// dest is in logical units and src in bitmap pixels. Operations that need no source fill dest
// directly; the rest sample image through a pattern that maps dest onto src.
void TMfDraw::Blit(cairo_surface_t* image, const TRect& src, const TRect& dest, uint32_t rop, bool halftone,
                   double opacity) {
  if (rop == ropNop || !ApplyMatrix()) return;
  const double dw = dest.Right - dest.Left, dh = dest.Bottom - dest.Top;
  const double sw = src.Right - src.Left, sh = src.Bottom - src.Top;
  // Zero or non-finite destination sizes draw nothing. Negative sizes are allowed and mirror the
  // image through the pattern matrix.
  if (dw == 0 || dh == 0 || !std::isfinite(dw) || !std::isfinite(dh)) return;
  cairo_path_t* kept = SuspendPath();
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dest.Left, dest.Top, dw, dh);
  switch (rop) {
    case ropBlackness: cairo_set_source_rgb(cr_, 0, 0, 0); cairo_fill(cr_); break;
    case ropWhiteness: cairo_set_source_rgb(cr_, 1, 1, 1); cairo_fill(cr_); break;
    case ropDstInvert:
      cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(cr_, 1, 1, 1);
      cairo_fill(cr_);
      break;
    case ropPatCopy: case ropPatPaint: case ropPatInvert:
      // The pattern operations need a selected brush; without one, nothing is drawn.
      if (dc_.Brush && SetBrushSource(dc_.Brush->Brush)) {
        if (rop == ropPatInvert) cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
        cairo_fill(cr_);
      }
      break;
    default: {
      if (!image || sw == 0 || sh == 0 || !std::isfinite(sw) || !std::isfinite(sh)) break;
      // Only the part of the source rectangle that lies on the bitmap is copied.
      const double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
      // Source -10 to 50 on a 40-pixel-wide bitmap is clipped to 0 to 40.
      const double x0 = std::clamp(std::min(src.Left, src.Right), 0.0, iw);
      const double x1 = std::clamp(std::max(src.Left, src.Right), 0.0, iw);
      const double y0 = std::clamp(std::min(src.Top, src.Bottom), 0.0, ih);
      const double y1 = std::clamp(std::max(src.Top, src.Bottom), 0.0, ih);
      if (x1 <= x0 || y1 <= y0) break;
      // A source coordinate maps linearly into dest: source 0 to 40 onto dest 100 to 180 sends x
      // 10 to 120.
      auto dx = [&](double x) { return dest.Left + (x - src.Left) * dw / sw; };
      auto dy = [&](double y) { return dest.Top + (y - src.Top) * dh / sh; };
      cairo_new_path(cr_);
      cairo_rectangle(cr_, dx(x0), dy(y0), dx(x1) - dx(x0), dy(y1) - dy(y0));
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
      cairo_matrix_t pm;
      // The pattern matrix maps destination to source: subtract dest's origin, scale by sw/dw and
      // sh/dh, then add src's origin.
      cairo_matrix_init_translate(&pm, src.Left, src.Top);
      cairo_matrix_scale(&pm, sw / dw, sh / dh);
      cairo_matrix_translate(&pm, -dest.Left, -dest.Top);
      cairo_pattern_set_matrix(pattern, &pm);
      // PAD extends the edge pixels, so the smoothing filter does not blend the image's border
      // with transparency.
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(pattern, halftone ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
      cairo_set_source(cr_, pattern);
      cairo_set_operator(cr_, BlitOperator(rop));
      // With partial opacity the rectangle becomes a clip and is painted at that alpha, which a
      // plain fill cannot do. Save and restore drop that clip again, and a negative opacity paints
      // at 0.
      if (opacity < 1) {
        cairo_save(cr_);
        cairo_clip_preserve(cr_);
        cairo_paint_with_alpha(cr_, std::max(opacity, 0.0));
        cairo_restore(cr_);
      } else {
        cairo_fill_preserve(cr_);
      }
      // The path is preserved so that this second pass covers the same area; DIFFERENCE with white
      // inverts what was just drawn.
      if (rop == ropNotSrcCopy) {  // the source inverted
        cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_fill_preserve(cr_);
      } else if (rop == ropMergeCopy && dc_.Brush && SetBrushSource(dc_.Brush->Brush)) {
        cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY);  // source AND pattern
        cairo_fill_preserve(cr_);
      }
      cairo_pattern_destroy(pattern);
      break;
    }
  }
  // Whatever the case, the operator and path are reset and any suspended path is restored.
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_new_path(cr_);
  ResumePath(kept);
}

}  // namespace mf
