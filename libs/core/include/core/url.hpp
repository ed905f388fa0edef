#pragma once
// URL parsing after the WHATWG URL Standard, for absolute URLs (no base URL, no state override).
// Hand-written: Debian ships no parser of that standard, and the rules for hosts (IDNA, the many
// IPv4 forms, IPv6 text) decide where the asset proxy connects and which links the launcher takes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace core {

struct Url {
  enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };
  std::string scheme;
  HostKind host_kind = HostKind::none;
  std::string host;                  // serialised: IPv6 in brackets, domains in ASCII lower case
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;                  // serialised path ("/" at least for special schemes)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string serialize() const;
};

std::optional<std::uint16_t> default_port(std::string_view scheme);
// On failure: a short description of the fault ("invalid port number", ...).
std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace core
