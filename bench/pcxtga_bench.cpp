// Decoding speed of the PCX and TGA readers on the files peers-pcxtga.sh makes
// (QUELMAR_BENCH_PCX, QUELMAR_BENCH_TGA): each read opens the file, as
// Pillow's Image.open(f).load() does beside it in the script.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "codecs/pcx.h"
#include "codecs/tga/tga.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// Shared loop of both readers: the environment variable named by variable gives the file, and an
// unset or empty one fails the benchmark at once. Each iteration opens the file anew, so the time
// covers opening and reading as well as decoding.
template <typename Read>
void DecodeFile(benchmark::State& state, const char* variable, Read read) {
  const char* file = std::getenv(variable);
  if (!file || !*file) {
    state.SkipWithError((std::string(variable) + " names no file").c_str());
    return;
  }
  for (auto _ : state) {
    TFileStream s(file, TFileMode::fmOpenRead);
    TLXBitmap b;
    // Sets MemoryThreshold to 2^40 bytes on each fresh bitmap before the read.
    b.MemoryThreshold = int64_t(1) << 40;
    TIOParamsVals p(nullptr);
    std::atomic<bool> abort{false};
    TIOProgress prog;
    prog.abort = &abort;
    read(s, b, p, prog);
    // The readers report failure through the abort flag they were handed.
    if (abort) state.SkipWithError("the reader refused the file");
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

void BM_PcxDecode24Bit(benchmark::State& state) {
  DecodeFile(state, "QUELMAR_BENCH_PCX", [](TStream& s, TLXBitmap& b, TIOParamsVals& p, TIOProgress& pr) {
    // The PCX reader is given the whole file's size as its last argument.
    PCXReadStream(s, &b, p, pr, false, s.Size());
  });
}
// Iterations(5) fixes the run at five reads, whatever their timing.
BENCHMARK(BM_PcxDecode24Bit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TgaDecode24BitRLE(benchmark::State& state) {
  DecodeFile(state, "QUELMAR_BENCH_TGA", [](TStream& s, TLXBitmap& b, TIOParamsVals& p, TIOProgress& pr) {
    std::unique_ptr<TLXMask> mask;
    TGAReadStream(s, &b, p, false, mask, false, pr);
  });
}
BENCHMARK(BM_TgaDecode24BitRLE)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
