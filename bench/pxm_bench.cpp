// Decoding a 4000 x 3000 P6 file from disk, beside a bare read of its bytes into
// memory. QUELMAR_BENCH_PPM names the file (bench/peers-pxm.sh makes one and
// times Pillow on it too); without it a file of noise is made in /tmp.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "codecs/pxm.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

const std::string& PpmFile() {
  static std::string name;
  if (!name.empty()) return name;
  if (const char* env = std::getenv("QUELMAR_BENCH_PPM")) return name = env;
  name = "/tmp/quelmar-pxm-bench-" + std::to_string(getpid()) + ".ppm";
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fputs("P6\n4000 3000\n255\n", f);
  uint32_t seed = 1;
  for (int i = 0; i < 4000 * 3000 * 3; ++i) {
    seed = seed * 1664525u + 1013904223u;
    std::fputc(int(seed >> 24), f);
  }
  std::fclose(f);
  std::atexit([] { std::remove(name.c_str()); });
  return name;
}

void BM_PxmDecodeP6File(benchmark::State& state) {
  const std::string& file = PpmFile();
  for (auto _ : state) {
    TFileStream s(file, TFileMode::fmOpenRead);
    TLXBitmap b;
    b.MemoryThreshold = int64_t(1) << 40;
    TIOParamsVals p(nullptr);
    std::atomic<bool> abort{false};
    TIOProgress prog;
    prog.abort = &abort;
    PXMReadStream(s, &b, p, prog, false);
    if (abort) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}
BENCHMARK(BM_PxmDecodeP6File)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// read(2) of the whole file into a fresh block of its size.
void BM_BareReadFile(benchmark::State& state) {
  const std::string& file = PpmFile();
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_RDONLY);
    const off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    auto block = std::make_unique_for_overwrite<uint8_t[]>(size_t(size));
    for (off_t done = 0; done < size;) {
      const ssize_t n = read(fd, block.get() + done, size_t(size - done));
      if (n <= 0) break;
      done += n;
    }
    close(fd);
    benchmark::DoNotOptimize(block.get());
  }
}
BENCHMARK(BM_BareReadFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What the decode cannot avoid: the bitmap block itself (its pages fault in
// and are cleared), for the share of the decode time it takes.
void BM_AllocateBitmap(benchmark::State& state) {
  for (auto _ : state) {
    TLXBitmap b;
    b.MemoryThreshold = int64_t(1) << 40;
    b.Allocate(4000, 3000, lx24RGB);
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}
BENCHMARK(BM_AllocateBitmap)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
