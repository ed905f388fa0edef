// The fake game runner (see test_support/fake_runner.hpp).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "core/json_writer.hpp"
#include "launch/runner_contract.hpp"
#include "test_support/fake_runner.hpp"

extern char** environ;

namespace {

namespace fr = test_support::fake_runner;

// Null when the variable is unset; the copy provides the terminating zero that getenv needs.
const char* var(std::string_view name) { return std::getenv(std::string(name).c_str()); }

// Returns at end of file or on an error other than an interrupted call, with whatever came before
// it.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // write may take only part of the data, so the loop goes on with the rest.
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace runner = launch::runner;
  // Blocks until the parent closes its end of standard input; nothing is recorded before that.
  const std::string input = read_all(0);

  std::map<std::string, std::string> recorded;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const auto name = entry.substr(0, eq);
    // Only variables with the contract's prefixes are kept, and the map sorts them by name.
    if (name.starts_with(runner::env_runner_prefix) || name.starts_with(runner::env_gfx_prefix))
      recorded.emplace(name, entry.substr(eq + 1));
  }

  core::json::Writer w;
  w.begin_object();
  w.key("argv");
  w.begin_array();
  for (int i = 0; i < argc; ++i) w.write_string(argv[i]);
  w.end_array();
  w.key("env");
  w.begin_object();
  for (const auto& [name, value] : recorded) {
    w.key(name);
    w.write_string(value);
  }
  w.end_object();
  std::error_code ec;
  w.key("cwd");
  w.write_string(std::filesystem::current_path(ec).string());
  w.key("stdin");
  w.write_string(input);
  w.end_object();

  const char* record_path = var(fr::record_var);
  {
    // The block closes the file before any output, wait or signal, so a test that has seen the
    // output finds the record complete.
    std::ofstream record(record_path ? record_path : "fake_runner.json", std::ios::binary | std::ios::trunc);
    record << w.text();
  }

  write_all(1, fr::stdout_line);
  write_all(2, fr::stderr_line);

  // Searches backwards, so the last log option wins, and starts at argc - 2 so that a value always
  // follows it.
  for (int i = argc - 2; i >= 1; --i) {
    if (argv[i] == runner::arg_log_file) {
      std::ofstream log(argv[i + 1], std::ios::binary | std::ios::app);
      log << fr::log_line;
      break;
    }
  }

  if (const char* fifo = var(fr::wait_var)) {
    // Opening a FIFO blocks until a writer appears, and the read until a byte or the writer's
    // close.
    const int fd = ::open(fifo, O_RDONLY);
    if (fd >= 0) {
      char byte;
      while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(fd);
    }
  }

  // The default action comes back first, because an ignored signal stays ignored across exec.
  if (const char* sig = var(fr::signal_var)) {
    const int n = std::atoi(sig);
    ::signal(n, SIG_DFL);
    ::raise(n);
    return 1;  // the signal did not end it
  }
  const char* code = var(fr::exit_var);
  return code ? std::atoi(code) : 0;
}
