// The strict reader against nlohmann's parse on a generated ~10 MB build manifest, and the typed
// manifest read and pretty write against nlohmann's parse and dump of the same text.
//
// The two sides' repetitions are interleaved: each round runs every benchmark once, the order
// rotating from round to round, so that a change in the machine's load falls on both sides of a
// ratio. Each ratio is computed per round and reported as min / median / max, with the load
// average of the rounds.   json_bench [--rounds N] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "qxbuildtool/manifest.hpp"

namespace {

// Gives 64 hex digits that depend only on the seed, so every run builds the same text. The
// unsigned arithmetic wraps around by design.
std::string hex64(unsigned seed) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string h(64, '0');
  unsigned x = seed * 2654435761u + 12345u;
  for (char& c : h) {
    // The low bits of such a generator repeat after a few steps, so each digit is taken from bits
    // 16 to 19.
    x = x * 1103515245u + 12345u;
    c = digits[(x >> 16) & 0xF];
  }
  return h;
}

// A manifest in its file form: 1,600 bundles of 40 unpacked files each.
const std::string& manifest_text() {
  // Built on the first call and kept for the life of the process; later calls return the same
  // string, so references to it stay valid.
  static const std::string text = [] {
    qxbuildtool::Version v = qxbuildtool::new_version("https://assets.example.test/builds/big/", "Big build");
    v.main_file_info = qxbuildtool::FileInfo{hex64(0), 31457280};
    v.total_compressed_size = 123456789;
    v.total_uncompressed_size = 987654321;
    // Seed 0 went to the main file. Each bundle then uses 41 seeds in a row, one for itself and 40
    // for its files: bundle 0 takes 1 to 41 and bundle 1 starts at 42.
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

// Reads and writes are both charged with the size of the manifest text, whatever a writer
// produced, so their throughputs share one base. MB here is a million bytes.
void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest_text().size()));
  state.counters["MB"] = static_cast<double>(manifest_text().size()) / 1e6;
}

void BM_StrictDocumentParse(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto doc = core::json::Document::parse(text);
    // The error ends the loop only after the current pass. Capture drops a run with an error, so
    // main then reports the benchmark as not run and stops.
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
  // Parsed once before the loop, so only the writing is timed.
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
    // An indent of 2 selects nlohmann's multi-line output; without it dump would write everything
    // on one line.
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

// Keeps each run's real time per iteration, in milliseconds; prints nothing.
class Capture : public benchmark::BenchmarkReporter {
 public:
  // Returning false here would keep the benchmarks from running.
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Aggregate rows such as a mean are skipped. If repetitions are asked for, the last one
      // overwrites the earlier ones under the same name.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // The adjusted time is in the run's own unit; the division brings it to seconds and 1e3 to
      // milliseconds. For a run in milliseconds, 150 / 1e3 * 1e3 stays 150.
      double ms = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
      last[run.benchmark_name()] = ms;
    }
  }
  std::map<std::string, double> last;
};

// Reads the first number, the one-minute average; if the file can't be opened the result is 0.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

struct Spread {
  double min, median, max;
};
// Sorts its own copy, so the caller's round order is kept. The input must not be empty. An even
// count averages the middle two: 1, 2, 4, 9 gives a median of 3.
Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // This flag is taken out before the library sees the arguments, as it would be reported as
    // unrecognised. That is also what happens to a trailing --rounds without a value. Text that
    // isn't a number reads as 0 and is raised to one round.
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  // Initialize removes the flags it knows and lowers count, so whatever is left besides the
  // program name is an error.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  // These must equal the registered function names, since they serve as the run filter and as the
  // keys of the captured results.
  const std::vector<std::string> names{"BM_StrictDocumentParse", "BM_StrictManifestRead", "BM_NlohmannParse",
                                       "BM_StrictManifestWritePretty", "BM_NlohmannDumpPretty"};
  std::map<std::string, std::vector<double>> times;
  std::vector<std::map<std::string, double>> by_round;
  std::vector<double> loads;
  Capture capture;
  (void)manifest_text();  // generated once, outside every round
  for (int r = 0; r < rounds; ++r) {
    loads.push_back(load_average());
    std::map<std::string, double> this_round;
    for (std::size_t k = 0; k < names.size(); ++k) {
      // Round r starts at entry r modulo 5: the second round begins with BM_StrictManifestRead and
      // ends with BM_StrictDocumentParse.
      const auto& name = names[(k + static_cast<std::size_t>(r)) % names.size()];
      // Without clearing, a benchmark that failed in this round would pass the check below with
      // its time from the previous one.
      capture.last.clear();
      // The anchors make the filter match the whole name, so exactly one benchmark runs per call.
      benchmark::RunSpecifiedBenchmarks(&capture, "^" + name + "$");
      if (!capture.last.contains(name)) {
        std::fprintf(stderr, "%s did not run\n", name.c_str());
        return 1;
      }
      this_round[name] = capture.last[name];
      times[name].push_back(capture.last[name]);
      std::fprintf(stderr, "  round %d: %s %.1f ms\n", r + 1, name.c_str(), capture.last[name]);
    }
    by_round.push_back(std::move(this_round));
  }

  // Divides times of the same round before taking the spread, so the median ratio can differ from
  // the ratio of the two medians. Above 1 the strict side is faster: 100 ms against 40 ms gives
  // 2.5.
  const auto ratio = [&](const std::string& ours, const std::string& peer) {
    std::vector<double> v;
    for (const auto& round : by_round) v.push_back(round.at(peer) / round.at(ours));
    return spread_of(v);
  };
  const auto ms = [&](const std::string& name) { return spread_of(times[name]); };
  const auto load = spread_of(loads);
  std::printf("%zu MB manifest, %d rounds, load average (1 min) %.1f / %.1f / %.1f\n\n",
              manifest_text().size() / 1000000, rounds, load.min, load.median, load.max);
  std::printf("| | strict, ms min / median / max | nlohmann, ms | nlohmann's time / ours, per round |\n");
  std::printf("|---|---|---|---|\n");
  const auto row = [&](const char* what, const std::string& ours, const std::string& peer) {
    auto a = ms(ours), b = ms(peer), q = ratio(ours, peer);
    std::printf("| %s | %.1f / %.1f / %.1f | %.1f / %.1f / %.1f | **%.2f / %.2f / %.2f** |\n", what, a.min, a.median,
                a.max, b.min, b.median, b.max, q.min, q.median, q.max);
  };
  row("parse the text", "BM_StrictDocumentParse", "BM_NlohmannParse");
  // The peer's parse times serve this row as well as the first one.
  row("typed manifest read vs the peer's plain parse", "BM_StrictManifestRead", "BM_NlohmannParse");
  row("pretty write", "BM_StrictManifestWritePretty", "BM_NlohmannDumpPretty");
  benchmark::Shutdown();
  return 0;
}
