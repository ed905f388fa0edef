#pragma once
// The JSON records of a game server's API replies and of the replies the API commands give the
// front-end. Every key is required on read and null is refused for all of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"

namespace api {

// The server's self-description (reply to its root path).
struct InfoResponse {
  std::string server_name;
  std::string api_version;
  bool secure_apis_enabled = false;
  std::vector<std::string> game_versions;  // version identifiers as text, not checked
  std::string login_address;
  bool email_required = false;
  bool custom_loading_screen = false;
  bool operator==(const InfoResponse&) const = default;
};

// Reply to POST /auth/session; also what get_session hands on.
struct RefreshResponse {
  std::string username;
  std::string session_token;
  bool operator==(const RefreshResponse&) const = default;
};

// Reply to POST /cookie; never reaches the front-end.
struct CookieResponse {
  std::string username;
  std::string cookie;
  std::uint64_t expires = 0;  // whole seconds since the Unix epoch
  bool operator==(const CookieResponse&) const = default;
};

// Reply to GET /account.
struct AccountInfoResponse {
  std::string username;
  std::string email;
  bool operator==(const AccountInfoResponse&) const = default;
};

// What get_account_info replies: no e-mail address when the server's is empty.
struct AccountInfo {
  std::string username;
  std::optional<std::string> email;
  bool operator==(const AccountInfo&) const = default;
};

// Reply to GET /status.
struct Status {
  std::uint64_t player_count = 0;
  bool operator==(const Status&) const = default;
};

// What do_register replies for a 2xx answer.
struct RegisterResult {
  std::string resp;  // the reply body, unchanged and unparsed
  bool can_login = false;
  bool operator==(const RegisterResult&) const = default;
};

core::Result<InfoResponse> parse_info_response(std::string_view body);
core::Result<RefreshResponse> parse_refresh_response(std::string_view body);
core::Result<CookieResponse> parse_cookie_response(std::string_view body);
core::Result<AccountInfoResponse> parse_account_info(std::string_view body);
core::Result<Status> parse_status(std::string_view body);

AccountInfo account_info_from(const AccountInfoResponse& response);
// can_login exactly when the status is 201 (Created).
RegisterResult register_result(std::string body, int status);

// Compact replies for the front-end.
std::string info_response_to_json(const InfoResponse& info);
std::string refresh_response_to_json(const RefreshResponse& refresh);
std::string account_info_to_json(const AccountInfo& account);
std::string register_result_to_json(const RegisterResult& result);

}  // namespace api

template <>
struct core::json::Codec<api::InfoResponse> : core::json::RecordCodec<api::InfoResponse> {
  static const Record<api::InfoResponse>& record();
};
template <>
struct core::json::Codec<api::RefreshResponse> : core::json::RecordCodec<api::RefreshResponse> {
  static const Record<api::RefreshResponse>& record();
};
template <>
struct core::json::Codec<api::CookieResponse> : core::json::RecordCodec<api::CookieResponse> {
  static const Record<api::CookieResponse>& record();
};
template <>
struct core::json::Codec<api::AccountInfoResponse> : core::json::RecordCodec<api::AccountInfoResponse> {
  static const Record<api::AccountInfoResponse>& record();
};
template <>
struct core::json::Codec<api::AccountInfo> : core::json::RecordCodec<api::AccountInfo> {
  static const Record<api::AccountInfo>& record();
};
template <>
struct core::json::Codec<api::Status> : core::json::RecordCodec<api::Status> {
  static const Record<api::Status>& record();
};
template <>
struct core::json::Codec<api::RegisterResult> : core::json::RecordCodec<api::RegisterResult> {
  static const Record<api::RegisterResult>& record();
};
