/*
 * Plays a game server for tests by answering HTTP requests from state held in memory, on top of an
 * HttpsServer whose fallback handler is answer(). Tests fill the state through the setters; a
 * request meets the overrides first, then the read-only content, then the account handlers.
 * Signing in trades a password for a login token, and /auth/session trades that for a session
 * token, which the account details, updates, cookies and the feed ask for. The mutex m_ guards the
 * state, because tests call from their own threads while the handlers run on the server's thread.
 */
#include "test_support/fake_game_server.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/uuid.hpp"
#include "test_support/images.hpp"

namespace test_support {
namespace {

// The string members of a JSON object body; nullopt when the body is no object or a wanted key is
// missing or not a string (null is allowed where `nullable` says so and reads as "").
std::optional<std::map<std::string, std::string>> read_fields(const std::string& body,
                                                              std::initializer_list<std::string_view> keys,
                                                              std::initializer_list<std::string_view> nullable = {}) {
  auto doc = core::json::Document::parse(body);
  if (!doc || doc->root().kind() != core::json::Kind::object) return std::nullopt;
  std::map<std::string, std::string> out;
  // Only the wanted keys are looked up, so extra members in the body pass unnoticed.
  for (auto key : keys) {
    auto v = doc->root().find(key);
    if (!v) return std::nullopt;
    if (v->kind() == core::json::Kind::string) {
      out[std::string(key)] = std::string(v->string());
    } else if (v->is_null() && std::find(nullable.begin(), nullable.end(), key) != nullable.end()) {
      out[std::string(key)] = "";
    } else {
      return std::nullopt;
    }
  }
  return out;
}

Reply malformed() { return Reply::text("Malformed request", 400); }
Reply unauthorized() { return Reply::text("Unauthorized", 401); }

// The scheme must match exactly, case included, and the rest is taken unchanged: "Bearer abc"
// gives "abc" (7 is the length of "Bearer "), while "bearer abc" gives nullopt.
std::optional<std::string> bearer(const RecordedRequest& r) {
  auto h = r.header("Authorization");
  if (!h || !h->starts_with("Bearer ")) return std::nullopt;
  return h->substr(7);
}

// The kind becomes the start of the token, so a login token can't equal a session token, and a
// test failure shows which of them was sent.
std::string fresh_token(std::string_view kind) { return fmt::format("{}-{}", kind, core::Uuid::random_v4().to_string()); }

}  // namespace

FakeGameServer::FakeGameServer(ServerOptions options) : http_(std::make_unique<HttpsServer>(options)) {
  endpoint_ = http_->endpoint();
  // The fallback runs only when no route added through http() fits, so a test can put its own
  // route in front of answer(). Both handlers capture this, so the object must stay at its address
  // while the server runs.
  http_->fallback([this](const RecordedRequest& r) { return answer(r); });
  http_->websocket("/feed", [this](const RecordedRequest& r) -> std::optional<std::vector<std::string>> {
    std::lock_guard lock(m_);
    // Without a valid session token the result is nullopt, which makes the server refuse the
    // upgrade with 401.
    if (!session_account(r)) return std::nullopt;
    return feed_events_;
  });
}

// Applies to feeds that connect afterwards; an open one is already sending its own copy.
void FakeGameServer::set_feed_events(std::vector<std::string> messages) {
  std::lock_guard lock(m_);
  feed_events_ = std::move(messages);
}

void FakeGameServer::serve_launcher_images() {
  std::lock_guard lock(m_);
  files_["/launcher/icon.ico"] = Reply::bytes(make_ico(64, 0x2f7d6d), "image/vnd.microsoft.icon");
  files_["/launcher/logo.png"] = Reply::bytes(make_png(480, 160, 0x3a9ad9), "image/png");
  files_["/launcher/background.png"] = Reply::bytes(make_png(1280, 720, 0x1d2b3a, false), "image/png");
  files_["/launcher/discord.png"] = Reply::bytes(make_png(128, 128, 0x7a5cc4), "image/png");
  files_["/announcements.png"] = Reply::bytes(make_png(600, 200, 0xd98b3a), "image/png");
  files_["/privacy"] = Reply::bytes("<!doctype html><title>Privacy</title><p>This server keeps nothing about you.</p>\n",
                                    "text/html; charset=utf-8");
}

// Prefixes are tried in the order they were added, and one that lacks the file passes the request
// on to the next, so two builds may share a prefix.
void FakeGameServer::serve_build(std::string prefix, BuildFiles files) {
  std::lock_guard lock(m_);
  builds_.emplace_back(std::move(prefix), std::make_shared<const BuildFiles>(std::move(files)));
}

void FakeGameServer::set_release_feed(std::string latest_json, std::string beta_json) {
  std::lock_guard lock(m_);
  files_["/releases/launcher/latest.json"] = Reply::json(std::move(latest_json));
  files_["/releases/launcher/latest-beta.json"] = Reply::json(std::move(beta_json));
}

FakeGameServer::~FakeGameServer() = default;

// Must not be called after stop(), which empties http_. endpoint_ is a copy made in the
// constructor, so endpoint() and url() keep working then.
HttpsServer& FakeGameServer::http() { return *http_; }
std::string FakeGameServer::endpoint() const { return endpoint_; }
std::string FakeGameServer::url(std::string_view path) const { return fmt::format("https://{}{}", endpoint_, path); }

// Destroying the server joins its thread, so no handler runs once this returns. m_ must not be
// held here: a handler waiting for it would keep the thread from ending.
void FakeGameServer::stop() { http_.reset(); }

void FakeGameServer::set_info(Info info) {
  std::lock_guard lock(m_);
  info_ = std::move(info);
}

FakeGameServer::Info FakeGameServer::info() const {
  std::lock_guard lock(m_);
  return info_;
}

// Works on a copy fetched through info(), which takes m_ itself; answer() therefore calls this
// before it locks.
std::string FakeGameServer::info_json() const {
  Info i = info();
  core::json::Writer w;
  w.begin_object();
  w.key("server_name");
  w.write_string(i.server_name);
  w.key("api_version");
  w.write_string(i.api_version);
  w.key("secure_apis_enabled");
  w.write_bool(i.secure_apis_enabled);
  w.key("game_versions");
  w.begin_array();
  for (const auto& v : i.game_versions) w.write_string(v);
  w.end_array();
  w.key("login_address");
  w.write_string(i.login_address);
  w.key("email_required");
  w.write_bool(i.email_required);
  w.key("custom_loading_screen");
  w.write_bool(i.custom_loading_screen);
  w.end_object();
  return w.take();
}

void FakeGameServer::set_announcements(std::string markdown) {
  std::lock_guard lock(m_);
  announcements_ = std::move(markdown);
}

void FakeGameServer::set_player_count(std::uint64_t count) {
  std::lock_guard lock(m_);
  player_count_ = count;
}

// The name is what follows "/versions/" in the request path; adding it again replaces the
// manifest.
void FakeGameServer::add_manifest(std::string name, std::string json) {
  std::lock_guard lock(m_);
  manifests_[std::move(name)] = std::move(json);
}

void FakeGameServer::add_account(std::string username, std::string password, std::string email) {
  std::lock_guard lock(m_);
  // The username is copied here because the next line moves it into the key. An existing account
  // of that name is overwritten, where register_account() would answer 409.
  Account a{username, std::move(password), std::move(email)};
  accounts_[std::move(username)] = std::move(a);
}

std::optional<FakeGameServer::Account> FakeGameServer::account(const std::string& username) const {
  std::lock_guard lock(m_);
  auto it = accounts_.find(username);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

// The account is created whatever the status is; a value other than 201 also switches the reply
// text to the one that asks for confirmation.
void FakeGameServer::set_register_status(unsigned status) {
  std::lock_guard lock(m_);
  register_status_ = status;
}

// The suffix goes into the sign-in reply only. login_tokens_ keeps the bare token, so a client has
// to strip the suffix before it asks for a session.
void FakeGameServer::set_token_suffix(std::string suffix) {
  std::lock_guard lock(m_);
  token_suffix_ = std::move(suffix);
}

std::vector<std::string> FakeGameServer::login_tokens() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& [token, user] : login_tokens_) out.push_back(token);
  return out;
}

