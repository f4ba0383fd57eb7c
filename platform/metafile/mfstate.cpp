/*
 * Composes, tests and inverts the affine maps of TXForm. It also builds, once, the table of stock
 * pens, brushes and fonts that StockObject hands out as shared, read-only objects.
 */
#include "platform/metafile/mfstate.h"

#include <array>
#include <cmath>

namespace mf {

TXForm TXForm::Then(const TXForm& n) const {
  TXForm r;
  // Row-vector product, this map then n: a translation Dx = 5 followed by a scale n.M11 = 2 gives
  // r.M11 = 2 and r.Dx = 10.
  r.M11 = M11 * n.M11 + M12 * n.M21;
  r.M12 = M11 * n.M12 + M12 * n.M22;
  r.M21 = M21 * n.M11 + M22 * n.M21;
  r.M22 = M21 * n.M12 + M22 * n.M22;
  r.Dx = Dx * n.M11 + Dy * n.M21 + n.Dx;
  r.Dy = Dx * n.M12 + Dy * n.M22 + n.Dy;
  return r;
}

bool TXForm::Invertible() const {
  const double det = M11 * M22 - M12 * M21;
  // Callers test here before Inverse, which divides by det without checking it.
  return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(Dx) && std::isfinite(Dy);
}

TXForm TXForm::Inverse() const {
  const double det = M11 * M22 - M12 * M21;
  TXForm r;
  r.M11 = M22 / det;
  r.M12 = -M12 / det;
  r.M21 = -M21 / det;
  r.M22 = M11 / det;
  // The translation is undone after the linear part: scale 2 with Dx = 10 inverts to M11 = 0.5 and
  // Dx = -5.
  r.Dx = -(Dx * r.M11 + Dy * r.M21);
  r.Dy = -(Dx * r.M12 + Dy * r.M22);
  return r;
}

namespace {

std::shared_ptr<const TObject> MakeBrush(TBrushStyle style, TColorRef color) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Brush;
  o->Brush.Style = style;
  o->Brush.Color = color;
  return o;
}

std::shared_ptr<const TObject> MakePen(TPenStyle style, TColorRef color) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Pen;
  o->Pen.Style = style;
  o->Pen.Color = color;
  return o;
}

std::shared_ptr<const TObject> MakeFont(const char* face, bool fixed) {
  auto o = std::make_shared<TObject>();
  o->Kind = TObjectKind::Font;
  // Fixed-pitch fonts get the monospace face and weight 400; the others get the given face and
  // weight 700. Every one is 16 units high.
  o->Font.Face = fixed ? "monospace" : face;
  o->Font.Height = 16;
  o->Font.Weight = fixed ? 400 : 700;
  return o;
}

}  // namespace

std::shared_ptr<const TObject> StockObject(uint32_t index) {
  // Built on the first call and shared by every later one. Slots 9 and 15 stay empty, so those
  // indexes give nullptr, as any index of 20 or more does.
  static const std::array<std::shared_ptr<const TObject>, 20> stock = [] {
    std::array<std::shared_ptr<const TObject>, 20> s;
    s[0] = MakeBrush(TBrushStyle::Solid, 0xFFFFFF);
    s[1] = MakeBrush(TBrushStyle::Solid, 0xC0C0C0);
    s[2] = MakeBrush(TBrushStyle::Solid, 0x808080);
    s[3] = MakeBrush(TBrushStyle::Solid, 0x404040);
    s[4] = MakeBrush(TBrushStyle::Solid, 0x000000);
    s[5] = MakeBrush(TBrushStyle::Null, 0);
    s[6] = MakePen(TPenStyle::Solid, 0xFFFFFF);
    s[7] = MakePen(TPenStyle::Solid, 0x000000);
    s[8] = MakePen(TPenStyle::Null, 0);
    s[10] = MakeFont("monospace", true);
    s[11] = MakeFont("monospace", true);
    s[12] = MakeFont("sans-serif", false);
    s[13] = MakeFont("sans-serif", false);
    s[14] = MakeFont("sans-serif", false);
    s[16] = MakeFont("monospace", true);
    s[17] = MakeFont("sans-serif", false);
    s[18] = MakeBrush(TBrushStyle::Solid, 0xFFFFFF);  // DC brush
    s[19] = MakePen(TPenStyle::Solid, 0x000000);      // DC pen
    return s;
  }();
  return index < stock.size() ? stock[index] : nullptr;
}

}  // namespace mf
