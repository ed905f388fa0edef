/*
 * Spreads work over threads by filling the first one that keeps up before using the next. It
 * measures each thread's CPU share at intervals and counts what it hands out in between. The
 * caller must serialise the calls.
 */
#include "core/first_fit.hpp"

namespace core {

FirstFitPlacer::FirstFitPlacer(std::size_t threads, Clock::time_point now)
    : looked_at_(now), cpu_at_look_(threads, 0), busy_(threads, 0.0), handed_(threads, 0) {}

void FirstFitPlacer::look(Clock::time_point now, const std::function<std::int64_t(std::size_t)>& cpu_ns) {
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(now - looked_at_).count();
  for (std::size_t i = 0; i < busy_.size(); ++i) {
    const auto cpu = cpu_ns(i);
    // 250 ms of CPU time in 1 s of wall time gives 0.25.
    busy_[i] = wall > 0 ? double(cpu - cpu_at_look_[i]) / double(wall) : 0.0;
    cpu_at_look_[i] = cpu;
    handed_[i] = 0;
  }
  looked_at_ = now;
}

std::size_t FirstFitPlacer::pick(Clock::time_point now, const std::function<std::int64_t(std::size_t)>& cpu_ns) {
  if (busy_.empty()) return 0;
  if (now - looked_at_ >= look_interval) look(now, cpu_ns);
  for (std::size_t i = 0; i < busy_.size(); ++i) {
    if (busy_[i] <= keeps_up && handed_[i] < burst) {
      ++handed_[i];
      return i;
    }
  }
  // Every thread is loaded: the least loaded, counting what each was handed since the look.
  const auto load = [&](std::size_t i) { return busy_[i] + double(handed_[i]) / burst; };
  std::size_t best = 0;
  for (std::size_t i = 1; i < busy_.size(); ++i) {
    if (load(i) < load(best)) best = i;
  }
  ++handed_[best];
  return best;
}

}  // namespace core
