// Text output of metafile playback: the selected font through fontconfig,
// placed in output pixels so that it stays upright whatever the y direction of
// the mapping, turned by the font's escapement.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/metafile/mfdraw.h"
#include "platform/metafile/mfrecord.h"

namespace mf {

namespace {

// Glyph sizes outside this range (output pixels) are not drawn.
constexpr double kMinGlyph = 0.5, kMaxGlyph = 20000;
// Larger glyphs are filled as outlines: the glyph cache would hold a mask of
// each glyph's full size, however little of it the picture shows.
constexpr double kMaxCachedGlyph = 256;

}  // namespace

void TMfDraw::Text(TPoint at, const std::u32string& text, const std::vector<double>& dx, uint32_t options,
                   const TRect* rect) {
  const TXForm m = LogicalToOutput();
  if (!m.Invertible()) return;
  if (rect && (options & etoOpaque) && !inPath_) {
    TBrush back;
    back.Color = dc_.BkColor;
    const int rop2 = dc_.Rop2;
    dc_.Rop2 = 13;
    FillRects({*rect}, back);
    dc_.Rop2 = rop2;
  }
  if (text.empty()) return;
  static const TFont kDefault;
  const TFont& font = dc_.Font ? dc_.Font->Font : kDefault;
  const double sx = std::hypot(m.M11, m.M12), sy = std::hypot(m.M21, m.M22);
  double size = font.Height != 0 ? std::fabs(font.Height) * sy : 16 * std::hypot(out_.M21, out_.M22);
  if (!(size >= kMinGlyph && size <= kMaxGlyph)) return;

  cairo_save(cr_);
  if (rect && (options & etoClipped) && !inPath_ && ApplyMatrix()) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect->Left, rect->Top, rect->Right - rect->Left, rect->Bottom - rect->Top);
    cairo_clip(cr_);
  }
  cairo_identity_matrix(cr_);
  cairo_font_extents_t fe;
  size = SelectFont(font, size, fe);
  const TTextRun run = Layout(text, dx, sx);
  const bool updateCp = dc_.TextAlign & 1;
  const TPoint origin = m.Apply(updateCp ? dc_.Current : at);
  double x0 = 0, y0 = 0;
  switch (dc_.TextAlign & 6) {
    case 2: x0 = -run.Total; break;
    case 6: x0 = -run.Total / 2; break;
    default: break;
  }
  switch (dc_.TextAlign & 24) {
    case 0: y0 = fe.ascent; break;
    case 8: y0 = -fe.descent; break;
    default: break;
  }
  // The escapement turns the text counter-clockwise; a world transform that
  // turns the x axis turns it too. A mirrored axis does not mirror the glyphs.
  const double turn = std::atan2(m.M12, m.M11);
  const double angle = -font.Escapement / 10 * std::numbers::pi / 180 + (m.M11 < 0 ? turn - std::numbers::pi : turn);
  cairo_translate(cr_, origin.X, origin.Y);
  if (std::isfinite(angle)) cairo_rotate(cr_, angle);
  PaintRun(run, {x0, y0}, size, font, fe);
  cairo_restore(cr_);
  if (updateCp && (dc_.TextAlign & 6) == 0)
    dc_.Current = m.Inverse().Apply({origin.X + run.Total * std::cos(angle), origin.Y + run.Total * std::sin(angle)});
}

double TMfDraw::SelectFont(const TFont& font, double size, cairo_font_extents_t& fe) {
  cairo_select_font_face(cr_, font.Face.empty() ? "sans-serif" : font.Face.c_str(),
                         font.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         font.Weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr_, size);
  cairo_font_extents(cr_, &fe);
  if (font.Height > 0 && fe.ascent + fe.descent > 0) {  // a cell height: the em is smaller
    size = size * size / (fe.ascent + fe.descent);
    cairo_set_font_size(cr_, size);
    cairo_font_extents(cr_, &fe);
  }
  return size;
}

TMfDraw::TTextRun TMfDraw::Layout(const std::u32string& text, const std::vector<double>& dx, double sx) {
  TTextRun run;
  for (size_t i = 0; i < text.size(); ++i) {
    run.Glyphs.push_back(ToUtf8(std::u32string(1, text[i])));
    double a;
    if (i < dx.size()) {  // the record's own spacing, in logical units
      a = dx[i] * sx;
    } else {
      cairo_text_extents_t te;
      cairo_text_extents(cr_, run.Glyphs.back().c_str(), &te);
      a = te.x_advance;
    }
    run.Advance.push_back(std::isfinite(a) ? a : 0);
    run.Total += run.Advance.back();
  }
  return run;
}

// The run at `at` (output pixels, text direction along x): background, glyphs, lines.
void TMfDraw::PaintRun(const TTextRun& run, TPoint at, double size, const TFont& font,
                       const cairo_font_extents_t& fe) {
  if (dc_.BkOpaque && !inPath_) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, at.X, at.Y - fe.ascent, run.Total, fe.ascent + fe.descent);
    cairo_set_source_rgb(cr_, Red(dc_.BkColor), Green(dc_.BkColor), Blue(dc_.BkColor));
    cairo_fill(cr_);
  }
  if (!inPath_ && !SetOperator()) return;
  cairo_set_source_rgb(cr_, Red(dc_.TextColor), Green(dc_.TextColor), Blue(dc_.TextColor));
  const bool outlines = inPath_ || size > kMaxCachedGlyph;
  if (!inPath_) cairo_new_path(cr_);
  double x = at.X;
  for (size_t i = 0; i < run.Glyphs.size(); ++i) {
    cairo_move_to(cr_, x, at.Y);
    if (outlines)
      cairo_text_path(cr_, run.Glyphs[i].c_str());
    else
      cairo_show_text(cr_, run.Glyphs[i].c_str());
    x += run.Advance[i];
  }
  if (inPath_) return;
  if (outlines) {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
  }
  if (font.Underline || font.StrikeOut) {
    const double thick = std::max(1.0, size / 14);
    cairo_new_path(cr_);
    if (font.Underline) cairo_rectangle(cr_, at.X, at.Y + fe.descent / 2, run.Total, thick);
    if (font.StrikeOut) cairo_rectangle(cr_, at.X, at.Y - fe.ascent / 3, run.Total, thick);
    cairo_fill(cr_);
  }
  cairo_new_path(cr_);
}

}  // namespace mf
