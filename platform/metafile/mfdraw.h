#pragma once
// TMfDraw: the drawing side of metafile playback. The EMF and WMF players turn
// records into calls here; this keeps the device-context state (mfstate.h), its
// save stack and the path bracket, and draws on a cairo context whose pixels
// are output pixels.
//
// Coordinates: records give logical units. Logical -> world transform -> page
// (map mode, window, viewport) -> the reference device's pixels -> output
// pixels (Output(), fixed by the player from the picture frame and the band).
#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/metafile/mfstate.h"

namespace mf {

// Raster operations of blits that the player tells apart.
enum : uint32_t {
  ropSrcCopy = 0xCC0020, ropSrcPaint = 0xEE0086, ropSrcAnd = 0x8800C6, ropSrcInvert = 0x660046,
  ropSrcErase = 0x440328, ropNotSrcCopy = 0x330008, ropNotSrcErase = 0x1100A6, ropMergeCopy = 0xC000CA,
  ropMergePaint = 0xBB0226, ropPatCopy = 0xF00021, ropPatPaint = 0xFB0A09, ropPatInvert = 0x5A0049,
  ropDstInvert = 0x550009, ropBlackness = 0x000042, ropWhiteness = 0xFF0062, ropNop = 0xAA0029,
};

// Region combination modes (RGN_AND ... RGN_COPY).
enum TRegionMode : int { rgnAnd = 1, rgnOr = 2, rgnXor = 3, rgnDiff = 4, rgnCopy = 5 };

// Text output options (ETO_OPAQUE, ETO_CLIPPED).
enum : uint32_t { etoOpaque = 2, etoClipped = 4 };

class TMfDraw {
public:
  // cr draws on the output band; it stays the caller's.
  explicit TMfDraw(cairo_t* cr);
  ~TMfDraw();
  TMfDraw(const TMfDraw&) = delete;
  TMfDraw& operator=(const TMfDraw&) = delete;

  TDCState& DC() { return dc_; }
  // Reference-device pixels -> output pixels.
  void SetOutput(const TXForm& out) { out_ = out; }
  const TXForm& Output() const { return out_; }
  // Reference-device pixels per millimetre (the fixed map modes).
  void SetDeviceResolution(double pxPerMmX, double pxPerMmY) { pxPerMmX_ = pxPerMmX, pxPerMmY_ = pxPerMmY; }
  // Logical units -> output pixels.
  TXForm LogicalToOutput() const;
  TXForm PageTransform() const;

  // ---- context ----
  void SaveDC();
  // Negative: relative to the newest saved state; positive: absolute. Out of range: ignored.
  void RestoreDC(int index);
  void SelectObject(const std::shared_ptr<const TObject>& object);

  // ---- figures (each fills with the brush and strokes with the pen, or adds to the path) ----
  void MoveTo(TPoint p) { dc_.Current = p; if (inPath_) PathMoveTo(p); }
  void LineTo(TPoint p);
  // closed: polygon (filled); toCurrent: starts at the current position and moves it.
  void Poly(const std::vector<TPoint>& pts, bool closed, bool toCurrent);
  void PolyPoly(const std::vector<std::vector<TPoint>>& polys, bool closed);
  void Bezier(const std::vector<TPoint>& pts, bool toCurrent);
  // types: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, | PT_CLOSEFIGURE 1.
  void PolyDraw(const std::vector<TPoint>& pts, const std::vector<uint8_t>& types);
  void Rectangle(const TRect& r);
  void RoundRect(const TRect& r, double cornerW, double cornerH);
  void Ellipse(const TRect& r);
  enum class TArcKind : uint8_t { Arc, ArcTo, Chord, Pie };
  void ArcFigure(TArcKind kind, const TRect& box, TPoint start, TPoint end);
  void AngleArc(TPoint centre, double radius, double startDeg, double sweepDeg);
  void SetPixel(TPoint p, TColorRef color);

