// One tick of a cache job's progress emitter for a game cache of 50,000 files (every item in the
// payload, serialised and handed to the event sink) against nlohmann building and dumping the same
// map into the same sink, and against nlohmann's dump alone of a document built once.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "builds/progress.hpp"

namespace {

constexpr int kItems = 50000;

const core::Uuid kVersion = core::Uuid::parse("3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c").value();

// What the shell's sink does with a payload: takes it over.
class TakingSink : public core::EventSink {
 public:
  core::Status emit(std::string_view, std::string payload) override {
    bytes = payload.size();
    last = std::move(payload);
    return {};
  }
  std::size_t bytes = 0;
  std::string last;
};

// Game-cache item paths: a bundle folder, "/", a file; every tenth file damaged, every 50th missing.
std::shared_ptr<builds::ProgressChannel> filled_channel() {
  auto channel = std::make_shared<builds::ProgressChannel>();
  for (int i = 0; i < kItems; ++i) {
    std::string path = "level" + std::to_string(i / 40) + "_2eunity3d/CAB-" + std::to_string(i) + ".resS";
    qxbuildtool::CacheProgressItem item{100000u + static_cast<std::uint64_t>(i), i % 10 == 0, i % 50 == 0};
    (void)channel->send(std::move(path), item);
  }
  return channel;
}

nlohmann::json to_nlohmann(const qxbuildtool::CacheProgress& progress) {
  nlohmann::json items = nlohmann::json::object();
  for (const auto& [path, item] : progress.items)
    items[path] = {{"item_size", item.item_size}, {"corrupt", item.corrupt}, {"missing", item.missing}};
  return {{"uuid", progress.uuid.to_string()}, {"offline", progress.offline}, {"items", std::move(items)},
          {"done", progress.done}};
}

void set_counters(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["items"] = kItems;
  state.counters["payload_MB"] = static_cast<double>(bytes) / 1e6;
}

// An emitter that has taken the 50,000 items in, and its sink.
struct Filled {
  Filled() { emitter.tick(sink); }
  builds::ProgressEmitter emitter{kVersion, false, filled_channel()};
  TakingSink sink;
};

void BM_EmitterTick(benchmark::State& state) {
  Filled f;
  for (auto _ : state) {
    f.emitter.tick(f.sink);
    benchmark::DoNotOptimize(f.sink.bytes);
  }
  set_counters(state, f.sink.bytes);
}

void BM_NlohmannSameMap(benchmark::State& state) {
  Filled f;
  for (auto _ : state) {
    (void)f.sink.emit("cache_progress", to_nlohmann(f.emitter.progress()).dump());
    benchmark::DoNotOptimize(f.sink.bytes);
  }
  set_counters(state, f.sink.bytes);
}

// The peer's dump alone, of a document built once: a lower bound that no map-to-text tick can use.
void BM_NlohmannDumpOnly(benchmark::State& state) {
  Filled f;
  const nlohmann::json doc = to_nlohmann(f.emitter.progress());
  for (auto _ : state) {
    (void)f.sink.emit("cache_progress", doc.dump());
    benchmark::DoNotOptimize(f.sink.bytes);
  }
  set_counters(state, f.sink.bytes);
}

}  // namespace

BENCHMARK(BM_EmitterTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannSameMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
