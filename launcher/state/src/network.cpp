/*
 * Turns a game server address into "ipv4:port" text and tests whether a web file exists. The port
 * is checked first, then a numeric IPv4 host ends the work at once, and other hosts go to the
 * resolver the caller passes in. Address failures come back as errors, while the web check folds a
 * failed request into false.
 */
#include "state/network.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string_view>

#include "core/log.hpp"

namespace state {
namespace ip = boost::asio::ip;

namespace {

constinit core::log::Target kUtilLog{"gravlin::util"};

// An unsigned 16-bit decimal: an optional "+", then digits only, read left to right so that the
// first problem met decides the error.
core::Result<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return core::fail("cannot parse integer from empty string");
  std::size_t i = 0;
  if (text[0] == '+') {
    if (text.size() == 1) return core::fail("invalid digit found in string");
    i = 1;
  }
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return core::fail("invalid digit found in string");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value at 65535 or less before the next step, so the largest
    // product is 655359 and 32 bits can't overflow. "65536" fails on its last digit.
    if (value > 65535) return core::fail("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

core::Task<core::Result<std::vector<ip::address>>> system_resolve(std::string host) {
  ip::tcp::resolver resolver(co_await boost::asio::this_coro::executor);
  // No flags: "only address families configured here" would refuse localhost on a machine whose
  // only interface is the loopback.
  auto [ec, results] =
      co_await resolver.async_resolve(host, "", ip::resolver_base::flags(), boost::asio::as_tuple(core::use_task));
  if (ec) co_return core::fail(ec.message());
  std::vector<ip::address> out;
  for (const auto& entry : results) out.push_back(entry.endpoint().address());
  co_return out;
}

core::Task<core::Result<std::string>> resolve_server_address(std::string address, Resolver resolve) {
  // This view points into the coroutine's own parameter, which lives in its frame, so it stays
  // valid across the co_await below.
  const std::string_view text = address;
  const auto first = text.find(':');
  const std::string host(text.substr(0, first));
  std::uint16_t port = kDefaultGamePort;
  if (first != std::string_view::npos) {
    auto rest = text.substr(first + 1);
    // The port ends at a second colon, if there is one: "host:80:x" gives "80". For "host:" the
    // text is empty, which parse_port refuses.
    auto port_text = rest.substr(0, rest.find(':'));
    auto parsed = parse_port(port_text);
    if (!parsed) co_return std::unexpected(parsed.error());
    port = *parsed;
  }

  boost::system::error_code ec;
  ip::make_address_v4(host, ec);
  if (!ec) co_return address;

  auto answer = co_await resolve(host);
  // A failed lookup and an answer with only IPv6 addresses end in the same error below; the
  // resolver's own message is not passed on.
  if (answer) {
    for (const auto& a : *answer) {
      if (!a.is_v4()) continue;
      std::string ipv4 = a.to_string();
      kUtilLog->debug("Resolved {} to {}", host, ipv4);
      co_return fmt::format("{}:{}", ipv4, port);
    }
  }
  co_return core::fail("Failed to resolve game server address {}", address);
}

core::Task<bool> web_file_exists(std::string url, core::http::Client& client) {
  auto response = co_await client.head(std::move(url));
  if (!response) {
    kUtilLog->warn("Failed to check if web file exists: {}", response.error().message);
    co_return false;
  }
  co_return response->ok();
}

core::Task<bool> web_file_exists(std::string url) {
  co_return co_await web_file_exists(std::move(url), core::http::shared_client());
}

}  // namespace state
