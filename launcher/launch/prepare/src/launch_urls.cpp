// The launch's URL helpers.
#include "launch/launch_urls.hpp"

#include <boost/asio/ip/address.hpp>

#include "core/url.hpp"

namespace launch {

namespace fs = std::filesystem;

std::string upgrade_http_url(std::string_view url) {
  std::string out(url);
  if (auto at = out.find("http://"); at != std::string::npos) out.replace(at, 7, "https://");
  return out;
}

bool is_local_url(std::string_view url) {
  auto parsed = core::parse_url(url);
  if (!parsed) return false;
  const std::string& host = parsed->host;
  switch (parsed->host_kind) {
    case core::Url::HostKind::domain:
      // The parser gives domains in ASCII lower case.
      return host == "localhost" || host.ends_with(".localhost");
    case core::Url::HostKind::ipv4: {
      boost::system::error_code ec;
      const auto bytes = boost::asio::ip::make_address_v4(host, ec).to_bytes();
      if (ec) return false;
      return bytes[0] == 10 || bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254) ||
             (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
    }
    case core::Url::HostKind::ipv6: {
      std::string_view text = host;
      if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
      boost::system::error_code ec;
      const auto address = boost::asio::ip::make_address_v6(text, ec);
      return !ec && address.is_loopback();
    }
    default:
      return false;
  }
}

std::string offline_folder_url(const fs::path& folder) {
  // A space, "#", "%" or "?" in the user's folder would end or change the URL, so they are escaped;
  // every other byte goes as it is, as the runner expects of a file URL.
  const std::string path = fs::absolute(folder).generic_string();
  std::string out = "file://";
  if (!path.starts_with('/')) out += '/';
  for (unsigned char c : path) {
    if (c == ' ' || c == '#' || c == '%' || c == '?') {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

fs::path offline_main_file(const fs::path& folder) { return folder / "main.unity3d"; }

}  // namespace launch
