/*
 * Turns a system error code into an error record, and the nested records into one line of text for
 * a reader. Each text function switches on kind, writes its own prefix and asks the record inside
 * for the rest, so a message is built from the outermost record inwards. Only the fields that
 * belong to the kind are read; whoever creates a record must fill those, or the text shows their
 * defaults.
 */
#include "pelrox/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>

namespace pelrox {

IoError IoError::from(const boost::system::error_code& ec) {
  Kind kind = ec == boost::asio::error::eof ? Kind::unexpected_eof : Kind::other;
  std::string message = ec.message();
  // A TLS stream cut short gets the same kind as a plain end of stream, so code testing kind
  // treats both as an early close. The original code is still stored, which keeps the two
  // distinguishable.
  if (ec == boost::asio::ssl::error::stream_truncated) {
    kind = Kind::unexpected_eof;
    message = "peer closed the TLS stream without close_notify";
  }
  return IoError{kind, std::move(message), ec};
}

// Pads to two digits: 5 becomes "0x05", 255 becomes "0xFF".
std::string byte_text(std::uint8_t b) { return fmt::format("0x{:02X}", b); }

std::string ConnectError::text() const {
  switch (kind) {
    case Kind::Io: return fmt::format("IO error: {}", detail);
    case Kind::ResolveFailed: return fmt::format("Failed to resolve address: {}", detail);
    case Kind::Timeout: return "Connection timed out";
    case Kind::Refused: return fmt::format("Connection refused: {}", detail);
    case Kind::NotFound: return "Target address not found";
  }
  // Reached only by a value outside the enum. A new kind without a case would end here too and
  // give an empty text.
  return {};
}

std::string Socks5Error::text() const {
  switch (kind) {
    case Kind::Io: return fmt::format("IO error: {}", io.text());
    case Kind::InvalidVersion: return fmt::format("Invalid SOCKS version: {}", byte_text(byte));
    case Kind::NoSupportedAuthMethod: return "No supported authentication method";
    case Kind::InvalidAuthVersion:
      return fmt::format("Invalid authentication sub-negotiation version: {}", byte_text(byte));
    case Kind::AuthFailed: return "Authentication failed";
    case Kind::UnsupportedCommand: return fmt::format("Unsupported command: {}", byte_text(byte));
    case Kind::InvalidAddressType: return fmt::format("Invalid address type: {}", byte_text(byte));
    case Kind::Connection: return fmt::format("Connection error: {}", connect.text());
    case Kind::InvalidUtf8: return "Invalid UTF-8 data";
  }
  return {};
}

std::string ProxyError::text() const {
  switch (kind) {
    // Reads io, not detail: a record of this kind with only detail set prints nothing after the
    // prefix.
    case Kind::Io: return fmt::format("IO error: {}", io.text());
    case Kind::InvalidRequest: return fmt::format("Invalid HTTP request: {}", detail);
    case Kind::ProxyAuthRequired: return "Proxy authentication required";
    case Kind::AuthFailed: return "Authentication failed";
    case Kind::UnsupportedMethod: return fmt::format("Unsupported HTTP method: {}", detail);
    case Kind::InvalidUrl: return fmt::format("Invalid URL: {}", detail);
    case Kind::Connection: return fmt::format("Connection error: {}", connect.text());
    case Kind::InvalidUtf8: return fmt::format("Invalid UTF-8 data: {}", detail);
    case Kind::InvalidBase64: return fmt::format("Invalid base64 encoding: {}", detail);
    case Kind::Tls: return fmt::format("TLS error: {}", detail);
    case Kind::InvalidDnsName: return "Invalid DNS name: invalid dns name";
  }
  return {};
}

// A refused SOCKS5 target passes through three records and reads "SOCKS5 proxy error: Connection
// error: Connection refused: ..." followed by the detail.
std::string DispatchError::text() const {
  switch (kind) {
    case Kind::Io: return fmt::format("IO error: {}", io.text());
    case Kind::NoData: return "No data received from client";
    case Kind::UnsupportedProtocol: return fmt::format("Unsupported protocol (first byte: {})", byte_text(byte));
    case Kind::Http: return fmt::format("HTTP proxy error: {}", http.text());
    case Kind::Socks5: return fmt::format("SOCKS5 proxy error: {}", socks5.text());
  }
  return {};
}

}  // namespace pelrox
