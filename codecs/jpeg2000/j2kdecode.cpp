#include "codecs/jpeg2000/j2kdecode.h"

#include <algorithm>

#include "codecs/common/imageguard.h"
#include "platform/stream.h"

namespace {

// Pixels one byte of code stream can stand for. A flat picture needs only its
// headers: 4000 x 3000 of one colour is 187 bytes at six levels (some 64 K
// pixels a byte), so this allows far more; it still keeps a 50-byte file from
// claiming the 2 GiB the memory rule allows.
constexpr int64_t kJ2KPixelsPerByte = int64_t(1) << 20;

// One attempt: a codec and a stream over the data, header read.
struct TAttempt {
  TJ2KReadSource Source;
  TJ2KStream Stream;
  TJ2KCodec Codec;
  TJ2KImage Image;

  bool Open(TStream& s, int64_t start, bool jp2, TJ2KMessages& messages) {
    s.SetPosition(start);
    Source.Stream = &s;
    Stream = J2KOpenReadStream(Source);
    Codec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!Stream || !Codec) return false;
    J2KCatchMessages(Codec.get(), messages);
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    if (!opj_setup_decoder(Codec.get(), &dp)) return false;
    opj_image_t* image = nullptr;
    const bool ok = opj_read_header(Stream.get(), Codec.get(), &image);
    Image.reset(image);
    return ok && Image && Image->numcomps > 0 && Image->comps;
  }

  // Levels every component has below full size (the main header's coding style).
  int MaxFactor() {
    opj_codestream_info_v2_t* info = opj_get_cstr_info(Codec.get());
    if (!info) return 0;
    int levels = 33;
    const opj_tccp_info_t* tccp = info->m_default_tile_info.tccp_info;
    for (OPJ_UINT32 c = 0; tccp && c < info->nbcomps; ++c) levels = std::min<int>(levels, int(tccp[c].numresolutions));
    opj_destroy_cstr_info(&info);
    return tccp ? std::max(0, levels - 1) : 0;
  }

  bool Decode(int factor) {
    if (factor > 0 && !opj_set_decoded_resolution_factor(Codec.get(), OPJ_UINT32(factor))) return false;
    return opj_decode(Codec.get(), Stream.get(), Image.get()) && opj_end_decompress(Codec.get(), Stream.get());
  }
};

int ChooseFactor(const TJ2KDecodeRequest& r, const TJ2KGeometry& g) {
  if (r.Smallest) return g.MaxFactor;
  if (r.WantWidth <= 0 || r.WantHeight <= 0) return 0;
  int f = 0;
  while (f < g.MaxFactor && g.Width(f + 1) >= r.WantWidth && g.Height(f + 1) >= r.WantHeight) ++f;
  return f;
}

// The size rule: the bitmap, OpenJPEG's tile buffers and its component planes
// (32-bit samples each), the reader's sample maps and row buffers (three
// planes at most), and what the coded bytes could give.
bool FitsGuard(const opj_image_t& image, const TJ2KGeometry& g, int factor, int64_t codedBytes) {
  int64_t samples = 0;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& k = image.comps[c];
    const int64_t n = ClaimProduct(J2KCeilDivPow2(k.w, factor), J2KCeilDivPow2(k.h, factor));
    samples = n > INT64_MAX / 16 - samples ? INT64_MAX / 16 : samples + n;
  }
  const int64_t w = g.Width(factor), h = g.Height(factor);
  const int64_t maps = w > INT64_MAX / 64 || h > INT64_MAX / 64 ? INT64_MAX / 16 : 3 * (w * 5 + h * 8);
  TImageClaim claim{.Width = w, .Height = h, .BitmapBits = 24,
                    .ExtraBytes = samples * 8 + maps, .Units = ClaimProduct(g.Width(0), g.Height(0)),
                    .CodedBytes = codedBytes, .UnitsPerByte = kJ2KPixelsPerByte, .SlackBytes = 256};
  return ImageClaimFits(claim);
}

}  // namespace

int64_t TJ2KGeometry::Width(int factor) const { return J2KCeilDivPow2(X1, factor) - J2KCeilDivPow2(X0, factor); }
int64_t TJ2KGeometry::Height(int factor) const { return J2KCeilDivPow2(Y1, factor) - J2KCeilDivPow2(Y0, factor); }

bool J2KDecode(TStream& stream, const TJ2KDecodeRequest& request, TJ2KDecoded& out) {
  const int64_t start = stream.Position();
  const int64_t coded = stream.Remaining();
  auto attempt = std::make_unique<TAttempt>();
  if (!attempt->Open(stream, start, request.JP2, out.Messages)) return false;
  const opj_image_t& header = *attempt->Image;
  TJ2KGeometry& g = out.Geometry;
  g = {header.x0, header.y0, header.x1, header.y1, attempt->MaxFactor()};
  if (g.Width(0) <= 0 || g.Height(0) <= 0) return false;
  int factor = ChooseFactor(request, g);
  if (!FitsGuard(header, g, factor, coded)) return false;
  if (!attempt->Decode(factor)) {
    // A tile may code fewer levels than the main header says: decode it whole.
    if (factor == 0) return false;
    factor = 0;
    attempt = std::make_unique<TAttempt>();
    if (!attempt->Open(stream, start, request.JP2, out.Messages)) return false;
    if (!FitsGuard(*attempt->Image, g, 0, coded) || !attempt->Decode(0)) return false;
  }
  out.Factor = factor;
  out.Image = std::move(attempt->Image);
  return true;
}
