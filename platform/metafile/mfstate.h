#pragma once
// The device-context state of metafile playback: the drawing objects (pens,
// brushes, fonts, regions), the selected ones, the mapping (map mode, window,
// viewport, world transform), colours and modes, and the clip. EMF and WMF
// playback share it; SaveDC/RestoreDC copy it whole.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mf {

// A colour as the metafile gives it: red in the lowest byte.
using TColorRef = uint32_t;
inline double Red(TColorRef c) { return (c & 0xFF) / 255.0; }
inline double Green(TColorRef c) { return ((c >> 8) & 0xFF) / 255.0; }
inline double Blue(TColorRef c) { return ((c >> 16) & 0xFF) / 255.0; }

struct TPoint {
  double X = 0, Y = 0;
};

// A 2D affine map x' = M11 x + M21 y + Dx, y' = M12 x + M22 y + Dy.
struct TXForm {
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
  TPoint Apply(TPoint p) const { return {M11 * p.X + M21 * p.Y + Dx, M12 * p.X + M22 * p.Y + Dy}; }
  // this first, then next.
  TXForm Then(const TXForm& next) const;
  cairo_matrix_t Cairo() const { return {M11, M12, M21, M22, Dx, Dy}; }
  bool Invertible() const;
  TXForm Inverse() const;  // only for Invertible() maps
};

// Shared surfaces (pattern brushes, bitmaps) released through cairo.
struct TSurfaceRef {
  explicit TSurfaceRef(cairo_surface_t* s) : Surface(s) {}
  ~TSurfaceRef() { cairo_surface_destroy(Surface); }
  TSurfaceRef(const TSurfaceRef&) = delete;
  TSurfaceRef& operator=(const TSurfaceRef&) = delete;
  cairo_surface_t* Surface;
};

enum class TPenStyle : uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, Null, InsideFrame, User };

struct TPen {
  TPenStyle Style = TPenStyle::Solid;
  double Width = 0;   // logical units; 0 draws one device pixel wide
  bool Cosmetic = true;
  TColorRef Color = 0;
  cairo_line_cap_t Cap = CAIRO_LINE_CAP_ROUND;
  cairo_line_join_t Join = CAIRO_LINE_JOIN_ROUND;
  std::vector<double> Dashes;  // user style, logical units
};

enum class TBrushStyle : uint8_t { Solid, Null, Hatched, Pattern };

struct TBrush {
  TBrushStyle Style = TBrushStyle::Solid;
  TColorRef Color = 0xFFFFFF;
  int Hatch = 0;
  std::shared_ptr<TSurfaceRef> Pattern;  // Pattern: device-pixel tile
  bool Monochrome = false;               // a 1-bit pattern takes text and background colours
};

struct TFont {
  double Height = 0;  // logical units: negative = character height, positive = cell height
  double Width = 0;
  double Escapement = 0;  // tenths of a degree, counter-clockwise
  int Weight = 400;
  bool Italic = false, Underline = false, StrikeOut = false;
  int Charset = 0;
  std::string Face;   // UTF-8
};

struct TRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A region object's rectangles, in logical units.
struct TRegion {
  std::vector<TRect> Rects;
};

enum class TObjectKind : uint8_t { Pen, Brush, Font, Region, Palette };

struct TObject {
  TObjectKind Kind = TObjectKind::Pen;
  TPen Pen;
  TBrush Brush;
  TFont Font;
  TRegion Region;
};

// The clip: a region of output pixels (none: no clip) and clip paths in output
// pixels that intersect it.
struct TClip {
  bool HasRegion = false;
  std::shared_ptr<cairo_region_t> Region;
  std::vector<std::shared_ptr<cairo_path_t>> Paths;
};

enum TMapMode : int {
  mmText = 1, mmLoMetric = 2, mmHiMetric = 3, mmLoEnglish = 4, mmHiEnglish = 5, mmTwips = 6,
  mmIsotropic = 7, mmAnisotropic = 8,
};

struct TDCState {
  int MapMode = mmText;
  TPoint WindowOrg{0, 0}, WindowExt{1, 1}, ViewportOrg{0, 0}, ViewportExt{1, 1};
  TXForm World;
  std::shared_ptr<const TObject> Pen, Brush, Font;
  TColorRef TextColor = 0, BkColor = 0xFFFFFF;
  bool BkOpaque = true;
  bool WindingFill = false;
  int Rop2 = 13;  // R2_COPYPEN
  uint32_t TextAlign = 0;
  double MiterLimit = 10;
  bool ArcClockwise = false;
  TPoint Current{0, 0};
  TPoint BrushOrg{0, 0};
  TClip Clip;
};

// The default objects of a fresh context and the stock objects (index 0..19).
std::shared_ptr<const TObject> StockObject(uint32_t index);

}  // namespace mf
