#pragma once
// Seams for tests and local benchmarks; the launcher never calls these.
#include <filesystem>
#include <functional>
#include <optional>

#include "core/async.hpp"
#include "core/http.hpp"

namespace qxbuildtool::testing {

// Observes every fingerprint: `before` is awaited just before a file is hashed (it may hold the
// hash back), `after` is called once the hash is done. nullopt removes the seam.
struct FingerprintSeam {
  std::function<core::Task<void>(std::filesystem::path)> before;
  std::function<void(const std::filesystem::path&)> after;
};
void set_fingerprint_seam(std::optional<FingerprintSeam> seam);

// Replaces the client every remote download uses (e.g. to trust a test CA, or a shorter stall
// limit). The options replace the defaults whole; give stall_timeout yourself. The previous client
// stays alive, so downloads already running are not disturbed.
void use_download_client(core::http::ClientOptions options);

// What downloads use by default: no user agent, no total deadline, a 60-second stall limit.
core::http::ClientOptions default_download_client_options();

}  // namespace qxbuildtool::testing
