#pragma once
// The debug forms that command and link records are written in at debug level: the record's name,
// then each field with its value ("NewServerDetails { description: \"\", ip: Some(\"1.2.3.4\"),
// version: None, endpoint: None }"). Texts are in core::debug_quoted's form.
#include <map>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "state/servers.hpp"

namespace state {

std::string debug_form(const NewServerDetails& details);
std::string debug_form(const FlatServer& server);
// [a, b]: identifiers in hyphenated form
std::string debug_form(const std::vector<core::Uuid>& list);
// {"name": "value", ...} in name order
std::string debug_form(const std::map<std::string, std::string>& params);

}  // namespace state
