// SOCKS5 wire decoding on arbitrary bytes: method choice and the target texts. An IPv6 target text
// names exactly the 16 bytes it came from.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "pelrox/socks5.hpp"

using namespace pelrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  // The same bytes are offered twice, once for a proxy with users and once without. With users the
  // answer may only be 0x02 or 0xFF, so method_none coming back would mean login could be skipped.
  auto with = socks5::choose_method(true, in);
  auto without = socks5::choose_method(false, in);
  if (with != socks5::method_userpass && with != socks5::method_unacceptable) std::abort();
  if (with == socks5::method_userpass && !socks5::offers_userpass_method(in)) std::abort();
  if (without == socks5::method_unacceptable && socks5::offers_userpass_method(in)) std::abort();
  // 16 address bytes, then the port high byte first: 0x01 0xBB gives 443.
  if (size >= 18) {
    auto text = socks5::ipv6_text(std::span<const std::uint8_t, 16>(data, 16));
    unsigned char back[16];
    // Compares bytes, not text, since one address has several valid spellings.
    if (inet_pton(AF_INET6, text.c_str(), back) != 1 || std::memcmp(back, data, 16) != 0) std::abort();
    auto target = socks5::ipv6_target(std::span<const std::uint8_t, 16>(data, 16), static_cast<std::uint16_t>(data[16] << 8 | data[17]));
    if (target.front() != '[' || target.find("]:") == std::string::npos) std::abort();
  }
  if (size >= 4) {
    auto t = socks5::ipv4_target(std::span<const std::uint8_t, 4>(data, 4), 80);
    in_addr a{};
    auto host = t.substr(0, t.size() - 3);
    if (inet_pton(AF_INET, host.c_str(), &a) != 1 || std::memcmp(&a, data, 4) != 0) std::abort();
  }
  return 0;
}
