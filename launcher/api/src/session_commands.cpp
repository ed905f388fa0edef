/*
 * Registers users, signs them in and out, and trades a stored login token for a session. Commands
 * that talk to a server copy what they need from the shared state under its lock, release it, and
 * send the request unlocked, so a slow server does not hold up other commands. do_login leaves its
 * token in tokens or temporary_tokens, and get_session takes it from there, temporary first. A
 * success without data replies with the JSON text null.
 */
#include <algorithm>

#include "api/client.hpp"
#include "api/commands.hpp"
#include "core/log.hpp"

namespace api {
namespace {

using core::http::Method;

constinit core::log::Target kGravlinLog{"gravlin"};
constinit core::log::Target kEndpointLog{"gravlin::endpoint"};

// A token goes into an Authorization header later, where a line break is refused: servers that
// end their plain-text answer with one would otherwise sign the user in with a token that can
// never be sent.
std::string without_trailing_line_breaks(std::string token) {
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  // "abc\r\n" comes out as "abc"; a break inside the token stays, and a token made of breaks alone
  // ends up empty.
  return token;
}

core::Task<core::Result<std::string>> account_endpoint(state::SharedState& shared, core::Uuid server) {
  auto s = co_await shared.lock();
  co_return endpoint_for_server(*s, server, LookupErrors::account);
}

}  // namespace

core::Task<CommandReply> do_register(state::SharedState& shared, core::Uuid server, std::string username,
                                     std::string password, std::string email) {
  kGravlinLog->debug("do_register");
  auto endpoint = co_await account_endpoint(shared, server);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  kEndpointLog->debug("Registering user {}", username);

  // An empty address is sent as "email":null, not as an empty string.
  std::optional<std::string> mail;
  if (!email.empty()) mail = std::move(email);
  std::string url = api_url(*endpoint, "/account/register");
  std::optional<std::string> body(register_request_json(username, password, mail));
  auto reply = co_await send_api_request(Method::post, url, std::nullopt, std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  if (!reply->ok()) co_return std::unexpected(format_api_error(url, reply->status, reply->body));
  co_return register_result_to_json(register_result(std::move(reply->body), static_cast<int>(reply->status)));
}

// The request runs between two separate locks. The server list may change in that gap, so no
// iterator from the first block may be used in the second.
core::Task<CommandReply> do_login(state::SharedState& shared, const state::AppStatics& paths, core::Uuid server,
                                  std::string username, std::string password, bool remember) {
  kGravlinLog->debug("do_login");
  state::ServerEntry entry;
  std::string endpoint;
  {
    auto s = co_await shared.lock();
    auto found = endpoint_for_server(*s, server, LookupErrors::account);
    if (!found) co_return std::unexpected(found.error());
    endpoint = std::move(*found);
    // The result needs no end check: under this same lock, endpoint_for_server has just found an
    // entry with this UUID.
    entry = *std::find_if(s->servers.begin(), s->servers.end(), [&](const auto& e) { return e.uuid == server; });
  }
  kEndpointLog->debug("Getting token for {}", username);

  std::string url = api_url(endpoint, "/auth");
  std::optional<std::string> body(login_request_json(username, password));
  auto reply = co_await send_api_request(Method::post, url, std::nullopt, std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  // Checked before the general case, so that a wrong password reads as plain words, without status
  // or URL.
  if (reply->status == 401) co_return core::fail("Incorrect username or password");
  if (!reply->ok()) co_return std::unexpected(format_api_error(url, reply->status, reply->body));
  std::string token = without_trailing_line_breaks(std::move(reply->body));

  auto s = co_await shared.lock();
  // The entry as it is now, so that a change made while the request ran is kept; only the
  // preferred version goes.
  auto current = std::find_if(s->servers.begin(), s->servers.end(), [&](const auto& e) { return e.uuid == server; });
  // If the server was removed meanwhile, entry keeps the copy made before the request.
  if (current != s->servers.end()) entry = *current;
  bool changed = false;
  if (auto* ep = std::get_if<state::ServerEntry::Endpoint>(&entry.kind)) {
    // Read before reset(), after which it would be false for every entry.
    changed = ep->version.has_value();
    ep->version.reset();
  }
  if (auto updated = state::update_server_entry(s->servers, std::move(entry)); !updated) {
    kGravlinLog->warn("Failed to clear preferred version for server: {}", updated.error().message);
  } else if (changed) {
    s->servers_writable = true;
  }

  if (remember) {
    s->tokens[server] = std::move(token);
    s->tokens_writable = true;
    state::save_app_state(*s, paths);
  } else {
    // No save is made on this path. A remembered token from before stays in tokens, but
    // get_session prefers this one for its next call.
    s->temporary_tokens[server] = std::move(token);
  }
  co_return std::string("null");
}

// Sends no request: signing out drops saved tokens, for one server or, without a UUID, for all of
// them.
core::Task<CommandReply> do_logout(state::SharedState& shared, const state::AppStatics& paths,
                                   std::optional<core::Uuid> server) {
  kGravlinLog->debug("do_logout");
  auto s = co_await shared.lock();
  if (server) {
    s->tokens.erase(*server);
  } else {
    s->tokens.clear();
  }
  // Signing out is the user saying which tokens must be gone: that holds even over a tokens file
  // that could not be read.
  s->tokens_writable = true;
  state::save_app_state(*s, paths);
  co_return std::string("null");
}

core::Task<CommandReply> get_session(state::SharedState& shared, core::Uuid server) {
  kGravlinLog->debug("get_session");
  std::string endpoint;
  std::string token;
  {
    auto s = co_await shared.lock();
    auto found = endpoint_for_server(*s, server, LookupErrors::account);
    if (!found) co_return std::unexpected(found.error());
    endpoint = std::move(*found);
    if (auto temp = s->temporary_tokens.find(server); temp != s->temporary_tokens.end()) {
      // A sign-in without "remember" serves exactly one session.
      token = std::move(temp->second);
      // Erased under the lock and before the request, so two calls cannot both use it; if the
      // request then fails, the user has to sign in again.
      s->temporary_tokens.erase(temp);
    } else if (auto saved = s->tokens.find(server); saved != s->tokens.end()) {
      // Copied, not moved: a remembered token has to open further sessions later.
      token = saved->second;
    } else {
      co_return core::fail("Not logged in");
    }
  }
  kEndpointLog->debug("Getting session");

  std::string url = api_url(endpoint, "/auth/session");
  std::optional<std::string> bearer(std::move(token));
  auto reply = co_await send_api_request(Method::post, url, std::move(bearer), std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  if (!reply->ok()) co_return std::unexpected(format_api_error(url, reply->status, reply->body));
  // The answer is parsed and written anew, so a malformed one becomes an error here instead of
  // reaching the caller.
  auto refresh = parse_refresh_response(reply->body);
  if (!refresh) co_return std::unexpected(refresh.error());
  co_return refresh_response_to_json(*refresh);
}

}  // namespace api
