// JPEG 2000 decoding of a file of the caller's (QUELMAR_BENCH_J2K), for
// bench/peers-jpeg2000.sh: our reader into a bitmap, the same at the level the
// 32 x 32 icon road asks for, and OpenJPEG's decode alone.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "codecs/jpeg2000/j2k.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// The file is read into memory once, before the loop, so each iteration times the decode into a
// bitmap from a fresh in-memory stream, not disk access. A want of 0 keeps the default parameters;
// a positive want asks for a want x want picture with J2KScale 0, the same fields the command
// line's icon road sets.
void Decode(benchmark::State& state, const std::string& path, int want) {
  TMemoryStream file;
  file.LoadFromFile(path);
  for (auto _ : state) {
    TMemoryStream s(file.Data());
    TLXBitmap b;
    // Sets MemoryThreshold to 2^40 bytes on each fresh bitmap before the read.
    b.MemoryThreshold = int64_t(1) << 40;
    TIOParamsVals p(nullptr);
    if (want > 0) p.J2KScale = 0, p.Width = p.Height = want;
    std::atomic<bool> abort{false};
    TIOProgress prog;
    prog.abort = &abort;
    J2KReadStream(s, &b, p, prog, false);
    // The reader reports failure through the abort flag it was handed, not through a return value.
    if (abort) state.SkipWithError("the file does not decode");
    // Touching the first scanline keeps the decoded result observable, so the work is not
    // optimised away.
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

// The two registered variants: 0 decodes at full size, 32 at the 32 x 32 icon size.
void BM_J2KDecodeFile(benchmark::State& state, std::string path) { Decode(state, path, 0); }
void BM_J2KDecodeFileIcon(benchmark::State& state, std::string path) { Decode(state, path, 32); }

// OpenJPEG alone on the same file: header, decode, no conversion to a bitmap.
void BM_J2KBareOpenJPEG(benchmark::State& state, std::string path) {
  // The extension picks the codec: ".jp2" opens the JP2 container and anything else is taken as a
  // raw codestream; the test is case-sensitive, so ".JP2" goes to J2K.
  const bool jp2 = path.size() > 4 && path.substr(path.size() - 4) == ".jp2";
  for (auto _ : state) {
    // Unlike Decode, each iteration opens the file itself, so this time includes reading it from
    // disk.
    opj_stream_t* s = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_codec_t* c = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    opj_setup_decoder(c, &dp);
    opj_image_t* image = nullptr;
    // Short-circuit order: decode runs only after a header was read, and end_decompress only after
    // a decode.
    if (!opj_read_header(s, c, &image) || !opj_decode(c, s, image) || !opj_end_decompress(c, s))
      state.SkipWithError("OpenJPEG refuses the file");
    benchmark::DoNotOptimize(image);
    opj_image_destroy(image);
    opj_destroy_codec(c);
    opj_stream_destroy(s);
  }
}

}  // namespace

// Benchmarks are registered only when QUELMAR_BENCH_J2K is set, and before Initialize; without the
// variable the run has nothing to time.
int main(int argc, char** argv) {
  if (const char* f = std::getenv("QUELMAR_BENCH_J2K")) {
    benchmark::RegisterBenchmark("BM_J2KDecodeFile", BM_J2KDecodeFile, std::string(f))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_J2KDecodeFileIcon", BM_J2KDecodeFileIcon, std::string(f))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_J2KBareOpenJPEG", BM_J2KBareOpenJPEG, std::string(f))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
