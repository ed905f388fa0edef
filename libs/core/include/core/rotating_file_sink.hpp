#pragma once
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>

#include "core/log.hpp"

namespace core::log {

// The launcher's log file: drops trace records, rotates to dated names before a line would pass
// the size limit, keeps the newest `keep` rotated files.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RotatingFileSink(FileConfig config);
  ~RotatingFileSink() override;

  // The rotated files of the folder, oldest first.
  static std::vector<std::filesystem::path> rotated_files(const std::filesystem::path& dir,
                                                          const std::string& product_name);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open_current();
  void rotate();
  void prune(std::size_t keep);

  FileConfig config_;
  std::filesystem::path current_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace core::log
