#pragma once
// Shows a file selected in the desktop's file manager, through the FileManager1 service on the
// session bus.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace platform {

struct RevealOptions {
  // The bus to ask; the user's session bus when not given (tests pass a private bus).
  std::optional<std::string> bus_address;
  std::chrono::milliseconds timeout{5000};
};

// Makes the path absolute, requires it to exist, then asks the file manager to open its folder
// with it selected. Blocks until the file manager answers or the time limit passes.
core::Status reveal_in_file_manager(const std::filesystem::path& path, const RevealOptions& options = {});

// Shows the item selected in its folder; when the file manager can't, opens the item's folder
// with `open_folder` instead, whose answer is then the answer.
core::Status reveal_item_in_dir(const std::filesystem::path& item,
                                const std::function<core::Status(const std::filesystem::path&)>& open_folder,
                                const RevealOptions& options = {});

// "file://" and the absolute path, percent-encoded except for unreserved characters and "/".
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace platform
