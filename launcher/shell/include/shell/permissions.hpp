#pragma once
// The table of framework operations that the launcher's pages may call. Keys are
// "{scope}|{operation}", for example "window|show" or "opener|open_url".
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace shell {

// Who made a call: whether the page is one of our embedded pages, and the label of its window.
struct Caller {
  bool own_page = false;
  std::string window_label;
};

struct PermissionTable {
  std::set<std::string, std::less<>> permitted;  // each with the one grant below
  std::set<std::string, std::less<>> defined;    // every operation that exists, permitted or not
  std::vector<std::string> window_patterns;      // the grant's windows
};

// The launcher's table: the 109 permitted operations, granted to our own pages in window "main".
PermissionTable default_permission_table();

// Wildcard match where "*" stands for any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Refuses with "Command {} not found" for an operation that does not exist and with
// "Command {} not allowed by ACL" for one the caller is not granted.
core::Status check_operation(const PermissionTable& table, std::string_view key, const Caller& caller);

// The opener's scope: only mailto:, tel:, http:// and https:// addresses may be opened.
bool opener_url_allowed(std::string_view url);

// Launcher commands come only from our own pages in window "main".
core::Status check_command_caller(std::string_view name, const Caller& caller);

}  // namespace shell
