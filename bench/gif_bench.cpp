// The GIF codec as the controller calls it, on a 4000 x 3000 photo quantized
// to 256 colours (QUELMAR_BENCH_GIF names the file, as bench/peers-gif.sh
// makes it; a made-up picture otherwise):
//   read into lx24RGB (the default) and into lx8p (NativePixelFormat),
//   write of an lx8p bitmap (an already-quantized picture) at depth 8.
// bench/peers-gif.sh puts Pillow, giflib and ImageMagick beside these.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// A smooth 256-colour picture as an lx8p bitmap.
void MadeUpPicture(TLXBitmap& b) {
  b.Allocate(4000, 3000, lx8p);
  for (int i = 0; i < 256; ++i) b.Palette()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
  for (int y = 0; y < 3000; ++y) {
    uint8_t* d = b.Scanline(y);
    for (int x = 0; x < 4000; ++x)
      d[x] = uint8_t(128 + 90 * std::sin(x / 310.0) * std::cos(y / 190.0) + 30 * std::sin((x + y) / 47.0) + (x * y) % 7);
  }
}

const std::vector<uint8_t>& GifFile() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> f;
    if (const char* name = std::getenv("QUELMAR_BENCH_GIF")) {
      std::ifstream in(name, std::ios::binary);
      f.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (f.empty()) {
      TLXBitmap b;
      MadeUpPicture(b);
      TIOParamsVals p(nullptr);
      std::atomic<bool> abort{false};
      TIOProgress progress;
      progress.abort = &abort;
      TMemoryStream s;
      GIFWriteStream(s, &b, p, progress);
      f = s.Data();
    }
    return f;
  }();
  return file;
}

// Reads from a file, as Pillow does in the peers script.
const std::string& GifFileName() {
  static const std::string name = [] {
    const char* given = std::getenv("QUELMAR_BENCH_GIF");
    if (given && *given) return std::string(given);
    const std::string made = "/tmp/quelmar-gif-bench.gif";
    std::ofstream(made, std::ios::binary).write(reinterpret_cast<const char*>(GifFile().data()),
                                                std::streamsize(GifFile().size()));
    return made;
  }();
  return name;
}

void Read(benchmark::State& state, bool native) {
  const std::string& name = GifFileName();
  for (auto _ : state) {
    TFileStream s(name, TFileMode::fmOpenRead);
    TLXBitmap b;
    TIOParamsVals p(nullptr);
    p.NativePixelFormat = native;
    std::atomic<bool> abort{false};
    TIOProgress progress;
    progress.abort = &abort;
    std::unique_ptr<TLXMask> mask;
    int32_t count = 0;
    GIFReadStream(s, &b, p, progress, false, mask, count);
    if (abort) state.SkipWithError("the GIF did not read");
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

void BM_GifRead24(benchmark::State& state) { Read(state, false); }
BENCHMARK(BM_GifRead24)->Unit(benchmark::kMillisecond);
void BM_GifReadNative(benchmark::State& state) { Read(state, true); }
BENCHMARK(BM_GifReadNative)->Unit(benchmark::kMillisecond);

void BM_GifWrite8p(benchmark::State& state) {
  TLXBitmap b;
  {
    TMemoryStream s(GifFile());
    TIOParamsVals p(nullptr);
    p.NativePixelFormat = true;
    std::atomic<bool> abort{false};
    TIOProgress progress;
    progress.abort = &abort;
    std::unique_ptr<TLXMask> mask;
    int32_t count = 0;
    GIFReadStream(s, &b, p, progress, false, mask, count);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream s;
    TIOParamsVals p(nullptr);
    std::atomic<bool> abort{false};
    TIOProgress progress;
    progress.abort = &abort;
    GIFWriteStream(s, &b, p, progress);
    bytes = s.Data().size();
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_GifWrite8p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