std::vector<std::string> FakeGameServer::session_tokens() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& [token, user] : session_tokens_) out.push_back(token);
  return out;
}

std::vector<std::string> FakeGameServer::otp_requests() const {
  std::lock_guard lock(m_);
  return otp_requests_;
}

// Counts from the moment a cookie is issued and leaves earlier cookies alone. A negative lifetime
// gives cookies that have already expired.
void FakeGameServer::set_cookie_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(m_);
  cookie_lifetime_ = lifetime;
}

std::vector<std::string> FakeGameServer::cookies() const {
  std::lock_guard lock(m_);
  return cookies_;
}

// Matches the exact method and the path without its query, so an override for GET leaves HEAD
// alone. The usual handler is skipped with all its effects: an overridden POST to /auth issues no
// token.
void FakeGameServer::override_route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(m_);
  overrides_.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

void FakeGameServer::clear_override(const std::string& method, const std::string& path) {
  std::lock_guard lock(m_);
  overrides_.erase({method, path});
}

Reply FakeGameServer::answer(const RecordedRequest& r) {
  {
    // The lock ends with this block, because info_json() and the account handlers below take m_
    // themselves.
    std::lock_guard lock(m_);
    if (auto it = overrides_.find({r.method, r.path}); it != overrides_.end()) return it->second;
  }
  const std::string& p = r.path;
  // HEAD gets the whole GET reply here; the server leaves the body out when it sends it.
  if (r.method == "GET" || r.method == "HEAD") {
    if (p == "/") return Reply::json(info_json());
    std::lock_guard lock(m_);
    if (p == "/announcements.md") return Reply::bytes(announcements_, "text/markdown; charset=utf-8");
    if (p == "/status") return Reply::json(fmt::format(R"({{"player_count":{}}})", player_count_));
    if (auto it = files_.find(p); it != files_.end()) return it->second;
    for (const auto& [prefix, build] : builds_) {
      if (!p.starts_with(prefix)) continue;
      // The prefix is cut off as it stands, so it needs its closing slash: "/build/" turns
      // "/build/main.unity3d" into "main.unity3d".
      if (const std::string* content = build->file(std::string_view(p).substr(prefix.size())))
        return Reply::bytes(*content);
    }
    if (p.starts_with("/versions/")) {
      // 10 is the length of "/versions/", so "/versions/abc" looks up "abc".
      auto it = manifests_.find(p.substr(10));
      if (it != manifests_.end()) return Reply::json(it->second);
      return Reply::text("Version not found", 404);
    }
  }
  if (r.method == "GET" && p == "/account") return account_info(r);
  if (r.method == "POST") {
    if (p == "/account/register") return register_account(r);
    if (p == "/auth") return sign_in(r);
    if (p == "/auth/session") return session(r);
    if (p == "/account/otp") return otp(r);
    if (p == "/account/update/email") return update_email(r);
    if (p == "/account/update/password") return update_password(r);
    if (p == "/cookie") return cookie(r);
  }
  return Reply::text("Not Found", 404);
}

