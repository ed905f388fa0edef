/*
 * Appends log lines to the product's current file and, when the next line would exceed max_size,
 * renames that file with a time stamp and starts a new one. size_ tracks the file's length in
 * memory, so the check before each write needs no disk access. Age is read from the file names,
 * not from file times, so the names built in rotate() must stay readable by age_key().
 */
#include "core/rotating_file_sink.hpp"

#include <algorithm>
#include <ctime>
#include <tuple>

namespace core::log {
namespace fs = std::filesystem;
namespace {

// Sort key of a rotated name: its date-time stamp, then its clash counter. Names whose stamp can't
// be read sort first (treated as oldest).
std::tuple<int, std::string, long> age_key(const std::string& name, const std::string& product) {
  // Relies on the name starting with the product and an underscore, which rotated_files() checks
  // first.
  std::string rest = name.substr(product.size() + 1);
  for (std::string_view ext : {".log.bak", ".log"}) {
    if (rest.size() >= ext.size() && rest.compare(rest.size() - ext.size(), ext.size(), ext) == 0) {
      rest.resize(rest.size() - ext.size());
      break;
    }
  }
  // "YYYY-MM-DD_HH-MM-SS" is 19 characters, optionally followed by "_N".
  if (rest.size() < 19) return {0, rest, 0};
  std::string stamp = rest.substr(0, 19);
  long counter = 0;
  if (rest.size() > 19) {
    if (rest[19] != '_') return {0, rest, 0};
    try {
      counter = std::stol(rest.substr(20));
    } catch (...) {
      return {0, rest, 0};
    }
  }
  // The padded stamp sorts correctly as text, while the counter is compared as a number, so `_10`
  // comes after `_2`.
  return {1, stamp, counter};
}

std::string stamp_of(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

RotatingFileSink::RotatingFileSink(FileConfig config) : config_(std::move(config)) {
  std::error_code ec;
  fs::create_directories(config_.dir, ec);
  current_ = config_.dir / (config_.product_name + ".log");
  open_current();
  if (size_ >= config_.max_size) rotate();
  prune(config_.keep);
}

RotatingFileSink::~RotatingFileSink() {
  if (file_) std::fclose(file_);
}

std::vector<fs::path> RotatingFileSink::rotated_files(const fs::path& dir, const std::string& product) {
  std::vector<std::pair<std::tuple<int, std::string, long>, fs::path>> found;
  std::error_code ec;
  std::string prefix = product + "_";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool ends_log = name.ends_with(".log") || name.ends_with(".log.bak");
    if (name.starts_with(prefix) && ends_log && it->is_regular_file())
      found.emplace_back(age_key(name, product), it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

void RotatingFileSink::open_current() {
  // Append mode keeps what an earlier run wrote, and size_ starts from the length on disk, or 0 if
  // that can't be read.
  file_ = std::fopen(current_.c_str(), "ab");
  std::error_code ec;
  auto sz = fs::file_size(current_, ec);
  size_ = ec ? 0 : static_cast<std::size_t>(sz);
}

void RotatingFileSink::prune(std::size_t keep) {
  auto files = rotated_files(config_.dir, config_.product_name);
  std::error_code ec;
  // The list is oldest first: with 5 files and keep 3, indexes 0 and 1 go. Adding keep to i avoids
  // an unsigned underflow when there are fewer files than keep.
  for (std::size_t i = 0; i + keep < files.size(); ++i) fs::remove(files[i], ec);
}

void RotatingFileSink::rotate() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Leaves one place free for the file about to be renamed.
  prune(config_.keep > 0 ? config_.keep - 1 : 0);
  std::string base = config_.product_name + "_" + stamp_of(config_.now());
  fs::path target = config_.dir / (base + ".log");
  // Two rotations within one second get the same stamp; the second file then ends in `_1`.
  for (int n = 1; fs::exists(target); ++n) target = config_.dir / fmt::format("{}_{}.log", base, n);
  std::error_code ec;
  fs::rename(current_, target, ec);
  if (ec) {
    // If the move fails, keep writing to the current file rather than losing records.
    open_current();
    return;
  }
  file_ = std::fopen(current_.c_str(), "wb");
  size_ = 0;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Trace records are dropped for the file only; stdout still gets them.
  if (msg.level == spdlog::level::trace) return;
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // A line longer than max_size still goes into an empty file, since rotating wouldn't make it
  // fit.
  if (size_ > 0 && size_ + line.size() > config_.max_size) rotate();
  // If the file couldn't be opened, the record is dropped here.
  if (!file_) return;
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
  std::fflush(file_);
}

void RotatingFileSink::flush_() {
  if (file_) std::fflush(file_);
}

}  // namespace core::log
