#pragma once
// The commands on the server list. Each runs as a task; a reply is compact JSON, a failure its
// error text. After a load the list holds the official server only, so in practice they read it,
// change its preferred version, and refuse or leave alone everything else.
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "state/app_state.hpp"

namespace state {

// {"servers":[FlatServer...],"favorites":[uuid...]}
core::Task<std::string> get_servers(SharedState& shared);
// Always refuses (see the definition); nothing is added or saved.
core::Task<core::Result<std::string>> add_server(SharedState& shared, const AppStatics& paths, NewServerDetails details);
// Replaces the server of the record's identifier, then applies the official-server rule; null.
core::Task<core::Result<std::string>> update_server(SharedState& shared, const AppStatics& paths, FlatServer server);
// Puts the listed servers first, in the order given; the others follow as they were. null.
core::Task<std::string> reorder_servers(SharedState& shared, const AppStatics& paths, std::vector<core::Uuid> order);
// Removes every server with this identifier; the official one can't be removed. null.
core::Task<core::Result<std::string>> delete_server(SharedState& shared, const AppStatics& paths, core::Uuid uuid);

}  // namespace state
