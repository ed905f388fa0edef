#pragma once
// The log folders of games that still run, which pruning spares.
#include <filesystem>
#include <optional>

namespace launch {

// Marks a per-launch log folder as a running game's for as long as it lives.
class RunningLogFolder {
 public:
  explicit RunningLogFolder(std::optional<std::filesystem::path> folder);
  ~RunningLogFolder() { release(); }
  RunningLogFolder(const RunningLogFolder&) = delete;
  RunningLogFolder& operator=(const RunningLogFolder&) = delete;
  void release();

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace launch
