#pragma once
// Logging: one spdlog logger per target, all writing through the same two sinks: standard output
// (every level) and, once configured, the rotating launcher log file (everything but trace).
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace core::log {

struct FileConfig {
  std::filesystem::path dir;       // the launcher's log folder; created if needed
  std::string product_name;        // file "{product_name}.log", rotated "{product_name}_{stamp}.log"
  std::size_t max_size = 40000;    // bytes
  std::size_t keep = 5;            // rotated files kept
  // Clock for rotated names; tests replace it.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The logger of a target ("gravlin", "gravlin::state", "qxbuildtool", ...). Loggers made before
// the file is configured write to it too once it is.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// A target's logger as a file declares it once at namespace scope and uses it like a pointer:
//   constinit core::log::Target kLog{"gravlin::state"};
//   kLog->info("...");
// Constant-initialised, so it is usable from any static initialiser; the lookup happens on first
// use and is kept (loggers are never dropped from the registry).
class Target {
 public:
  constexpr explicit Target(const char* name) : name_(name) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  spdlog::logger* operator->() const {
    auto* logger = cached_.load(std::memory_order_acquire);
    return logger ? logger : lookup();
  }
  spdlog::logger& operator*() const { return *operator->(); }

 private:
  spdlog::logger* lookup() const;

  const char* name_;
  mutable std::atomic<spdlog::logger*> cached_{nullptr};
};

// Opens the log file (with the start-up rotation and pruning). Calling it again switches files.
void configure_file(FileConfig config);

// Turns the standard-output target on or off (tests that read the file keep stdout quiet).
void set_stdout_enabled(bool on);

// Flushes and closes the file target.
void close_file();

// The line format shared by both targets: "[2025-01-31][09:05:07][INFO][target] message".
std::unique_ptr<spdlog::formatter> make_formatter();

}  // namespace core::log
