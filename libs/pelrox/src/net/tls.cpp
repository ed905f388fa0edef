#include "pelrox/tls.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace pelrox {
namespace detail {
// Generated at build time from the ca-certificates package's files.
extern const char* const trust_anchor_pems[];
extern const std::size_t trust_anchor_count;
}  // namespace detail

namespace {

std::size_t add_pem_certificates(X509_STORE* store, std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();
  return added;
}

boost::asio::ssl::context build() {
  namespace ssl = boost::asio::ssl;
  ssl::context ctx(ssl::context::tls_client);
  // TLS 1.2 and 1.3 only; the library's default algorithms otherwise.
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_compression);
  ctx.set_verify_mode(ssl::verify_peer);
  // Only the compiled-in anchors: the system's store is never consulted.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
  for (std::size_t i = 0; i < detail::trust_anchor_count; ++i) add_pem_certificates(store, detail::trust_anchor_pems[i]);
  return ctx;
}

}  // namespace

boost::asio::ssl::context& tls_client_config() {
  // Built once, by the first caller; concurrent first callers wait for that one build.
  static boost::asio::ssl::context ctx = build();
  return ctx;
}

std::size_t compiled_trust_anchor_count() { return detail::trust_anchor_count; }

bool is_valid_dns_name(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

namespace testing {
bool trust_extra_ca_pem(std::string_view pem) {
  return add_pem_certificates(SSL_CTX_get_cert_store(tls_client_config().native_handle()), pem) > 0;
}
}  // namespace testing

}  // namespace pelrox
