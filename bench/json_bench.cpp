// The strict reader against nlohmann's parse on a generated ~10 MB build manifest, and the typed
// manifest read and pretty write against nlohmann's parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json.hpp"
#include "qxbuildtool/manifest.hpp"

namespace {

std::string hex64(unsigned seed) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string h(64, '0');
  unsigned x = seed * 2654435761u + 12345u;
  for (char& c : h) {
    x = x * 1103515245u + 12345u;
    c = digits[(x >> 16) & 0xF];
  }
  return h;
}

// A manifest in its file form: 1,600 bundles of 40 unpacked files each.
const std::string& manifest_text() {
  static const std::string text = [] {
    qxbuildtool::Version v = qxbuildtool::new_version("https://assets.example.test/builds/big/", "Big build");
    v.main_file_info = qxbuildtool::FileInfo{hex64(0), 31457280};
    v.total_compressed_size = 123456789;
    v.total_uncompressed_size = 987654321;
    unsigned n = 1;
    for (int b = 0; b < 1600; ++b) {
      qxbuildtool::BundleInfo bundle{{hex64(n++), 5000000u + static_cast<unsigned>(b)}, {}};
      for (int f = 0; f < 40; ++f)
        bundle.uncompressed_info["CAB-" + std::to_string(b) + "-" + std::to_string(f) + ".resS"] =
            qxbuildtool::FileInfo{hex64(n++), 100000u + static_cast<unsigned>(f)};
      v.bundles["level" + std::to_string(b) + ".unity3d"] = std::move(bundle);
    }
    return qxbuildtool::version_to_pretty_json(v);
  }();
  return text;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest_text().size()));
  state.counters["MB"] = static_cast<double>(manifest_text().size()) / 1e6;
}

void BM_StrictDocumentParse(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto doc = core::json::Document::parse(text);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void BM_StrictManifestRead(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto v = qxbuildtool::parse_version_manifest(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  set_bytes(state);
}

void BM_StrictManifestWritePretty(benchmark::State& state) {
  auto v = qxbuildtool::parse_version_manifest(manifest_text());
  for (auto _ : state) {
    auto text = qxbuildtool::version_to_pretty_json(*v);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

void BM_NlohmannDumpPretty(benchmark::State& state) {
  auto j = nlohmann::json::parse(manifest_text());
  for (auto _ : state) {
    auto text = j.dump(2);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state);
}

BENCHMARK(BM_StrictDocumentParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictManifestRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictManifestWritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
