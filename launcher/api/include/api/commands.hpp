#pragma once
// The front-end commands of the game-server API: server information, sign-in and session tokens,
// account management. Each is a task that replies compact JSON text, or fails with the text the
// front-end shows. None holds the state lock across a request.
//
// Each writes one debug record (target gravlin) when it starts: the information commands their name
// and the server's UUID (live_check: the URL), the sign-in and account commands their name alone.
// No record and no error text carries a password, a token or an e-mail address.
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "state/app_state.hpp"
#include "state/paths.hpp"

namespace api {

// A command's answer: compact JSON, or the error text.
using CommandReply = core::Result<std::string>;

// ---- server information ("Server not found" for an unknown UUID) ----

// The server's InfoResponse.
core::Task<CommandReply> get_info_for_server(state::SharedState& shared, core::Uuid server);
// "/announcements.md" as a JSON string.
core::Task<CommandReply> get_announcements_for_server(state::SharedState& shared, core::Uuid server);
// The "player_count" of "/status", as a bare number.
core::Task<CommandReply> get_player_count_for_server(state::SharedState& shared, core::Uuid server);
// The server's versions as an array of UUID texts, in its order. Manifests the registry lacks are
// fetched, written to the versions folder under paths.app_data_dir and appended to the registry.
core::Task<CommandReply> get_versions_for_server(state::SharedState& shared, const state::AppStatics& paths,
                                                 core::Uuid server);
// true for a 2xx answer to a GET of the URL, false for anything else; never fails.
core::Task<CommandReply> live_check(std::string url);

// ---- sign-in and session tokens ("Server {uuid} not found" for an unknown UUID) ----

// {"resp": body, "can_login": status == 201}; an empty e-mail address is sent as null.
core::Task<CommandReply> do_register(state::SharedState& shared, core::Uuid server, std::string username,
                                     std::string password, std::string email);
// Signs in and keeps the login token: in `tokens` and saved when remember is set, else in
// `temporary_tokens` for this run. Clears the server's preferred version. Replies null.
core::Task<CommandReply> do_login(state::SharedState& shared, const state::AppStatics& paths, core::Uuid server,
                                  std::string username, std::string password, bool remember);
// Forgets the saved token of one server, or of every server, and saves. Replies null.
core::Task<CommandReply> do_logout(state::SharedState& shared, const state::AppStatics& paths,
                                   std::optional<core::Uuid> server);
// Trades the login token (a temporary one first, used up; else the saved one) for a session:
// {"username", "session_token"}. "Not logged in" without a token.
core::Task<CommandReply> get_session(state::SharedState& shared, core::Uuid server);

// ---- account management ----

// {"username", "email"}, the e-mail address null when the server's is empty.
core::Task<CommandReply> get_account_info(state::SharedState& shared, core::Uuid server, std::string session_token);
// The rest reply null.
core::Task<CommandReply> send_otp(state::SharedState& shared, core::Uuid server, std::string email);
core::Task<CommandReply> update_email(state::SharedState& shared, core::Uuid server, std::string new_email,
                                      std::string session_token);
core::Task<CommandReply> update_password(state::SharedState& shared, core::Uuid server, std::string new_password,
                                         std::string session_token);

}  // namespace api
