#pragma once
// Server links (tervane://server?ip=...&version=..., and the older zrl:// form): parsing, the look-up
// among the saved servers, and the queued activation that the front-end takes with
// take_pending_activations after the `activation_pending` event.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/events.hpp"
#include "core/task_group.hpp"
#include "state/app_state.hpp"
#include "state/state_commands.hpp"

namespace state {

// A link of one of the schemes, split: the command (trailing slashes removed) and the decoded query.
struct ActivationLink {
  std::string command;
  std::map<std::string, std::string> params;
};

// A link as the URL parser reads it: the scheme in lower case, what can't stand in a URL as it is
// (a space, a quote, a control or non-ASCII character) percent-encoded, the rest as given. None
// when the text is not a URL.
std::optional<std::string> normalise_link(std::string_view text);

// None when the link starts with neither "tervane://" nor "zrl://" (exactly, case-sensitive).
std::optional<ActivationLink> parse_activation_link(std::string_view link);

// application/x-www-form-urlencoded: pairs split at "&" (empty ones skipped), name and value at the
// first "=", "+" is a space, percent escapes decoded, bad UTF-8 replaced; the last of a repeated name
// wins.
std::map<std::string, std::string> parse_form_query(std::string_view query);

// `description` (empty when missing), `ip`, `version`, `endpoint`; other names are ignored.
NewServerDetails server_details_from_params(const std::map<std::string, std::string>& params);

// The activation the details give against the saved servers: an endpoint matches the first Endpoint
// server with that endpoint (whatever its version); else ip and version together match the first
// Simple server with both; a trusted match launches it, another match shows it, none offers to add.
ProtocolActivation activation_for(const std::vector<ServerEntry>& servers, NewServerDetails details);

// Waits until the first reload_state has loaded the saved state (returns at once after it).
core::Task<void> wait_app_ready(core::OneTimeEvent& ready = app_ready());

// Looks the server up, queues its activation and sends `activation_pending`. Waits for `ready`
// first, so that links given at start-up are matched against the saved servers.
core::Task<void> notify_activation_pending(SharedState& shared, core::EventSink& sink, NewServerDetails details,
                                           core::OneTimeEvent& ready = app_ready());

// One link: a server link starts notify_activation_pending in `tasks` and returns without waiting;
// any other link is logged (and an unknown command alerted as "Invalid link"). Logs at
// gravlin::util.
void handle_protocol_activation(SharedState& shared, core::EventSink& sink, core::TaskGroup& tasks,
                                std::string_view link, core::OneTimeEvent& ready = app_ready());

}  // namespace state
