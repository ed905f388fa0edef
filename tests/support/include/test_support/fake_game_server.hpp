#pragma once
// A game server's HTTPS API for tests, on the in-process HTTPS test server: its self-description,
// announcements, player count and build manifests, and a small account service (registration,
// sign-in with login tokens, sessions, account details, one-time codes, e-mail and password
// changes, session cookies) that behaves like a real one.
//
//   test_support::FakeGameServer game;
//   game.add_account("ana", "pw", "ana@example.test");
//   game.set_info({.server_name = "Test", .game_versions = {uuid_text}});
//   game.add_manifest(uuid_text, manifest_json);          // served at /versions/{uuid_text}
//   ... point an Endpoint server entry at game.endpoint() ...
//   game.override_route("POST", "/auth", test_support::Reply::stall());  // a fault, until cleared
//   game.http().requests()                                // everything it was sent
//
// Answers of the account service:
//   POST /account/register {"username","password","email"}: 409 when the name is taken, 400 when
//     the server requires an e-mail address and none came, else the register status (201 unless
//     set) with a text body; the account exists from then on.
//   POST /auth {"username","password"}: 200 with a fresh login token as plain text (followed by the
//     token suffix, if set), 401 otherwise.
//   POST /auth/session with "Bearer {login token}": {"username","session_token"}; 401 otherwise.
//   GET /account, POST /account/update/email {"new_email"}, POST /account/update/password
//     {"new_password"} (400 for an empty one), POST /cookie: "Bearer {session token}", 401 otherwise.
//   POST /account/otp {"email"}: 200, recorded.
//   A body that is not the expected JSON object: 400 "Malformed request".
//
// Also, when asked: the event feed at /feed over WebSocket (a session bearer token, else 401;
// then the feed's messages), the launcher images under /launcher/ with the announcements image
// and privacy page, a generated build's files under a path prefix, and the launcher's release
// feed. The images are plain HTTP too when the server was made with `plain_too`.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/generated_build.hpp"
#include "test_support/https_server.hpp"

namespace test_support {

class FakeGameServer {
 public:
  struct Info {
    std::string server_name = "Fake Server";
    std::string api_version = "1.0.0";
    bool secure_apis_enabled = true;
    std::vector<std::string> game_versions;
    std::string login_address = "127.0.0.1";
    bool email_required = false;
    bool custom_loading_screen = false;
  };

  struct Account {
    std::string username;
    std::string password;
    std::string email;  // empty: none
  };

  explicit FakeGameServer(ServerOptions options = {});
  ~FakeGameServer();
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  // The server underneath: recorded requests, the wrong certificate, gates. Not after stop().
  HttpsServer& http();
  std::string endpoint() const;  // "127.0.0.1:PORT", what a server entry holds
  std::string url(std::string_view path = "") const;

  // Closes the port: from now on nothing answers at endpoint().
  void stop();

  // ---- what the server says about itself ----
  void set_info(Info info);
  Info info() const;
  // The JSON the root path answers with (the Info record's seven keys).
  std::string info_json() const;
  void set_announcements(std::string markdown);
  void set_player_count(std::uint64_t count);
  // A manifest served at "/versions/{name}" (name as it appears in the path, e.g. "{uuid}.json").
  void add_manifest(std::string name, std::string json);

  // ---- the rest of the host ----
  // The messages every feed connection gets, in order (JSON texts of game events).
  void set_feed_events(std::vector<std::string> messages);
  // icon.ico, logo.png, background.png, discord.png under /launcher/, /announcements.png, /privacy.
  void serve_launcher_images();
  // The build's files at prefix + name (e.g. "/build/main.unity3d"); its manifest is separate.
  void serve_build(std::string prefix, BuildFiles files);
  // The channel files "/releases/launcher/latest.json" and "latest-beta.json".
  void set_release_feed(std::string latest_json, std::string beta_json);

  // ---- the account service ----
  void add_account(std::string username, std::string password, std::string email = "");
  std::optional<Account> account(const std::string& username) const;
  void set_register_status(unsigned status);
  // Appended to every login token the server hands out (e.g. "\n").
  void set_token_suffix(std::string suffix);
  // Tokens handed out so far, without the suffix, oldest first.
  std::vector<std::string> login_tokens() const;
  std::vector<std::string> session_tokens() const;
  std::vector<std::string> otp_requests() const;  // the addresses codes were sent to
  // The "expires" of cookies from now on: the current time plus this (negative: already expired).
  void set_cookie_lifetime(std::chrono::seconds lifetime);
  std::vector<std::string> cookies() const;

  // ---- faults ----
  // Every request for this method and path gets this reply instead of the fake's own answer.
  void override_route(std::string method, std::string path, Reply reply);
  void clear_override(const std::string& method, const std::string& path);

 private:
  Reply answer(const RecordedRequest& request);
  Reply register_account(const RecordedRequest& request);
  Reply sign_in(const RecordedRequest& request);
  Reply session(const RecordedRequest& request);
  Reply account_info(const RecordedRequest& request);
  Reply update_email(const RecordedRequest& request);
  Reply update_password(const RecordedRequest& request);
  Reply cookie(const RecordedRequest& request);
  Reply otp(const RecordedRequest& request);
  // The account a session bearer token belongs to; nullptr when none.
  Account* session_account(const RecordedRequest& request);

  mutable std::mutex m_;
  Info info_;
  std::string announcements_ = "# News\n\nNothing yet.\n";
  std::uint64_t player_count_ = 0;
  std::map<std::string, std::string> manifests_;
  std::map<std::string, Account> accounts_;
  unsigned register_status_ = 201;
  std::string token_suffix_;
  std::vector<std::pair<std::string, std::string>> login_tokens_;    // token, user
  std::vector<std::pair<std::string, std::string>> session_tokens_;  // token, user
  std::vector<std::string> otp_requests_;
  std::vector<std::string> cookies_;
  std::chrono::seconds cookie_lifetime_{3600};
  std::map<std::pair<std::string, std::string>, Reply> overrides_;
  std::vector<std::string> feed_events_{R"("Started")"};
  std::map<std::string, Reply> files_;  // by path
  std::vector<std::pair<std::string, std::shared_ptr<const BuildFiles>>> builds_;  // prefix, files

  std::string endpoint_;
  std::unique_ptr<HttpsServer> http_;  // last: it stops before the rest goes
};

}  // namespace test_support
