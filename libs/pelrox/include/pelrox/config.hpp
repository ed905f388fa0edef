#pragma once
// The configuration of one asset proxy. A copy shares the base URL, the user table and the
// connection limit with its original and copies the rest.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"

namespace pelrox {

// User name -> bcrypt hash. Read-only once a proxy runs.
using UserTable = std::map<std::string, std::string, std::less<>>;

struct ProxyConfig {
  // Size of one socket read into a connection's pending bytes.
  std::size_t buffer_size = 4096;
  // Prefixed to origin-form request targets of the HTTP side.
  std::shared_ptr<const std::string> base_url;
  // Empty: no authentication required.
  std::shared_ptr<const UserTable> users;
  // One permit per open client connection.
  std::shared_ptr<core::FifoSemaphore> connection_limit;
  // Bound on connecting to a target.
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  // Bound on a client's handshake (first byte to the end of the SOCKS5 request or HTTP request),
  // and on a TLS handshake with an origin; a client that sends nothing is dropped after it.
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(30);
  // A relay with no byte moving in either direction for this long is ended.
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(300);
};

inline constexpr std::size_t default_connection_limit = 1024;

ProxyConfig new_proxy_config();
void set_base_url(ProxyConfig& config, std::string url);
std::shared_ptr<const UserTable> new_user_table();
// A table with the given accounts (the launcher itself never fills one; tools and tests do).
std::shared_ptr<const UserTable> make_user_table(UserTable users);

}  // namespace pelrox
