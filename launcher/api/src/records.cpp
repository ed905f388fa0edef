/*
 * Ties the record structs to their JSON keys and builds the parse and write functions on those
 * ties. Each record() holds a table of key and member pairs; from_text and to_compact are called
 * for a struct, whose type picks the Codec. Two functions do more than convert: account_info_from
 * reshapes the server's account reply for the front-end, and register_result derives can_login
 * from the status.
 */
#include "api/records.hpp"

namespace json = core::json;

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid; C++ makes that first initialisation thread-safe. The quoted names are the JSON
// format: renaming a member is harmless, changing a string is not.
const json::Record<api::InfoResponse>& json::Codec<api::InfoResponse>::record() {
  using api::InfoResponse;
  static const auto r = Record<InfoResponse>("InfoResponse")
                            .required("server_name", &InfoResponse::server_name)
                            .required("api_version", &InfoResponse::api_version)
                            .required("secure_apis_enabled", &InfoResponse::secure_apis_enabled)
                            .required("game_versions", &InfoResponse::game_versions)
                            .required("login_address", &InfoResponse::login_address)
                            .required("email_required", &InfoResponse::email_required)
                            .required("custom_loading_screen", &InfoResponse::custom_loading_screen);
  return r;
}

// One table serves both directions, reading the server's reply and writing
// refresh_response_to_json, so a changed key affects the server and the front-end at once.
const json::Record<api::RefreshResponse>& json::Codec<api::RefreshResponse>::record() {
  using api::RefreshResponse;
  static const auto r = Record<RefreshResponse>("RefreshResponse")
                            .required("username", &RefreshResponse::username)
                            .required("session_token", &RefreshResponse::session_token);
  return r;
}

const json::Record<api::CookieResponse>& json::Codec<api::CookieResponse>::record() {
  using api::CookieResponse;
  static const auto r = Record<CookieResponse>("CookieResponse")
                            .required("username", &CookieResponse::username)
                            .required("cookie", &CookieResponse::cookie)
                            .required("expires", &CookieResponse::expires);
  return r;
}

// email is a plain string here, so the server has to send the key even when there is no address;
// an empty string then stands for none.
const json::Record<api::AccountInfoResponse>& json::Codec<api::AccountInfoResponse>::record() {
  using api::AccountInfoResponse;
  static const auto r = Record<AccountInfoResponse>("AccountInfoResponse")
                            .required("username", &AccountInfoResponse::username)
                            .required("email", &AccountInfoResponse::email);
  return r;
}

// Same keys as AccountInfoResponse, but email is optional. In this code the record is written by
// account_info_to_json and has no parse function.
const json::Record<api::AccountInfo>& json::Codec<api::AccountInfo>::record() {
  using api::AccountInfo;
  static const auto r = Record<AccountInfo>("AccountInfo")
                            .required("username", &AccountInfo::username)
                            .required("email", &AccountInfo::email);
  return r;
}

const json::Record<api::Status>& json::Codec<api::Status>::record() {
  static const auto r = Record<api::Status>("Status").required("player_count", &api::Status::player_count);
  return r;
}

// resp is a string member, so the server's body is embedded as escaped text and not as a nested
// object: the body {"a":1} becomes "resp":"{\"a\":1}".
const json::Record<api::RegisterResult>& json::Codec<api::RegisterResult>::record() {
  using api::RegisterResult;
  static const auto r = Record<RegisterResult>("RegisterResult")
                            .required("resp", &RegisterResult::resp)
                            .required("can_login", &RegisterResult::can_login);
  return r;
}

namespace api {

core::Result<InfoResponse> parse_info_response(std::string_view body) { return json::from_text<InfoResponse>(body); }

core::Result<RefreshResponse> parse_refresh_response(std::string_view body) {
  return json::from_text<RefreshResponse>(body);
}

core::Result<CookieResponse> parse_cookie_response(std::string_view body) {
  return json::from_text<CookieResponse>(body);
}

core::Result<AccountInfoResponse> parse_account_info(std::string_view body) {
  return json::from_text<AccountInfoResponse>(body);
}

core::Result<Status> parse_status(std::string_view body) { return json::from_text<Status>(body); }

// An email of "" becomes nullopt, while other text is copied unchanged and not checked to be an
// address.
AccountInfo account_info_from(const AccountInfoResponse& response) {
  AccountInfo info{response.username, std::nullopt};
  if (!response.email.empty()) info.email = response.email;
  return info;
}

// A status of 201 gives can_login true; 200 or 204 gives false. Other statuses are not refused
// here, so sorting out failed answers is up to the caller.
RegisterResult register_result(std::string body, int status) { return RegisterResult{std::move(body), status == 201}; }

std::string info_response_to_json(const InfoResponse& info) { return json::to_compact(info); }
std::string refresh_response_to_json(const RefreshResponse& refresh) { return json::to_compact(refresh); }
std::string account_info_to_json(const AccountInfo& account) { return json::to_compact(account); }
std::string register_result_to_json(const RegisterResult& result) { return json::to_compact(result); }

}  // namespace api
