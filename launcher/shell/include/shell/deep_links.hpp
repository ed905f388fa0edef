#pragma once
// Links of the launcher's schemes given at start or by a second start.
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace shell {

// The link a process was started with: exactly one argument after the program path, a URL of one
// of the schemes. Anything else gives none.
std::vector<std::string> links_from_arguments(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes);

// Each URL in order: a debug record, then its protocol activation.
void handle_activation_urls(AppHandle& app, const std::vector<std::string>& urls);

// Links delivered while the launcher runs: show the windows, then handle them.
void on_open_url(AppHandle& app, const std::vector<std::string>& urls);

}  // namespace shell
