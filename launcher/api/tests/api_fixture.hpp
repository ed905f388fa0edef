#pragma once
// A launcher state with two servers (one with an API endpoint on the fake game server, one plain),
// the shared client trusting the test CA, and a way to run the commands to completion.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/http.hpp"
#include "core/uuid.hpp"
#include "state/app_state.hpp"
#include "test_support/fake_game_server.hpp"
#include "test_support/run_here.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

namespace api_test {

inline void trust_test_ca(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto options = test_support::trusting_test_ca(core::http::shared_client_options());
  options.total_timeout = limit;
  core::http::testing::replace_shared_client(std::move(options));
}

// "ok:{reply}" or "err:{text}", so a table of cases reads as one string each.
inline std::string text_of(const core::Result<std::string>& r) { return r ? "ok:" + *r : "err:" + r.error().message; }

class ApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { trust_test_ca(); }

  ApiTest() {
    paths.app_data_dir = dir.path() / "data";
    auto s = shared.lock_blocking();
    s->servers.push_back(state::ServerEntry{
        server, std::string("Fake"), false, state::ServerEntry::Endpoint{std::string("some-version"), game.endpoint()}});
    s->servers.push_back(state::ServerEntry{plain, std::string("Plain"), true, state::ServerEntry::Simple{"127.0.0.1", "v"}});
  }

  ~ApiTest() override { trust_test_ca(); }  // a test may have shortened the limit

  template <class T>
  T run(core::Task<T> task) {
    return test_support::run_here(std::move(task), std::chrono::seconds(30));
  }

  // The first server entry with this UUID.
  state::ServerEntry entry(const core::Uuid& uuid) {
    auto s = shared.lock_blocking();
    for (const auto& e : s->servers)
      if (e.uuid == uuid) return e;
    ADD_FAILURE() << "no server " << uuid.to_string();
    return {};
  }

  TestDir dir;
  state::AppStatics paths;
  state::SharedState shared;
  test_support::FakeGameServer game;
  const core::Uuid server = core::Uuid::random_v4();
  const core::Uuid plain = core::Uuid::random_v4();
  const core::Uuid unknown = core::Uuid::random_v4();
};

}  // namespace api_test