  // ---- path bracket ----
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath() { PaintPath(true, false); }
  void StrokePath() { PaintPath(false, true); }
  void StrokeAndFillPath() { PaintPath(true, true); }
  void SelectClipPath(int mode);

  // ---- clipping ----
  void IntersectClipRect(const TRect& logical);
  void ExcludeClipRect(const TRect& logical);
  // rects in reference-device pixels (logical units when logical); an empty list
  // with rgnCopy removes the clip.
  void SelectClipRects(const std::vector<TRect>& rects, int mode, bool logical = false);
  void OffsetClip(double dx, double dy);  // logical units
  void ResetClip();

  // ---- regions (logical rectangles) ----
  void FillRects(const std::vector<TRect>& logical, const TBrush& brush);
  void FrameRects(const std::vector<TRect>& logical, const TBrush& brush, double w, double h);
  void InvertRects(const std::vector<TRect>& logical);

  // ---- text: UTF-32 code points at a logical point ----
  void Text(TPoint at, const std::u32string& text, const std::vector<double>& dx, uint32_t options,
            const TRect* rect);

  // ---- gradients (GradientFill): colours 0x00RRGGBB per vertex ----
  struct TVertex {
    TPoint At;
    double R = 0, G = 0, B = 0;  // 0..1
  };
  void GradientRect(const TVertex& a, const TVertex& b, bool vertical);
  void GradientTriangle(const TVertex& a, const TVertex& b, const TVertex& c);

  // ---- bitmaps ----
  // Draws the src part of image into the logical dest rectangle with rop.
  // Without an image, rop works on the brush and the destination only.
  // opacity: AlphaBlend's constant alpha.
  void Blit(cairo_surface_t* image, const TRect& src, const TRect& dest, uint32_t rop, bool halftone,
            double opacity = 1);

private:
  struct TTextRun {
    std::vector<std::string> Glyphs;  // UTF-8, one character each
    std::vector<double> Advance;      // output pixels
    double Total = 0;
  };
  // Selects the font at size output pixels; returns the em size used (a cell height is converted).
  double SelectFont(const TFont& font, double size, cairo_font_extents_t& fe);
  TTextRun Layout(const std::u32string& text, const std::vector<double>& dx, double sx);
  void PaintRun(const TTextRun& run, TPoint at, double size, const TFont& font, const cairo_font_extents_t& fe);
  // Adds build()'s figure to the open path, or draws it at once.
  template <class Build>
  void Figure(Build&& build, bool fill, bool stroke);
  // Sets the logical transform; false when it cannot be drawn with (degenerate).
  bool ApplyMatrix();
  void ApplyClip();
  void CombineClip(cairo_region_t* region, int mode);
  bool SetBrushSource(const TBrush& brush);
  bool SetPenSource();
  bool SetOperator();  // ROP2; false when nothing is drawn (R2_NOP)
  void FillAndStroke(bool fill, bool stroke);
  void PaintPath(bool fill, bool stroke);
  // Keeps the open path's figures while a blit or region fill uses the context's path.
  cairo_path_t* SuspendPath();
  void ResumePath(cairo_path_t* path);
  void PathMoveTo(TPoint p);
  void PathLineTo(TPoint p);
  void AddArc(const TRect& box, TPoint start, TPoint end, bool connect);
  double ScaleOf() const;     // output pixels per logical unit (geometric mean)
  double MaxScaleOf() const;  // ... along the more stretched axis
  cairo_region_t* OutputRegion(const std::vector<TRect>& rects, const TXForm& to) const;

  cairo_t* cr_;
  TDCState dc_;
  std::vector<TDCState> saved_;
  TXForm out_;
  double pxPerMmX_ = 96 / 25.4, pxPerMmY_ = 96 / 25.4;
  bool inPath_ = false;
  cairo_path_t* path_ = nullptr;  // the closed bracket's path, output pixels
};

}  // namespace mf
