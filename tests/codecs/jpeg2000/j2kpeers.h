#pragma once
// What the JPEG 2000 tests share: running the codec, and OpenJPEG's own tools
// as the judge of what a file holds.
#include <atomic>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/jpeg2000/j2k.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"
#include "tests/codecs/imagefiles.h"

struct TJ2KParams : TIOParamsVals {
  TJ2KParams() : TIOParamsVals(nullptr) {}
};

struct TJ2KJob {
  std::atomic<bool> abort{false};
  TIOProgress prog;
  TJ2KJob() { prog.abort = &abort; }
};

inline bool J2KDecodeBytes(const std::vector<uint8_t>& bytes, TLXBitmap& b, TIOParamsVals& p,
                           bool paramsOnly = false) {
  TMemoryStream s(bytes);
  TJ2KJob j;
  J2KReadStream(s, &b, p, j.prog, paramsOnly);
  return !j.abort;
}

inline std::vector<uint8_t> J2KEncodeBytes(TLXBitmap& b, TIOParamsVals& p, TJ2KFileFormat f, bool* ok = nullptr) {
  TMemoryStream s;
  TJ2KJob j;
  J2KWriteStream(s, &b, p, j.prog, f);
  if (ok) *ok = !j.abort;
  return s.Data();
}

// A picture decoded by opj_decompress: planes of samples at their own maxval.
struct TJ2KReference {
  int Width = 0, Height = 0;
  struct TPlane {
    int Max = 0;
    std::vector<uint16_t> Samples;
  };
  std::vector<TPlane> Planes;
  // The Part's reduction to 8 bits: the top eight bits of the precision.
  uint8_t Value8(size_t plane, int x, int y) const {
    const TPlane& p = Planes[plane];
    const int prec = std::bit_width(unsigned(p.Max));
    const int v = p.Samples[size_t(y) * Width + x];
    return uint8_t(prec >= 8 ? v >> (prec - 8) : v << (8 - prec));
  }
};

// One binary PNM/PAM file (maxval up to 65535) appended as planes; false when
// unreadable or of another size than the planes already there.
inline bool J2KAppendNetpbm(const std::string& file, TJ2KReference& ref) {
  const std::vector<uint8_t> d = ReadFileBytes(file);
  if (d.size() < 3 || d[0] != 'P') return false;
  size_t p = 2;
  auto token = [&]() {
    std::string t;
    while (p < d.size()) {
      if (d[p] == '#' && t.empty()) { while (p < d.size() && d[p] != '\n') ++p; continue; }
      if (isspace(d[p])) { if (!t.empty()) break; ++p; continue; }
      t += char(d[p++]);
    }
    return t;
  };
  int w = 0, h = 0, depth = 0, maxval = 0;
  if (d[1] == '7') {
    for (std::string t = token(); !t.empty() && t != "ENDHDR"; t = token()) {
      if (t == "WIDTH") w = std::stoi(token());
      else if (t == "HEIGHT") h = std::stoi(token());
      else if (t == "DEPTH") depth = std::stoi(token());
      else if (t == "MAXVAL") maxval = std::stoi(token());
      else if (t == "TUPLTYPE") token();
    }
  } else {
    w = std::stoi(token());
    h = std::stoi(token());
    maxval = std::stoi(token());
    depth = d[1] == '6' ? 3 : 1;
  }
  ++p;
  const int bytes = maxval > 255 ? 2 : 1;
  if (w <= 0 || h <= 0 || maxval <= 0 || p + size_t(w) * h * depth * bytes > d.size()) return false;
  if (!ref.Planes.empty() && (ref.Width != w || ref.Height != h)) return false;
  ref.Width = w, ref.Height = h;
  const size_t first = ref.Planes.size();
  ref.Planes.resize(first + size_t(depth));
  for (int c = 0; c < depth; ++c) {
    ref.Planes[first + c].Max = maxval;
    ref.Planes[first + c].Samples.resize(size_t(w) * h);
  }
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < depth; ++c) {
      const uint8_t* s = &d[p + (i * depth + c) * bytes];
      ref.Planes[first + c].Samples[i] = uint16_t(bytes == 2 ? s[0] << 8 | s[1] : s[0]);
    }
  return true;
}

// opj_decompress's reading of a file, components brought to the image size
// (-upsample, which it refuses together with -r); `extra` adds options (-r N).
// False when it refuses the file.
inline bool OpjDecompress(const std::string& file, const std::string& dir, TJ2KReference& ref,
                          const std::string& extra = "") {
  const std::string base = dir + "/opjref";
  for (const char* s : {".pnm", "_0.pgm", "_1.pgm", "_2.pgm", "_3.pgm"}) std::remove((base + s).c_str());
  const std::string options = extra.empty() ? "-upsample" : extra;
  if (RunTool("opj_decompress " + options + " -i '" + file + "' -o '" + base + ".pnm' >/dev/null") != 0)
    return false;
  ref = {};
  if (J2KAppendNetpbm(base + ".pnm", ref)) return true;
  for (int i = 0; i < 4 && J2KAppendNetpbm(base + "_" + std::to_string(i) + ".pgm", ref); ++i) {
  }
  return !ref.Planes.empty();
}

// Pixels where the bitmap differs from the reference by more than tolerance,
// read as the colour model in p.J2KColorSpace says (YCbCr: the RGB that
// opj_decompress converted it to).
inline int J2KCompare(TLXBitmap& b, const TIOParamsVals& p, const TJ2KReference& ref, int tolerance,
                      int* worst = nullptr) {
  if (b.Width() != ref.Width || b.Height() != ref.Height) return -1;
  const bool grey = p.J2KColorSpace == 0 || ref.Planes.size() < 3;
  int bad = 0, maxDiff = 0;
  for (int y = 0; y < ref.Height; ++y)
    for (int x = 0; x < ref.Width; ++x) {
      const TRGB got = b.GetPixelRGB(x, y);
      TRGB want;
      if (grey) {
        uint8_t v = ref.Value8(0, x, y);
        if (b.PixelFormat() == lx1g) v = v ? 255 : 0;
        want = {v, v, v};
      } else {
        want = {ref.Value8(2, x, y), ref.Value8(1, x, y), ref.Value8(0, x, y)};
      }
      const int d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
      maxDiff = std::max(maxDiff, d);
      bad += d > tolerance;
    }
  if (worst) *worst = maxDiff;
  return bad;
}
