// g++ instruments only with -fsanitize-coverage=trace-pc, which libFuzzer no longer takes itself;
// this maps each instrumented point onto libFuzzer's "extra counters", its other coverage input.
// (Built without instrumentation: it must not call itself.)
#include <cstdint>

__attribute__((section("__libfuzzer_extra_counters"), used)) static std::uint8_t counters[1 << 16];

extern "C" void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& c = counters[(pc ^ (pc >> 16)) & 0xFFFF];
  if (c != 0xFF) ++c;
}
