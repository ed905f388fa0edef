/*
 * Builds a proxy configuration whose user table and base URL are immutable shared objects:
 * set_base_url swaps in a new string, so copies of the configuration made earlier keep the old
 * one.
 */
#include "pelrox/config.hpp"

namespace pelrox {

ProxyConfig new_proxy_config() {
  ProxyConfig c;
  c.users = new_user_table();
  c.connection_limit = std::make_shared<core::FifoSemaphore>(default_connection_limit);
  return c;
}

void set_base_url(ProxyConfig& config, std::string url) {
  config.base_url = std::make_shared<const std::string>(std::move(url));
}

std::shared_ptr<const UserTable> new_user_table() { return std::make_shared<const UserTable>(); }

std::shared_ptr<const UserTable> make_user_table(UserTable users) {
  return std::make_shared<const UserTable>(std::move(users));
}

}  // namespace pelrox