Reply FakeGameServer::register_account(const RecordedRequest& r) {
  // The email key has to be present but may be null, which then reads as an empty address.
  auto f = read_fields(r.body, {"username", "password", "email"}, {"email"});
  if (!f) return malformed();
  std::lock_guard lock(m_);
  const std::string& name = (*f)["username"];
  // Checked before the address, so a taken name gives 409 even when the e-mail is missing too.
  if (accounts_.contains(name)) return Reply::text("Username already taken", 409);
  if (info_.email_required && (*f)["email"].empty()) return Reply::text("Email is required", 400);
  accounts_[name] = Account{name, (*f)["password"], (*f)["email"]};
  if (register_status_ == 201) return Reply::text("Account created", 201);
  return Reply::text("Account created; confirm it from the e-mail we sent", register_status_);
}

Reply FakeGameServer::sign_in(const RecordedRequest& r) {
  auto f = read_fields(r.body, {"username", "password"});
  if (!f) return malformed();
  std::lock_guard lock(m_);
  auto it = accounts_.find((*f)["username"]);
  // An unknown name and a wrong password get the same reply.
  if (it == accounts_.end() || it->second.password != (*f)["password"]) return Reply::text("Invalid credentials", 401);
  std::string token = fresh_token("login");
  // Earlier tokens of the same account stay valid, so a client may sign in several times.
  login_tokens_.emplace_back(token, it->first);
  return Reply::text(token + token_suffix_);
}

