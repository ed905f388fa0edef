/*
 * Connects named spdlog loggers to one shared distributing sink, which passes records on to stdout
 * and, once configured, to a rotating file. Because the loggers made here hold that same sink,
 * adding or removing an output takes effect for existing loggers too. The mutex in Sinks covers
 * logger creation and changes to the outputs.
 */
#include "core/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <ctime>
#include <mutex>

#include "core/rotating_file_sink.hpp"

namespace core::log {
namespace {

std::string_view level_word(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    default: return "INFO";
  }
}

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::time_t t = std::chrono::system_clock::to_time_t(msg.time);
    std::tm tm{};
    localtime_r(&t, &tm);
    fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, level_word(msg.level),
                   std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

struct Sinks {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> all = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::stdout_sink_mt> out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::shared_ptr<RotatingFileSink> file;
  std::mutex m;
  bool stdout_on = true;

  Sinks() {
    out->set_formatter(make_formatter());
    all->add_sink(out);
  }
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() { return std::make_unique<LineFormatter>(); }

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  auto& s = sinks();
  // Held over both lookup and registration: spdlog throws if a name is registered twice, which two
  // racing threads could otherwise cause.
  std::lock_guard lock(s.m);
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, s.all);
  // The logger lets everything through and flushes after each record; any filtering is left to the
  // sinks.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

spdlog::logger* Target::lookup() const {
  auto* logger = get(name_).get();
  // The cache holds a raw pointer that spdlog's registry keeps alive, so dropping the logger there
  // would leave it dangling.
  cached_.store(logger, std::memory_order_release);
  return logger;
}

void configure_file(FileConfig config) {
  auto& s = sinks();
  // Built and given its formatter before the lock is taken, so the file work in its constructor
  // doesn't hold up get().
  auto sink = std::make_shared<RotatingFileSink>(std::move(config));
  sink->set_formatter(make_formatter());
  std::lock_guard lock(s.m);
  if (s.file) s.all->remove_sink(s.file);
  s.file = sink;
  s.all->add_sink(sink);
}

void close_file() {
  auto& s = sinks();
  std::lock_guard lock(s.m);
  if (s.file) {
    // Detached first, so that no new record arrives between the flush and the release.
    s.all->remove_sink(s.file);
    s.file->flush();
    s.file.reset();
  }
}

void set_stdout_enabled(bool on) {
  auto& s = sinks();
  std::lock_guard lock(s.m);
  // Adding the same sink twice would print each line twice, so a repeated call must do nothing.
  if (on == s.stdout_on) return;
  if (on) s.all->add_sink(s.out);
  else s.all->remove_sink(s.out);
  s.stdout_on = on;
}

}  // namespace core::log
