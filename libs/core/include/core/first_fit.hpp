#pragma once
// Where a runtime's pinned threads take new connections: the first thread that still keeps up.
// A light load then stays on one thread, which finds its next events ready instead of sleeping
// and being woken between them (spread thin over many threads, nearly every completion costs a
// wake-up); more threads join only as the load grows.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace core {

class FirstFitPlacer {
 public:
  using Clock = std::chrono::steady_clock;
  // How often the threads' CPU time is read.
  static constexpr auto look_interval = std::chrono::milliseconds(2);
  // A thread busy for at most this share of the last look takes more.
  static constexpr double keeps_up = 0.5;
  // At most this many new ones go to one thread between two looks: a look can't see yet what the
  // connections it handed out will cost, so a burst is spread a few at a time.
  static constexpr unsigned burst = 8;

  FirstFitPlacer(std::size_t threads, Clock::time_point now);

  // The thread for the next connection. cpu_ns(i) reads thread i's CPU time so far, in
  // nanoseconds; it is called only when a look is due.
  std::size_t pick(Clock::time_point now, const std::function<std::int64_t(std::size_t)>& cpu_ns);

 private:
  void look(Clock::time_point now, const std::function<std::int64_t(std::size_t)>& cpu_ns);

  Clock::time_point looked_at_;
  std::vector<std::int64_t> cpu_at_look_;
  std::vector<double> busy_;       // share of the last look spent working, per thread
  std::vector<unsigned> handed_;  // handed out since the last look, per thread
};

}  // namespace core
