// The URL parser on arbitrary text: a parsed URL serialises to text that parses to itself, and a
// domain host is plain lower-case ASCII without the characters that end or split a host.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = core::parse_url(text);
  if (!url) return 0;
  auto once = url->serialize();
  auto again = core::parse_url(once);
  if (!again || again->serialize() != once) std::abort();
  if (url->host_kind == core::Url::HostKind::domain) {
    for (unsigned char c : url->host) {
      if (c >= 0x80 || (c >= 'A' && c <= 'Z') || c <= 0x20 || c == '/' || c == ':' || c == '@' || c == '?' ||
          c == '#' || c == '[' || c == ']' || c == '\\' || c == '%')
        std::abort();
    }
  }
  return 0;
}
