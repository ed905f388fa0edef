#pragma once
// The SOCKS5 side of the proxy: CONNECT only, with no authentication or username/password.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "pelrox/config.hpp"
#include "pelrox/conn.hpp"

namespace pelrox {

core::Task<std::expected<void, Socks5Error>> handle_socks5(ClientConnection& client, ProxyConfig config);
core::Task<IoResult<void>> send_socks5_reply(ClientConnection& client, std::uint8_t rep);

// Wire encoding and decoding, free of I/O.
namespace socks5 {

inline constexpr std::uint8_t version = 0x05;
inline constexpr std::uint8_t method_none = 0x00;
inline constexpr std::uint8_t method_userpass = 0x02;
inline constexpr std::uint8_t method_unacceptable = 0xFF;

enum Reply : std::uint8_t {
  succeeded = 0x00,
  general_failure = 0x01,
  host_unreachable = 0x04,
  connection_refused = 0x05,
  command_not_supported = 0x07,
  address_type_not_supported = 0x08,
};

bool offers_userpass_method(std::span<const std::uint8_t> methods);
// The method to answer with, by whether the proxy has users.
std::uint8_t choose_method(bool have_users, std::span<const std::uint8_t> methods);
std::array<std::uint8_t, 10> reply_bytes(std::uint8_t rep);
std::uint8_t reply_for(const ConnectError& e);

std::string ipv4_target(std::span<const std::uint8_t, 4> addr, std::uint16_t port);
std::string ipv6_target(std::span<const std::uint8_t, 16> addr, std::uint16_t port);
// RFC 5952 text; an IPv4-mapped address ends in dotted decimal.
std::string ipv6_text(std::span<const std::uint8_t, 16> addr);

}  // namespace socks5

inline bool offers_userpass_method(std::span<const std::uint8_t> methods) {
  return socks5::offers_userpass_method(methods);
}

}  // namespace pelrox
