#pragma once
// The proxy's error records. Texts nest from the outside in: "SOCKS5 proxy error: IO error: ...".
#include <cstdint>
#include <expected>
#include <string>
#include <boost/system/error_code.hpp>

namespace pelrox {

struct IoError {
  enum class Kind {
    other,           // a system error
    unexpected_eof,  // the peer closed early
    invalid_data,    // bytes that are not UTF-8 where text is expected
    timed_out,       // a handshake or relay time limit passed
    too_long,        // a line longer than its bound
  };
  Kind kind = Kind::other;
  std::string message;
  boost::system::error_code code;

  static IoError from(const boost::system::error_code& ec);
  static IoError eof(std::string text) { return {Kind::unexpected_eof, std::move(text), {}}; }
  const std::string& text() const { return message; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

struct ConnectError {
  enum class Kind { Io, ResolveFailed, Timeout, Refused, NotFound };
  Kind kind = Kind::Io;
  std::string detail;  // the I/O, resolver or connect error's text where the variant carries one
  std::string text() const;
};

struct Socks5Error {
  enum class Kind {
    Io,
    InvalidVersion,
    NoSupportedAuthMethod,
    InvalidAuthVersion,
    AuthFailed,
    UnsupportedCommand,
    InvalidAddressType,
    Connection,
    InvalidUtf8,
  };
  Kind kind = Kind::Io;
  std::uint8_t byte = 0;  // the offending byte where the variant carries one
  IoError io;             // Io
  ConnectError connect;  // Connection
  std::string text() const;
};

struct ProxyError {
  enum class Kind {
    Io,
    InvalidRequest,
    ProxyAuthRequired,
    AuthFailed,
    UnsupportedMethod,
    InvalidUrl,
    Connection,
    InvalidUtf8,
    InvalidBase64,
    Tls,
    InvalidDnsName,
  };
  Kind kind = Kind::Io;
  std::string detail;  // request text, method, URL/base64/UTF-8/TLS detail, or the I/O error's text
  ConnectError connect;  // Connection
  IoError io;                                        // Io
  std::string text() const;
};

struct DispatchError {
  enum class Kind { Io, NoData, UnsupportedProtocol, Http, Socks5 };
  Kind kind = Kind::Io;
  IoError io;
  std::uint8_t byte = 0;
  ProxyError http;
  Socks5Error socks5;
  std::string text() const;
};

// "0x" and two upper-case hexadecimal digits.
std::string byte_text(std::uint8_t b);

}  // namespace pelrox
