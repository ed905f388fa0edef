#pragma once
// Names taken from a manifest that become paths on disk.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qxbuildtool {

// The game cache's folder name for a bundle: ASCII letters and digits kept, every other byte
// written "_" and two lower-case hex digits; the letters before the first escape are lower-cased.
std::string sanitize_name(std::string_view name);

// A bundle or file name from a manifest must stay inside the folder it is joined to: not empty, no
// NUL, no backslash, no drive letter, not absolute, and no empty, "." or ".." component between
// forward slashes. `what` names the kind of name in the error ("bundle name", "file name").
core::Status check_entry_name(std::string_view name, std::string_view what);

}  // namespace qxbuildtool
