#pragma once
// The updater's framework operations that the pages may call: "updater|download" and
// "updater|download_and_install", each with {"rid": N, "onEvent": "event name"}, and
// "resources|close" with {"rid": N}. The page hands back only the resource id: what is downloaded
// and how it is checked come from the update that check_for_update registered for its window.
// Each progress message ({"event":"Started"|"Progress"|"Finished", ...}) reaches the calling page
// as the event named by "onEvent", which the page listens to before the call.
#include <functional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/task_group.hpp"
#include "shell/dispatcher.hpp"
#include "update/updater.hpp"

namespace shell {

struct UpdaterOps {
  update::ResourceTable* table = nullptr;  // the calling window's
  std::string public_key;                  // the build's key in the launcher
  bool installer_package = false;          // whether this build may install
  // Delivers an event to the calling page; any thread.
  std::function<void(std::string event, std::string payload)> emit;
};

// The updater's side of the windows: runs their operations and owns the downloads these start.
// Its end cancels the downloads still running and waits for them (tasks_end_limit at most); a
// cancelled download still replies.
class UpdaterOperations {
 public:
  explicit UpdaterOperations(core::Executor ex) : downloads_(std::move(ex)) {}
  ~UpdaterOperations();
  UpdaterOperations(const UpdaterOperations&) = delete;
  UpdaterOperations& operator=(const UpdaterOperations&) = delete;

  // Runs the operation: reply is called once, at once for a refusal, else from the runtime when
  // the download has finished. The reply of a finished download is null.
  void run_updater_operation(std::string_view key, std::string_view args_json, UpdaterOps ops, ReplyFn reply);
  std::size_t downloads_running() const { return downloads_.size(); }

 private:
  core::TaskGroup downloads_;
};

}  // namespace shell
