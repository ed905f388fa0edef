/*
 * Turns a launcher link into a queued ProtocolActivation for the front-end.
 * handle_protocol_activation parses the link at once and drops what it can't use; for a "server"
 * link it spawns a task that waits for the ready event, compares the link's details with the saved
 * servers and appends the outcome to the shared state's pending_activations. The server list and
 * the queue are touched only under the state's lock. The event sent afterwards carries no data, so
 * the queue alone holds the activation.
 */
#include "state/activation.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "state/debug_form.hpp"

namespace state {
namespace {

constinit core::log::Target kUtilLog{"gravlin::util"};

constexpr std::string_view scheme_prefix = "tervane://";
constexpr std::string_view old_scheme_prefix = "zrl://";

// One name or value of a form query: "+" is a space, "%XX" a byte; a "%" without two hex digits
// stays as it is.
std::string form_decode(std::string_view text) {
  // Plus signs go first, because a decoded "%2B" must stay a plus: "a%2Bb+c" gives "a+b c". The
  // UTF-8 repair comes last, since percent-decoding can yield arbitrary bytes.
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return core::to_valid_utf8(core::percent_decode(spaced));
}

std::optional<std::string> param(const std::map<std::string, std::string>& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// A copy of the two fields needed, not a pointer into the list, so it stays valid after the
// state's lock is released.
struct Match {
  core::Uuid uuid;
  bool trusted = false;
};

// An endpoint in the link takes precedence: ip and version are then ignored and only Endpoint
// entries can match. Comparison is by exact text, and the first match in list order wins.
std::optional<Match> find_server(const std::vector<ServerEntry>& servers, const NewServerDetails& d) {
  auto matches = [&](const ServerEntry& e) {
    if (d.endpoint) {
      const auto* endpoint = std::get_if<ServerEntry::Endpoint>(&e.kind);
      return endpoint && endpoint->endpoint == *d.endpoint;
    }
    const auto* simple = std::get_if<ServerEntry::Simple>(&e.kind);
    return simple && simple->ip == *d.ip && simple->version == *d.version;
  };
  // Must stay ahead of the search: the lambda dereferences ip and version without checking them.
  if (!d.endpoint && !(d.ip && d.version)) return std::nullopt;
  auto it = std::find_if(servers.begin(), servers.end(), matches);
  if (it == servers.end()) return std::nullopt;
  return Match{it->uuid, it->trusted};
}

// The type and the payload go together: add_server carries the link's details, the other two carry
// the known server's identifier. Only a trusted entry yields launch_server.
ProtocolActivation make_activation(std::optional<Match> match, NewServerDetails details) {
  if (!match) return ProtocolActivation{ProtocolActivation::Type::add_server, std::move(details)};
  return ProtocolActivation{
      match->trusted ? ProtocolActivation::Type::launch_server : ProtocolActivation::Type::show_existing_server,
      match->uuid};
}

}  // namespace

std::optional<std::string> normalise_link(std::string_view text) {
  auto url = core::parse_url(text);
  if (!url) return std::nullopt;
  return url->serialize();
}

// Splits before decoding, so "%26" and "%3D" inside a value don't act as separators. Only the
// first "=" of a pair counts, and a later duplicate replaces an earlier one: "a=1&&b&a=x=y" gives
// a -> "x=y" and b -> "".
std::map<std::string, std::string> parse_form_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

std::optional<ActivationLink> parse_activation_link(std::string_view link) {
  std::string_view rest;
  if (link.starts_with(scheme_prefix)) rest = link.substr(scheme_prefix.size());
  else if (link.starts_with(old_scheme_prefix)) rest = link.substr(old_scheme_prefix.size());
  else return std::nullopt;

  ActivationLink out;
  const auto question = rest.find('?');
  std::string_view command = rest.substr(0, question);
  while (command.ends_with('/')) command.remove_suffix(1);
  out.command = std::string(command);
  if (question != std::string_view::npos) out.params = parse_form_query(rest.substr(question + 1));
  return out;
}

// A parameter that is present but empty stays distinct from a missing one, except for the
// description, where both give "".
NewServerDetails server_details_from_params(const std::map<std::string, std::string>& params) {
  NewServerDetails d;
  d.description = param(params, "description").value_or("");
  d.ip = param(params, "ip");
  d.version = param(params, "version");
  d.endpoint = param(params, "endpoint");
  return d;
}

ProtocolActivation activation_for(const std::vector<ServerEntry>& servers, NewServerDetails details) {
  // The search has to finish before `details` is moved into the activation.
  auto match = find_server(servers, details);
  return make_activation(match, std::move(details));
}

core::Task<void> wait_app_ready(core::OneTimeEvent& ready) {
  if (ready.is_set()) co_return;
  co_await ready.wait();
}

// `details` is taken by value because the task outlives the handler's call; the state, the sink
// and the event are references and must outlive the task.
core::Task<void> notify_activation_pending(SharedState& shared, core::EventSink& sink, NewServerDetails details,
                                           core::OneTimeEvent& ready) {
  // Links that come before the front-end's first reload wait here for the saved servers.
  co_await wait_app_ready(ready);
  std::optional<Match> match;
  {
    auto s = co_await shared.lock();
    match = find_server(s->servers, details);
  }
  ProtocolActivation activation = make_activation(match, std::move(details));

  co_await wait_app_ready(ready);
  {
    auto s = co_await shared.lock();
    // Queued before the event is sent, so a front-end that reacts at once finds the entry.
    s->pending_activations.push_back(std::move(activation));
  }
  // When the event can't be sent the activation stays queued: the next take_pending_activations
  // delivers it.
  if (auto sent = sink.emit("activation_pending", "null"); !sent)
    kUtilLog->error("Failed to emit activation pending event: {}", sent.error().message);
}

void handle_protocol_activation(SharedState& shared, core::EventSink& sink, core::TaskGroup& tasks,
                                std::string_view link, core::OneTimeEvent& ready) {
  auto parsed = parse_activation_link(link);
  // A link with a foreign scheme is only logged, while a known scheme with an unknown command also
  // alerts the user.
  if (!parsed) {
    kUtilLog->warn("Invalid protocol activation URI: {}", link);
    return;
  }
  kUtilLog->debug("Protocol activation command: {}", parsed->command);
  kUtilLog->debug("Protocol activation params: {}", debug_form(parsed->params));
  if (parsed->command != "server") {
    kUtilLog->warn("Unknown protocol activation command: {}", parsed->command);
    core::emit_alert(sink, core::AlertVariant::error, "Invalid link");
    return;
  }
  // Not awaited: the task ends by itself once the activation is queued, or at its next step once
  // the owner of `tasks` cancels it.
  tasks.spawn(notify_activation_pending(shared, sink, server_details_from_params(parsed->params), ready));
}

}  // namespace state
