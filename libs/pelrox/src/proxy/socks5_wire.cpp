/*
 * Holds the parts of SOCKS5 that need no connection: choosing a method, building replies and
 * turning binary addresses into "host:port" text. The results depend on the arguments alone. The
 * text forms are made for connect_target, which takes IPv6 addresses in brackets.
 */
#include <fmt/format.h>

#include <algorithm>

#include "pelrox/socks5.hpp"

namespace pelrox::socks5 {

bool offers_userpass_method(std::span<const std::uint8_t> methods) {
  return std::find(methods.begin(), methods.end(), method_userpass) != methods.end();
}

// With users configured only username/password will do. Without them no authentication is
// preferred, but a client that offers only username/password is still served, as an empty table
// accepts anyone.
std::uint8_t choose_method(bool have_users, std::span<const std::uint8_t> methods) {
  bool none = std::find(methods.begin(), methods.end(), method_none) != methods.end();
  bool userpass = offers_userpass_method(methods);
  if (have_users) return userpass ? method_userpass : method_unacceptable;
  if (none) return method_none;
  if (userpass) return method_userpass;
  return method_unacceptable;
}

std::array<std::uint8_t, 10> reply_bytes(std::uint8_t rep) { return {version, rep, 0x00, 0x01, 0, 0, 0, 0, 0, 0}; }

std::uint8_t reply_for(const ConnectError& e) {
  switch (e.kind) {
    case ConnectError::Kind::ResolveFailed: return host_unreachable;
    case ConnectError::Kind::Refused: return connection_refused;
    default: return general_failure;
  }
}

std::string ipv4_target(std::span<const std::uint8_t, 4> a, std::uint16_t port) {
  return fmt::format("{}.{}.{}.{}:{}", a[0], a[1], a[2], a[3], port);
}

std::string ipv6_text(std::span<const std::uint8_t, 16> a) {
  std::array<std::uint16_t, 8> w{};
  for (int i = 0; i < 8; ++i) w[i] = static_cast<std::uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  // Five zero groups and then ffff mark an IPv4-mapped address, whose last four bytes are written
  // in dotted form.
  bool mapped = std::all_of(w.begin(), w.begin() + 5, [](auto x) { return x == 0; }) && w[5] == 0xFFFF;
  if (mapped) return fmt::format("::ffff:{}.{}.{}.{}", a[12], a[13], a[14], a[15]);
  // The first longest run of two or more zero groups becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs. For groups 1 0 0 2 0 0 0 3 the run of
    // three at index 4 wins, giving "1:0:0:2::3".
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  // A lone zero group is written as "0", not shortened.
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own step adds the last one, so the next group is the first after the run.
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", w[i]);
  }
  return out;
}

std::string ipv6_target(std::span<const std::uint8_t, 16> addr, std::uint16_t port) {
  return fmt::format("[{}]:{}", ipv6_text(addr), port);
}

}  // namespace pelrox::socks5
