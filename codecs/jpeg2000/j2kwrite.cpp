// The writer: a bitmap as a grey or RGB JPEG 2000 picture through OpenJPEG.
#include <cmath>
#include <vector>

#include "codecs/jpeg2000/j2k.h"
#include "codecs/jpeg2000/j2kbridge.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

constexpr int kMaxBits = 16;
constexpr int kMaxLevels = 6;  // OpenJPEG's default number of resolutions

// The encoder's settings from the record. J2KRate is the size of the coded
// picture as a fraction of the raw samples (0.1: a tenth), OpenJPEG's rate a
// compression ratio (10: a tenth), so the ratio is 1 / J2KRate; 1 or more asks
// for no reduction at all, which OpenJPEG writes as ratio 0. The wavelet stays
// the reversible 5-3 one at every rate, as it always has here: a lossy rate
// only drops coding passes, and 1 or more decodes exactly.
bool EncoderSettings(const TIOParamsVals& p, int w, int h, int components, opj_cparameters_t& cp) {
  opj_set_default_encoder_parameters(&cp);
  if (!std::isfinite(p.J2KRate) || p.J2KRate <= 0) return false;
  cp.tcp_numlayers = 1;
  cp.cp_disto_alloc = 1;
  cp.tcp_rates[0] = p.J2KRate >= 1 ? 0.0f : float(1 / p.J2KRate);
  cp.irreversible = 0;
  if (p.J2KProgression == 1) cp.prog_order = OPJ_RLCP;
  else cp.prog_order = OPJ_LRCP;
  cp.tcp_mct = components == 3 ? 1 : 0;
  // A level halves the picture: small pictures get fewer.
  int levels = 1;
  while (levels < kMaxLevels && (std::min(w, h) >> levels) > 0) ++levels;
  cp.numresolution = levels;
  return true;
}

// The samples of the picture: Trunc(v / 255 * maxval) of each channel (grey:
// of the luminance), or for a 1-bit bitmap the bit itself. Progress per row.
void FillComponents(TLXBitmap& b, opj_image_t& image, int maxval, TIOProgress& prog) {
  const int w = b.Width(), h = b.Height();
  const bool mono = b.PixelFormat() == lx1g;
  const bool grey = image.numcomps == 1;
  prog.step = 100.0 / h;
  for (int y = 0; y < h && !prog.Aborted(); ++y) {
    const uint8_t* in = b.Scanline(y);
    OPJ_INT32* c0 = image.comps[0].data + int64_t(y) * w;
    if (mono) {
      for (int x = 0; x < w; ++x) c0[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (grey) {
      for (int x = 0; x < w; ++x, in += 3) c0[x] = (21 * in[2] + 71 * in[1] + 8 * in[0]) / 100 * maxval / 255;
    } else {
      OPJ_INT32* c1 = image.comps[1].data + int64_t(y) * w;
      OPJ_INT32* c2 = image.comps[2].data + int64_t(y) * w;
      for (int x = 0; x < w; ++x, in += 3) {
        c0[x] = in[2] * maxval / 255;
        c1[x] = in[1] * maxval / 255;
        c2[x] = in[0] * maxval / 255;
      }
    }
    prog.Report(y);
  }
}

TJ2KImage MakeImage(int w, int h, int bits, bool grey) {
  const int n = grey ? 1 : 3;
  std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(n));
  for (opj_image_cmptparm_t& c : parms) {
    c = {};
    c.dx = c.dy = 1;
    c.w = OPJ_UINT32(w);
    c.h = OPJ_UINT32(h);
    c.prec = OPJ_UINT32(bits);
    c.sgnd = 0;
  }
  TJ2KImage image(opj_image_create(OPJ_UINT32(n), parms.data(), grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (image) {
    image->x0 = image->y0 = 0;
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
  }
  return image;
}

bool Encode(opj_image_t& image, opj_cparameters_t& cp, TJ2KFileFormat format, TJ2KWriteTarget& target) {
  TJ2KCodec codec(opj_create_compress(format == j2kJP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return false;
  TJ2KMessages messages;
  J2KCatchMessages(codec.get(), messages);
  if (!opj_setup_encoder(codec.get(), &cp, &image)) return false;
  TJ2KStream stream = J2KOpenWriteStream(target);
  return stream && opj_start_compress(codec.get(), &image, stream.get()) &&
         opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
}

}  // namespace

void J2KWriteStream(TStream& stream, TLXBitmap* bitmap, TIOParamsVals& params, TIOProgress& progress,
                    TJ2KFileFormat format) {
  if (!bitmap || bitmap->IsEmpty() || (bitmap->PixelFormat() != lx24RGB && bitmap->PixelFormat() != lx1g)) {
    progress.Abort();
    return;
  }
  if (bitmap->PixelFormat() == lx1g) {
    params.BitsPerSample = 1;
    params.J2KColorSpace = 0;
  }
  const int bits = params.BitsPerSample;
  const int w = bitmap->Width(), h = bitmap->Height();
  opj_cparameters_t cp;
  if (bits < 1 || bits > kMaxBits || params.J2KColorSpace > 2 ||
      !EncoderSettings(params, w, h, params.J2KColorSpace == 0 ? 1 : 3, cp)) {
    progress.Abort();
    return;
  }
  TJ2KImage image = MakeImage(w, h, bits, params.J2KColorSpace == 0);
  if (!image) {
    progress.Abort();
    return;
  }
  FillComponents(*bitmap, *image, (1 << bits) - 1, progress);
  if (progress.Aborted()) return;
  TJ2KWriteTarget target{&stream, &progress};
  if (!Encode(*image, cp, format, target)) progress.Abort();
}
