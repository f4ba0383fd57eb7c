// The PDF writer on the two documents it is most often asked for: an A4 page
// at 300 dpi as Group 4, and a 5000 x 3000 photo as JPEG beside the JPEG
// writer alone. QUELMAR_BENCH_PAGE and QUELMAR_BENCH_PHOTO name the pictures
// (any format we read; bench/peers-pdf.sh makes them); without them the
// pictures are synthetic.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "codecs/jpeg.h"
#include "codecs/pdf/pdfwrite.h"
#include "image/bitmap.h"
#include "io/controller.h"
#include "io/params.h"
#include "io/progress.h"
#include "platform/stream.h"

namespace {

// Loads the named file into b; false when there is none or it does not load.
bool LoadNamed(const char* variable, TLXBitmap& b) {
  const char* name = std::getenv(variable);
  if (!name || !*name) return false;
  TTalvexIO io;
  io.AttachBitmap(&b);
  io.LoadFile(name);
  return !io.AbortFlag && !b.IsEmpty();
}

TLXBitmap& Page() {
  static TLXBitmap b;
  if (b.IsEmpty() && !LoadNamed("QUELMAR_BENCH_PAGE", b)) {
    // Lines of "words": short black runs on a white page.
    b.Allocate(2480, 3508, lx1g);
    for (int y = 0; y < 3508; ++y) {
      uint8_t* r = b.Scanline(y);
      for (int i = 0; i < 310; ++i) r[i] = 0xFF;
      if (y < 300 || y > 3200 || (y % 50) > 30) continue;
      for (int x = 300; x < 2180; ++x)
        if (((x / 23) * 7 + y / 50) % 5 != 0 && ((x * 13) ^ (y * 7)) % 11 < 4) r[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    }
  }
  return b;
}

TLXBitmap& Photo() {
  static TLXBitmap b;
  if (b.IsEmpty() && !LoadNamed("QUELMAR_BENCH_PHOTO", b)) {
    b.Allocate(5000, 3000, lx24RGB);
    uint32_t seed = 12345;
    for (int y = 0; y < 3000; ++y) {
      uint8_t* r = b.Scanline(y);
      for (int x = 0; x < 5000; ++x, r += 3) {
        seed = seed * 1664525u + 1013904223u;
        const int n = int(seed >> 28);
        r[0] = uint8_t(x * 255 / 5000 + n);
        r[1] = uint8_t(y * 255 / 3000 + n);
        r[2] = uint8_t(((x ^ y) & 0xFF) / 2 + n);
      }
    }
  }
  if (b.PixelFormat() != lx24RGB) b.SetPixelFormat(lx24RGB);
  return b;
}

template <class Write>
void Run(benchmark::State& state, TLXBitmap& b, Write&& write) {
  TIOParamsVals p(nullptr);
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream s;
    std::atomic<bool> abort{false};
    TIOProgress progress;
    progress.abort = &abort;
    write(s, &b, p, progress);
    bytes = s.Size();
    benchmark::DoNotOptimize(s.Data().data());
  }
  state.counters["bytes"] = double(bytes);
}

void BM_PDFG4Page(benchmark::State& state) {
  Run(state, Page(), [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr) {
    p.PDFCompression = 2;
    PDFWriteStream(s, b, p, pr);
  });
}

void BM_PDFJPEGPhoto(benchmark::State& state) {
  Run(state, Photo(), [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr) {
    p.PDFCompression = 4;
    PDFWriteStream(s, b, p, pr);
  });
}

void BM_JPEGWritePhoto(benchmark::State& state) {
  Run(state, Photo(), [](TStream& s, TLXBitmap* b, TIOParamsVals& p, TIOProgress& pr) { JPEGWriteStream(s, b, p, pr); });
}

}  // namespace

BENCHMARK(BM_PDFG4Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PDFJPEGPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGWritePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
