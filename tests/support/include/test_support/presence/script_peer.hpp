#pragma once
// A test peer written in Python (the system's python3), run as a child process and driven by JSON
// lines: the test writes commands to its standard input and reads its reports from its standard
// output. Ended by its process id when the object goes away; told to end should the test die.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace presence_test {

class ScriptPeer {
 public:
  // Runs PRESENCE_TEST_SCRIPTS/{script} with these arguments.
  ScriptPeer(const std::string& script, const std::vector<std::string>& args);
  ~ScriptPeer();
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  void send(const std::string& json_line);
  // The next report line; none when the deadline passes or the peer ended first.
  std::optional<std::string> next_line(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // The first report not yet taken whose "event" member is `event`, reading more as needed; none
  // on the deadline. Other reports stay for later calls, in order. Reports of a "violation" fail
  // the test as they are read.
  std::optional<core::json::Document> next_event(const std::string& event,
                                                 std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // How many reports of this kind were read but not taken yet.
  std::size_t untaken_count(const std::string& event) const;

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  std::deque<std::string> untaken_;
};

}  // namespace presence_test
