#pragma once
// Starting a process command and waiting for its end. The process is started from its argument
// vector (never through a shell or a joined command line), in its working folder, with its
// environment settings on top of the launcher's own environment.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "launch/process_command.hpp"

namespace launch {

// A started process. Dropping it neither ends nor waits for the process.
class Process {
 public:
  Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  ~Process();

  pid_t id() const { return pid_; }

  // The exit code: the process's own, or 128 + N when signal N ended it. Errors carry the OS text.
  core::Result<std::uint32_t> wait();
  // The exit code when the process has ended, none while it runs.
  core::Result<std::optional<std::uint32_t>> try_wait();
  // As wait(), without holding a thread while the process runs.
  core::Task<core::Result<std::uint32_t>> async_wait();
  // As wait(), giving up after `limit`: none when the process still runs then.
  core::Result<std::optional<std::uint32_t>> wait_for(std::chrono::milliseconds limit);
  // Ends the process (SIGKILL) and waits for it; nothing to do once it has been waited for.
  void kill_and_wait();

 private:
  core::Result<std::optional<std::uint32_t>> reap(bool block);
  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 when the kernel gives none; async_wait then waits on the blocking pool
  std::optional<std::uint32_t> exit_code_;
};

// Starts the command. A bare program name is looked up in the PATH of the environment the process
// gets; a relative path is taken from the launcher's working folder. Errors: the OS text, such as
// "No such file or directory (os error 2)".
core::Result<Process> start_process(const ProcessCommand& command);

// What the game's start does around start_process: the start record, then the start; a failed
// start reads "{OS text} (launch command was: {display line without settings, cookie masked})".
core::Result<Process> start_launch_command(const ProcessCommand& command);

// What a short helper program printed, and how it ended.
struct ProcessOutput {
  std::uint32_t exit_code = 0;
  std::string output;  // its standard output
};

// Starts the command with its standard output on a pipe (its standard error on the null device),
// reads at most `max_output` bytes of it and waits for the end, all within `time_limit`. A process
// that outruns the limit or prints more is killed and waited for; both are errors, as is a failed
// start (the OS text).
core::Result<ProcessOutput> run_for_output(ProcessCommand command, std::size_t max_output,
                                           std::chrono::milliseconds time_limit);

// The environment of a started process: the inherited "NAME=VALUE" entries without the removed
// names, with the settings put on top, each replacing the inherited entry of exactly its name
// (names are case-sensitive here), the others appended in the settings' order.
std::vector<std::string> process_environment(const char* const* inherited, const EnvSettings& settings,
                                             const std::vector<std::string>& removed = {});

}  // namespace launch