// The login token is not used up: presenting it again opens a further session beside the first.
Reply FakeGameServer::session(const RecordedRequest& r) {
  auto token = bearer(r);
  std::lock_guard lock(m_);
  for (const auto& [t, user] : login_tokens_) {
    if (token && t == *token) {
      std::string session = fresh_token("session");
      session_tokens_.emplace_back(session, user);
      core::json::Writer w;
      w.begin_object();
      w.key("username");
      w.write_string(user);
      w.key("session_token");
      w.write_string(session);
      w.end_object();
      return Reply::json(w.take());
    }
  }
  return unauthorized();
}

// The caller must hold m_ and keep it for as long as it uses the result, which points into
// accounts_. Null stands for a missing or unknown token as well as for an account that is not
// there; login tokens don't count.
FakeGameServer::Account* FakeGameServer::session_account(const RecordedRequest& r) {
  auto token = bearer(r);
  if (!token) return nullptr;
  for (const auto& [t, user] : session_tokens_) {
    if (t == *token) {
      auto it = accounts_.find(user);
      return it == accounts_.end() ? nullptr : &it->second;
    }
  }
  return nullptr;
}

Reply FakeGameServer::account_info(const RecordedRequest& r) {
  std::lock_guard lock(m_);
  Account* a = session_account(r);
  if (!a) return unauthorized();
  core::json::Writer w;
  w.begin_object();
  w.key("username");
  w.write_string(a->username);
  w.key("email");
  w.write_string(a->email);
  w.end_object();
  return Reply::json(w.take());
}

Reply FakeGameServer::update_email(const RecordedRequest& r) {
  std::lock_guard lock(m_);
  Account* a = session_account(r);
  if (!a) return unauthorized();
  // The body is read after the token check, so a bad token gives 401 even when the body is
  // malformed.
  auto f = read_fields(r.body, {"new_email"});
  if (!f) return malformed();
  a->email = (*f)["new_email"];
  return Reply::text("Email updated");
}

Reply FakeGameServer::update_password(const RecordedRequest& r) {
  std::lock_guard lock(m_);
  Account* a = session_account(r);
  if (!a) return unauthorized();
  auto f = read_fields(r.body, {"new_password"});
  if (!f) return malformed();
  if ((*f)["new_password"].empty()) return Reply::text("Password too short", 400);
  // Tokens name the user and not the password, so sessions opened before the change go on working.
  a->password = (*f)["new_password"];
  return Reply::status_only(204);
}

Reply FakeGameServer::cookie(const RecordedRequest& r) {
  std::lock_guard lock(m_);
  Account* a = session_account(r);
  if (!a) return unauthorized();
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string value = fresh_token("cookie");
  cookies_.push_back(value);
  core::json::Writer w;
  w.begin_object();
  w.key("username");
  w.write_string(a->username);
  w.key("cookie");
  w.write_string(value);
  w.key("expires");
  // Seconds since the Unix epoch: issued at 1700000000 with a lifetime of 3600, the cookie expires
  // at 1700003600.
  w.write_signed((now + cookie_lifetime_).count());
  w.end_object();
  return Reply::json(w.take());
}

// Needs no token and doesn't look the address up, so one without an account gets the same reply
// and is recorded as well.
Reply FakeGameServer::otp(const RecordedRequest& r) {
  auto f = read_fields(r.body, {"email"});
  if (!f) return malformed();
  std::lock_guard lock(m_);
  otp_requests_.push_back((*f)["email"]);
  return Reply::text("OTP sent");
}

}  // namespace test_support
