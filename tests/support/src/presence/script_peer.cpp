/*
 * Runs a Python script as a child process and exchanges lines of JSON with it over its standard
 * input and output. send writes one line, next_line cuts complete lines out of buffered_, and
 * next_event parses lines until it finds the event asked for. Events it passes over go to
 * untaken_, so a test may ask for reports in another order than they arrive. Lines fetched through
 * next_line directly do not enter untaken_.
 */
#include "test_support/presence/script_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace presence_test {

ScriptPeer::ScriptPeer(const std::string& script, const std::vector<std::string>& args) {
  int in[2], out[2];
  // Close-on-exec leaves the script only the copies that dup2 makes as 0 and 1. If it kept the
  // write end of its own input, it would not see end of file when this side closes.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // With -u Python does not buffer its output, so each report arrives when it is written.
  std::vector<std::string> words = {PRESENCE_TEST_PYTHON, "-u", std::string(PRESENCE_TEST_SCRIPTS) + "/" + script};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Compared in the child with getppid, to catch a parent that died before the death signal was
  // set up.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed here, so a read returns 0 once the script has ended instead of
  // waiting forever.
  to_child_ = in[1];
  from_child_ = out[0];
}

ScriptPeer::~ScriptPeer() {
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
  // The script is killed without a chance to clean up, then reaped so that no zombie stays behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// The newline is added here, so json_line must not contain one. A pipe may take only part of the
// text, hence the loop.
void ScriptPeer::send(const std::string& json_line) {
  std::string line = json_line + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(to_child_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the peer's input is closed");
    done += static_cast<std::size_t>(n);
  }
}

// Returns nothing on a timeout, a poll error or the peer's end. Text without its newline stays in
// buffered_, and a later call can complete it.
std::optional<std::string> ScriptPeer::next_line(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The buffer is looked at before the clock, so a complete line already read is returned even
    // with a zero or negative deadline.
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;  // the peer ended
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

namespace {
std::string_view event_of(const core::json::Document& doc) {
  // Anything but an object with a string under "event" gives an empty name.
  auto kind = doc.root().kind() == core::json::Kind::object ? doc.root().find("event") : std::nullopt;
  return kind && kind->kind() == core::json::Kind::string ? kind->string() : std::string_view();
}
}  // namespace

// Counts only lines that next_event has already read and set aside; it does not read from the
// peer.
std::size_t ScriptPeer::untaken_count(const std::string& event) const {
  std::size_t n = 0;
  for (const auto& line : untaken_) {
    auto doc = core::json::Document::parse(line);
    if (doc && event_of(*doc) == event) ++n;
  }
  return n;
}

std::optional<core::json::Document> ScriptPeer::next_event(const std::string& event,
                                                           std::chrono::milliseconds deadline) {
  // Set-aside reports come first, oldest first, and a match is removed so that it is handed out
  // once.
  for (auto it = untaken_.begin(); it != untaken_.end(); ++it) {
    auto doc = core::json::Document::parse(*it);
    if (doc && event_of(*doc) == event) {
      untaken_.erase(it);
      return std::move(*doc);
    }
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto line = next_line(left);
    if (!line) {
      ADD_FAILURE() << "no \"" << event << "\" report from the peer";
      return std::nullopt;
    }
    auto doc = core::json::Document::parse(*line);
    if (!doc) {
      ADD_FAILURE() << "the peer wrote something that is not JSON: " << *line;
      // A line that does not parse fails the test but does not end the search, so the awaited
      // event can still be found.
      continue;
    }
    // A violation fails the test whichever event is awaited, and is still returned or set aside
    // like any other report.
    if (event_of(*doc) == "violation") ADD_FAILURE() << "protocol violation seen by the peer: " << *line;
    if (event_of(*doc) == event) return std::move(*doc);
    untaken_.push_back(std::move(*line));
  }
}

}  // namespace presence_test
