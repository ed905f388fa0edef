#pragma once
// The network look-ups made before a connection: the game server's address, and whether a web file
// is there. Log records carry the target gravlin::util.
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/http.hpp"

namespace state {

// The game server's port when an address names none.
inline constexpr std::uint16_t kDefaultGamePort = 23000;

// The name resolver seam: the addresses a host name resolves to, in the resolver's order.
using Resolver = std::function<core::Task<core::Result<std::vector<boost::asio::ip::address>>>(std::string host)>;

// The system's resolver (getaddrinfo, through asio's resolver).
core::Task<core::Result<std::vector<boost::asio::ip::address>>> system_resolve(std::string host);

// "host" or "host:port" -> an IPv4 literal is returned as given; a name becomes its first IPv4
// address and the port ("1.2.3.4:23000"). Port errors: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type"; a failed lookup:
// "Failed to resolve game server address {address}".
core::Task<core::Result<std::string>> resolve_server_address(std::string address, Resolver resolve = system_resolve);

// One HEAD request: true for a 2xx answer; false for any other status, or (after a warning
// "Failed to check if web file exists: {}") when no answer came. Without a client: the shared one.
core::Task<bool> web_file_exists(std::string url);
core::Task<bool> web_file_exists(std::string url, core::http::Client& client);

}  // namespace state
