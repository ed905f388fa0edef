#pragma once
// Links of the launcher's schemes given at start or by a second start.
#include <string>
#include <vector>

#include "core/task_group.hpp"
#include "shell/app_handle.hpp"

namespace shell {

// The link a process was started with: exactly one argument after the program path, a URL of one
// of the schemes. Anything else gives none.
std::vector<std::string> links_from_arguments(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes);

// Hands links to their protocol activations and owns the activations' tasks. Its end cancels those
// still waiting (for the first reload_state, or for the state lock) and waits for them
// (tasks_end_limit at most).
class DeepLinks {
 public:
  explicit DeepLinks(AppHandle& app) : app_(app), activations_(app.executor()) {}
  ~DeepLinks();
  DeepLinks(const DeepLinks&) = delete;
  DeepLinks& operator=(const DeepLinks&) = delete;

  // Each URL in order: a debug record, then its protocol activation.
  void handle_activation_urls(const std::vector<std::string>& urls);
  // Links delivered while the launcher runs: show the windows, then handle them.
  void on_open_url(const std::vector<std::string>& urls);

 private:
  AppHandle& app_;
  core::TaskGroup activations_;
};

}  // namespace shell
