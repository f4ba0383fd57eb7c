// The reader: from OpenJPEG's decoded components to a bitmap.
#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/jpeg2000/j2k.h"
#include "codecs/jpeg2000/j2kdecode.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

constexpr int kDefaultDpi = 300;
constexpr OPJ_UINT32 kMaxPrecision = 16;

enum TJ2KModel { jmGrey = 0, jmRGB = 1, jmYCbCr = 2, jmOther = 3 };

// YCbCr to RGB offsets of BT.601, indexed by the 8-bit chroma value; built once
// in 32-bit reals and rounded half to even, as the colour conversion has always
// been done here.
struct TYCbCrTables {
  int CrR[256], CbB[256], CrG[256], CbG[256];
  TYCbCrTables() {
    const float kr = 0.299f, kb = 0.114f, kg = 0.587f;
    const float crR = 2 - 2 * kr, cbB = 2 - 2 * kb;
    const float crG = kr * crR / kg, cbG = kb * cbB / kg;
    for (int v = 0; v < 256; ++v) {
      const float d = float(v - 128);
      CrR[v] = int(std::nearbyint(crR * d));
      CbB[v] = int(std::nearbyint(cbB * d));
      CrG[v] = -int(std::nearbyint(crG * d));
      CbG[v] = -int(std::nearbyint(cbG * d));
    }
  }
};
const TYCbCrTables& YCbCrTables() {
  static const TYCbCrTables tables;
  return tables;
}

// One component in use: where each image column and row finds its sample, and
// how a sample becomes 8 bits (signed ones shifted to unsigned first; then the
// top eight bits of the precision).
struct TPlane {
  const OPJ_INT32* Data = nullptr;
  std::vector<int32_t> Columns;  // per image column: sample index within a row
  std::vector<int64_t> Rows;     // per image row: index of the row's first sample
  bool Direct = false;           // column x is sample x: no map needed
  int32_t Offset = 0, Max = 0;
  int Up = 0, Down = 0;

  // Row y of the image as 8-bit values, w of them.
  void Row(int y, int w, uint8_t* out) const {
    const OPJ_INT32* row = Data + Rows[size_t(y)];
    const int32_t* cols = Columns.data();
    if (Direct) {
      for (int x = 0; x < w; ++x) out[x] = Reduce(row[x]);
    } else {
      for (int x = 0; x < w; ++x) out[x] = Reduce(row[cols[x]]);
    }
  }
  uint8_t Reduce(int32_t sample) const {
    const int32_t v = std::clamp(sample + Offset, 0, Max);
    return uint8_t(Up ? v << Up : v >> Down);
  }
};

// Index of the sample covering each pixel along one axis: the pixel at
// reference position p (this level's grid) lies in sample p div step; a pixel
// outside the component takes the nearest edge sample.
template <class T>
std::vector<T> SampleMap(int64_t pixels, int64_t imageOrigin, int64_t compOrigin, int64_t step, int64_t samples,
                         T stride) {
  std::vector<T> map(static_cast<size_t>(pixels));
  for (int64_t i = 0; i < pixels; ++i)
    map[size_t(i)] = T(std::clamp<int64_t>((imageOrigin + i) / step - compOrigin, 0, samples - 1)) * stride;
  return map;
}

bool MakePlane(const opj_image_t& image, OPJ_UINT32 index, const TJ2KDecoded& d, int64_t w, int64_t h,
               TPlane& plane) {
  if (index >= image.numcomps) return false;
  const opj_image_comp_t& c = image.comps[index];
  if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) return false;
  if (c.prec < 1 || c.prec > kMaxPrecision || c.factor != OPJ_UINT32(d.Factor)) return false;
  const TJ2KGeometry& g = d.Geometry;
  const int f = d.Factor;
  // The component's first sample on this level's grid, in its own sample units.
  const int64_t cx0 = J2KCeilDivPow2((g.X0 + c.dx - 1) / c.dx, f);
  const int64_t cy0 = J2KCeilDivPow2((g.Y0 + c.dy - 1) / c.dy, f);
  plane.Data = c.data;
  plane.Columns = SampleMap<int32_t>(w, J2KCeilDivPow2(g.X0, f), cx0, c.dx, c.w, 1);
  plane.Rows = SampleMap<int64_t>(h, J2KCeilDivPow2(g.Y0, f), cy0, c.dy, c.h, int64_t(c.w));
  plane.Direct = true;
  for (int64_t x = 0; x < w && plane.Direct; ++x) plane.Direct = plane.Columns[size_t(x)] == x;
  plane.Offset = c.sgnd ? int32_t(1) << (c.prec - 1) : 0;
  plane.Max = int32_t((uint32_t(1) << c.prec) - 1);
  plane.Up = c.prec < 8 ? 8 - int(c.prec) : 0;
  plane.Down = c.prec > 8 ? int(c.prec) - 8 : 0;
  return true;
}

// A code stream says nothing of its colours: three components or more are RGB,
// unless the second is subsampled against a full-size first, which only
// chroma ever is (4:2:0 and 4:2:2 pictures).
TJ2KModel CodeStreamModel(const opj_image_t& image) {
  if (image.numcomps < 3) return jmGrey;
  const opj_image_comp_t* c = image.comps;
  return c[0].dx == 1 && c[0].dy == 1 && c[1].dx > 1 ? jmYCbCr : jmRGB;
}

