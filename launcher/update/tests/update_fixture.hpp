#pragma once
// What the update tests share: an environment of their own, the shared client trusting the test
// CA; release files are signed with test_support::SigningKey.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/file_write.hpp"
#include "core/http.hpp"
#include "platform/known_folders.hpp"
#include "test_support/minisign.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

namespace update_test {

using test_support::base64;
using test_support::SigningKey;

inline platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

inline void trust_test_ca() {
  core::http::testing::replace_shared_client(test_support::trusting_test_ca(core::http::shared_client_options()));
}

}  // namespace update_test
