/*
 * Commands through which the front-end reads and changes the account held on one game server. Each
 * command logs its name, builds the token or JSON body it needs, hands them to account_request and
 * turns the outcome into a JSON reply. account_request takes the shared lock for the address
 * lookup alone and sends without it. The first failure on the way, from the lookup, the transport,
 * the status or the parsing, ends the command and becomes its error.
 */
#include "api/client.hpp"
#include "api/commands.hpp"
#include "core/log.hpp"

namespace api {
namespace {

using core::http::Method;

constinit core::log::Target kGravlinLog{"gravlin"};
constinit core::log::Target kEndpointLog{"gravlin::endpoint"};

// One account request: look the server up, log the step, send, apply the status rule. The reply
// is the body of a 2xx answer.
core::Task<core::Result<std::string>> account_request(state::SharedState& shared, core::Uuid server,
                                                      std::string step, Method method, std::string path,
                                                      std::optional<std::string> session_token,
                                                      std::optional<std::string> body) {
  // Declared outside the block so that the address outlives the lock guard. The guard has to be
  // gone before the request is awaited, or other users of the state would wait for the network
  // too.
  std::string endpoint;
  {
    auto s = co_await shared.lock();
    auto found = endpoint_for_server(*s, server, LookupErrors::account);
    if (!found) co_return std::unexpected(found.error());
    endpoint = std::move(*found);
  }
  kEndpointLog->debug("{}", step);
  // The url is copied into the request, not moved, because the error text for a non-2xx status
  // quotes it afterwards.
  std::string url = api_url(endpoint, path);
  auto reply = co_await send_api_request(method, url, std::move(session_token), std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  if (!reply->ok()) co_return std::unexpected(format_api_error(url, reply->status, reply->body));
  co_return std::move(reply->body);
}

}  // namespace

core::Task<CommandReply> get_account_info(state::SharedState& shared, core::Uuid server, std::string session_token) {
  kGravlinLog->debug("get_account_info");
  std::optional<std::string> token(std::move(session_token));
  auto body = co_await account_request(shared, server, "Getting account info", Method::get, "/account",
                                       std::move(token), std::nullopt);
  if (!body) co_return std::unexpected(body.error());
  // The body is parsed and written anew instead of passed through: account_info_from turns an
  // empty address into no address, and a malformed reply becomes an error.
  auto account = parse_account_info(*body);
  if (!account) co_return std::unexpected(account.error());
  co_return account_info_to_json(account_info_from(*account));
}

// The e-mail address stays out of the log: "***" stands where it would be.
core::Task<CommandReply> send_otp(state::SharedState& shared, core::Uuid server, std::string email) {
  kGravlinLog->debug("send_otp");
  std::optional<std::string> request(otp_request_json(email));
  // No session token goes along, so the request carries no Authorization header.
  auto body = co_await account_request(shared, server, "Sending OTP to ***", Method::post, "/account/otp",
                                       std::nullopt, std::move(request));
  if (!body) co_return std::unexpected(body.error());
  co_return std::string("null");
}

core::Task<CommandReply> update_email(state::SharedState& shared, core::Uuid server, std::string new_email,
                                      std::string session_token) {
  kGravlinLog->debug("update_email");
  std::optional<std::string> token(std::move(session_token));
  std::optional<std::string> request(new_email_request_json(new_email));
  auto body = co_await account_request(shared, server, "Updating email to ***", Method::post,
                                       "/account/update/email", std::move(token), std::move(request));
  if (!body) co_return std::unexpected(body.error());
  // The server's 2xx body is dropped; the front-end gets the JSON literal null, which tells it
  // only that the change was accepted.
  co_return std::string("null");
}

core::Task<CommandReply> update_password(state::SharedState& shared, core::Uuid server, std::string new_password,
                                         std::string session_token) {
  kGravlinLog->debug("update_password");
  std::optional<std::string> token(std::move(session_token));
  // The password travels in the JSON body only; the step text handed on for the log does not
  // contain it.
  std::optional<std::string> request(new_password_request_json(new_password));
  auto body = co_await account_request(shared, server, "Updating password", Method::post,
                                       "/account/update/password", std::move(token), std::move(request));
  if (!body) co_return std::unexpected(body.error());
  co_return std::string("null");
}

}  // namespace api