// The colour model and the components it uses, from OpenJPEG's colour space
// (a JP2 file's colour box) or, for a code stream, from the component count.
// Components of colour type 0, 1, 2 are the first three that are not alpha
// (OpenJPEG orders them by their channel definitions).
TJ2KModel ModelOf(const opj_image_t& image, std::vector<OPJ_UINT32>& used) {
  std::vector<OPJ_UINT32> colour;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
    if (!image.comps[i].alpha) colour.push_back(i);
  TJ2KModel model;
  switch (image.color_space) {
    case OPJ_CLRSPC_SRGB: model = jmRGB; break;
    case OPJ_CLRSPC_GRAY: model = jmGrey; break;
    case OPJ_CLRSPC_SYCC: model = jmYCbCr; break;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED: model = CodeStreamModel(image); break;
    default: return jmOther;
  }
  // Colour types missing: components 0, 1, 2 in their place, but never one
  // that does not exist; fewer than three components make a grey picture.
  if (model != jmGrey && colour.size() < 3) {
    if (image.numcomps < 3) model = jmGrey;
    else colour = {0, 1, 2};
  }
  if (colour.empty()) colour.push_back(0);
  used.assign(colour.begin(), colour.begin() + (model == jmGrey ? 1 : 3));
  return model;
}

void FillRows(TLXBitmap& bitmap, TJ2KModel model, const std::vector<TPlane>& planes, TIOProgress& prog) {
  const int w = bitmap.Width(), h = bitmap.Height();
  const bool mono = bitmap.PixelFormat() == lx1g;
  const TYCbCrTables& t = YCbCrTables();
  std::vector<uint8_t> buffer(size_t(w) * planes.size());
  uint8_t* a = buffer.data();
  uint8_t* b = a + (planes.size() > 1 ? w : 0);
  uint8_t* c = a + (planes.size() > 2 ? 2 * w : 0);
  prog.step = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    uint8_t* out = bitmap.Scanline(y);
    for (size_t i = 0; i < planes.size(); ++i) planes[i].Row(y, w, a + i * size_t(w));
    if (mono) {
      std::fill(out, out + (w + 7) / 8, uint8_t(0));
      for (int x = 0; x < w; ++x)
        if (a[x]) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else if (model == jmGrey) {
      for (int x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = a[x];
    } else if (model == jmRGB) {
      for (int x = 0; x < w; ++x, out += 3) out[0] = c[x], out[1] = b[x], out[2] = a[x];
    } else {  // Y, Cb, Cr
      for (int x = 0; x < w; ++x, out += 3) {
        out[0] = uint8_t(std::clamp(a[x] + t.CbB[b[x]], 0, 255));
        out[1] = uint8_t(std::clamp(a[x] + t.CbG[b[x]] + t.CrG[c[x]], 0, 255));
        out[2] = uint8_t(std::clamp(a[x] + t.CrR[c[x]], 0, 255));
      }
    }
    prog.Report(y);
    if (prog.Aborted()) break;
  }
}

}  // namespace

void J2KReadStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                   bool paramsOnly) {
  TJ2KDecodeRequest request;
  const int64_t pos = stream.Position();
  request.JP2 = IsJP2Stream(stream);
  if (!request.JP2 && !IsJ2KStream(stream)) {
    progress.Abort();
    return;
  }
  stream.SetPosition(pos);
  if (paramsOnly) {
    // The model shows only after a decode (palettes, channel definitions); the
    // smallest level gives it cheaply.
    request.Smallest = true;
  } else if (params.J2KScale == 0 && params.Width > 0 && params.Height > 0) {
    request.WantWidth = params.Width;
    request.WantHeight = params.Height;
  }
  TJ2KDecoded d;
  if (!J2KDecode(stream, request, d)) {
    progress.Abort();
    return;
  }
  const opj_image_t& image = *d.Image;
  std::vector<OPJ_UINT32> used;
  const TJ2KModel model = ModelOf(image, used);
  const int factor = paramsOnly ? 0 : d.Factor;
  const int64_t w = d.Geometry.Width(factor), h = d.Geometry.Height(factor);
  if (model == jmOther || used.empty() || w > INT32_MAX || h > INT32_MAX) {
    progress.Abort();
    return;
  }
  std::vector<TPlane> planes(used.size());
  for (size_t i = 0; i < used.size(); ++i)
    if (!MakePlane(image, used[i], d, paramsOnly ? 1 : w, paramsOnly ? 1 : h, planes[i])) {
      progress.Abort();
      return;
    }
  params.BitsPerSample = int32_t(image.comps[used[0]].prec);
  params.SamplesPerPixel = int32_t(used.size());
  params.J2KColorSpace = uint8_t(model);
  params.SetDpiX(kDefaultDpi);
  params.SetDpiY(kDefaultDpi);
  params.FreeColorMap();
  params.Width = int32_t(w);
  params.Height = int32_t(h);
  params.J2KOriginalWidth = int32_t(d.Geometry.Width(0));
  params.J2KOriginalHeight = int32_t(d.Geometry.Height(0));
  if (paramsOnly) return;
  const bool mono = model == jmGrey && params.BitsPerSample == 1;
  bitmap->Allocate(int(w), int(h), mono ? lx1g : lx24RGB);
  if (bitmap->IsEmpty()) {
    progress.Abort();
    return;
  }
  FillRows(*bitmap, model, planes, progress);
}
