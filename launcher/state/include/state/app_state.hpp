#pragma once
// The launcher's whole mutable state, its loading from the state files and its saving back.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/async.hpp"
#include "core/events.hpp"
#include "core/task_group.hpp"
#include "core/uuid.hpp"
#include "state/launch_profiles.hpp"
#include "state/paths.hpp"
#include "state/servers.hpp"
#include "state/settings.hpp"
#include "state/tokens.hpp"
#include "state/versions.hpp"

namespace launch {
struct PreparedLaunch;  // built by the launch preparation; the state only holds it
}

namespace state {

// A running local asset proxy: its address, the owner of its listener task, its users.
struct ProxyEntry {
  std::string proxy_url;
  std::shared_ptr<core::TaskGroup> task;  // cancelling it stops the listener
  std::uint64_t users = 0;
};

// What only the running process knows and the main thread must read without waiting for the state
// lock: the running games and the pending-quit flag.
class ProcessFacts {
 public:
  // Counts one running game for as long as it lives.
  class GameHold {
   public:
    GameHold() = default;
    explicit GameHold(std::shared_ptr<ProcessFacts> facts) : facts_(std::move(facts)) {
      if (facts_) facts_->running_.fetch_add(1);
    }
    GameHold(GameHold&& o) noexcept = default;
    GameHold& operator=(GameHold&& o) noexcept {
      if (this != &o) {
        release();
        facts_ = std::move(o.facts_);
      }
      return *this;
    }
    ~GameHold() { release(); }
    void release() {
      if (facts_) std::exchange(facts_, nullptr)->running_.fetch_sub(1);
    }

   private:
    std::shared_ptr<ProcessFacts> facts_;
  };

  // Counts one running game of a version for as long as it lives: while any is counted, that
  // version's cache folders are in use and are never moved, copied away or removed.
  class VersionHold {
   public:
    VersionHold() = default;
    VersionHold(std::shared_ptr<ProcessFacts> facts, const core::Uuid& version)
        : facts_(std::move(facts)), version_(version) {
      if (facts_) facts_->add_version_user(version_);
    }
    VersionHold(VersionHold&& o) noexcept = default;
    VersionHold& operator=(VersionHold&& o) noexcept {
      if (this != &o) {
        release();
        facts_ = std::move(o.facts_);
        version_ = o.version_;
      }
      return *this;
    }
    ~VersionHold() { release(); }
    void release() {
      if (facts_) std::exchange(facts_, nullptr)->remove_version_user(version_);
    }

   private:
    std::shared_ptr<ProcessFacts> facts_;
    core::Uuid version_;
  };

  std::size_t running_games() const { return running_.load(); }
  // The running games of this version.
  std::size_t games_using(const core::Uuid& version) const {
    std::lock_guard lock(versions_m_);
    auto it = versions_.find(version);
    return it == versions_.end() ? 0 : it->second;
  }
  bool windows_hidden() const { return windows_hidden_.load(); }
  void set_windows_hidden(bool hidden) { windows_hidden_.store(hidden); }

 private:
  void add_version_user(const core::Uuid& version) {
    std::lock_guard lock(versions_m_);
    ++versions_[version];
  }
  void remove_version_user(const core::Uuid& version) {
    std::lock_guard lock(versions_m_);
    if (auto it = versions_.find(version); it != versions_.end() && --it->second == 0) versions_.erase(it);
  }

  std::atomic<std::size_t> running_{0};
  std::atomic<bool> windows_hidden_{false};
  mutable std::mutex versions_m_;
  std::unordered_map<core::Uuid, std::size_t> versions_;
};

inline ProcessFacts::GameHold hold_game(const std::shared_ptr<ProcessFacts>& facts) {
  return ProcessFacts::GameHold(facts);
}

// Marks a version's cache folders as used by one running game, for as long as the hold lives.
inline ProcessFacts::VersionHold hold_version(const std::shared_ptr<ProcessFacts>& facts, const core::Uuid& version) {
  return ProcessFacts::VersionHold(facts, version);
}

// A queued link activation.
struct ProtocolActivation {
  enum class Type { add_server, show_existing_server, launch_server };
  Type type = Type::add_server;
  std::variant<NewServerDetails, core::Uuid> payload;
};
// {"type":"add_server","payload":{...}} or {"type":"launch_server","payload":"uuid"}
std::string activations_to_json(const std::vector<ProtocolActivation>& list);

struct AppState {
  Config config;
  std::vector<LaunchProfile> launch_profiles;
  VersionList versions;
  std::vector<ServerEntry> servers;
  std::vector<core::Uuid> favorites;
  std::vector<ProtocolActivation> pending_activations;
  std::shared_ptr<launch::PreparedLaunch> prepared_launch;
  TokenMap tokens;
  TokenMap temporary_tokens;
  std::map<std::string, ProxyEntry> proxies;
  std::shared_ptr<ProcessFacts> running_games = std::make_shared<ProcessFacts>();
  bool config_writable = false;
  // An existing file that could not be read is left as it is by the next save, until a change of
  // what it stores makes the state the truth again.
  bool servers_writable = true;
  bool launch_profiles_writable = true;
  bool tokens_writable = true;

  bool windows_hidden() const { return running_games->windows_hidden(); }
  void set_windows_hidden(bool hidden) { running_games->set_windows_hidden(hidden); }
};

// The state and its lock, for the whole process.
using SharedState = core::Locked<AppState>;

// The start-up state: default settings, nothing loaded.
AppState startup_state(const AppStatics& paths);

core::Result<Config> load_config(const AppStatics& paths);
// The saved interface language, "en" when the settings file can't be read.
std::string load_language(const AppStatics& paths);

// Builds a state from the state files. Fails only when the built-in settings are missing or broken
// ("Default config not found: ..." / "Default config is invalid: ...").
core::Result<AppState> load_app_state(core::EventSink& sink, const AppStatics& paths);

// Writes the four state files; every failure is logged, none is returned.
void save_app_state(const AppState& state, const AppStatics& paths);

// One user of the proxy of this asset URL is done; the last one stops it.
void release_proxy(AppState& state, const std::string& asset_url);

// Saved servers whose version text is this identifier, exactly.
std::size_t count_servers_using_version(const AppState& state, const core::Uuid& version);

// The upstream client's versions and servers, from its folder beside the application-data folder.
core::Result<std::size_t> import_halvest_versions(AppState& state, const AppStatics& paths);
core::Result<std::size_t> import_halvest_servers(AppState& state, const AppStatics& paths);

}  // namespace state
