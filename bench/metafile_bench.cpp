// Metafile playback at 1000 x 1000: the player alone (one pass) and the whole
// import (the picture and the key-colour pass). Files: QUELMAR_BENCH_METAFILES
// (names separated by ':'), else Pillow's drawing.emf and libUEMF's reference
// EMF from the corpus. bench/peers-metafile.sh times an independent renderer
// on the same files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/controller.h"
#include "io/metafile.h"
#include "platform/metafile/metafile.h"

namespace {

std::vector<std::string> Files() {
  std::string list = "../shared/corpus/metafile/pillow/drawing.emf:../shared/corpus/metafile/libuemf/test_libuemf_ref.emf";
  if (const char* env = std::getenv("QUELMAR_BENCH_METAFILES")) list = env;
  std::vector<std::string> files;
  std::stringstream in(list);
  for (std::string f; std::getline(in, f, ':');)
    if (!f.empty()) files.push_back(f);
  return files;
}

void BM_MetafilePlay(benchmark::State& state, const std::string& file) {
  TMetafile metafile;
  if (!metafile.LoadFromFile(file)) {
    state.SkipWithError("not a metafile");
    return;
  }
  std::vector<uint32_t> pixels(1000 * 1000);
  for (auto _ : state) {
    std::fill(pixels.begin(), pixels.end(), 0xFFFFFF);
    metafile.Play(pixels.data(), 4000, 1000, 1000, 0, 1000, 1000);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_MetafileImport(benchmark::State& state, const std::string& file) {
  TTalvexIO io;
  for (auto _ : state) {
    ImportMetafile(io, file, 1000, true, 1000);
    if (io.AbortFlag) state.SkipWithError("import failed");
  }
}

const int registered = [] {
  for (const std::string& f : Files()) {
    const std::string name = f.substr(f.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(("BM_MetafilePlay/" + name).c_str(), BM_MetafilePlay, f)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_MetafileImport/" + name).c_str(), BM_MetafileImport, f)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
