#pragma once
// The TLS client configuration shared by every proxy of the process: built on first use from the
// trust anchors compiled into the library; certificates are always verified.
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace pelrox {

boost::asio::ssl::context& tls_client_config();

// Offers a connection the session of an earlier one to the same origin ("server name:port") and
// keeps the sessions it receives; call before the handshake.
void resume_session_for(SSL* ssl, const std::string& origin);

// Whether a host is usable as a TLS server name (a DNS name; IP literals are checked apart).
bool is_valid_dns_name(std::string_view host);

namespace testing {
// Adds a CA (PEM) to the shared trust, for tests and development tools only. Returns false when
// the text holds no certificate.
bool trust_extra_ca_pem(std::string_view pem);
}  // namespace testing

}  // namespace pelrox
