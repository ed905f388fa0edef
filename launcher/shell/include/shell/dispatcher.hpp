#pragma once
// The one handler of the pages' commands: a table of the 56 names, each either answered at once
// on the main thread or run as a task on the asynchronous runtime.
#include <chrono>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/task_group.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_args.hpp"

namespace shell {

// A command's answer: its value as compact JSON text, or its error text.
using Reply = core::Result<std::string>;
using ReplyFn = std::move_only_function<void(Reply)>;

enum class Runs { main, task };

struct Command {
  std::string_view name;
  Runs runs;
  // Main-thread commands take no arguments and answer before the dispatcher returns.
  std::function<Reply(AppHandle&)> main;
  // Tasks read their arguments first (a failure there runs no body), then run the body.
  std::function<core::Task<Reply>(AppHandle&, CommandArgs)> task;
};

std::span<const Command> command_table();

// Exact, case-sensitive lookup.
const Command* find_command(std::string_view name);

// How long an owner of the shell's tasks (the dispatcher, the links, the updater's operations)
// waits at its end for the tasks it cancelled.
inline constexpr std::chrono::seconds tasks_end_limit{2};

// A task that runs `body` and hands its reply to `reply`; when the body throws, the reply is what
// `on_throw` makes of the exception.
core::Task<void> reply_when_done(core::Task<Reply> body, ReplyFn reply,
                                 std::move_only_function<Reply(std::exception_ptr)> on_throw);

// Runs the pages' commands and owns the tasks of the long ones. Its end cancels those still
// running and waits for them (tasks_end_limit at most); a cancelled command still replies.
class Dispatcher {
 public:
  explicit Dispatcher(AppHandle& app) : app_(app), tasks_(app.executor()) {}
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the named command: a main-thread one at once, a task spawned on a strand of
  // app.executor(), the dispatcher returning without waiting. reply is called exactly once (from
  // the runtime for a task). Returns false for an unknown name, without calling reply; the caller
  // answers "Command {} not found".
  bool dispatch_command(std::string_view name, std::string_view args_json, ReplyFn reply);
  // The commands running as tasks.
  std::size_t running() const { return tasks_.size(); }

 private:
  AppHandle& app_;
  core::TaskGroup tasks_;
};

// The answer of a command whose body has not been built yet.
Reply not_implemented();

// JSON text of a string value.
std::string json_string(std::string_view text);

}  // namespace shell
