#include "pelrox/tls.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

// Sessions of earlier connections by origin ("server name:port"): a new connection to the same
// origin resumes one instead of a full handshake. Asset requests come one per connection, so this
// spares a key exchange and the certificate checks on nearly all of them. A session is only ever
// offered to the exact name and port whose certificate was verified when it was made.
class SessionCache {
 public:
  void put(const std::string& key, SSL_SESSION* session) {
    std::lock_guard lock(m_);
    if (sessions_.size() >= 256 && !sessions_.contains(key)) clear_locked();
    auto& slot = sessions_[key];
    if (slot) SSL_SESSION_free(slot);
    slot = session;
  }
  SSL_SESSION* get(const std::string& key) {
    std::lock_guard lock(m_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return nullptr;
    SSL_SESSION_up_ref(it->second);
    return it->second;
  }

 private:
  void clear_locked() {
    for (auto& [k, v] : sessions_) SSL_SESSION_free(v);
    sessions_.clear();
  }
  std::mutex m_;
  std::unordered_map<std::string, SSL_SESSION*> sessions_;
};

SessionCache& session_cache() {
  static SessionCache* cache = new SessionCache;  // lives until exit, like the configuration
  return *cache;
}

int origin_index() {
  static const int index = SSL_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* p, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<std::string*>(p);
      });
  return index;
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* origin = static_cast<std::string*>(SSL_get_ex_data(ssl, origin_index()));
  if (!origin || SSL_get_verify_result(ssl) != X509_V_OK) return 0;
  session_cache().put(*origin, session);
  return 1;  // the cache keeps the reference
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
  SSL_CTX_set_session_cache_mode(ctx.native_handle(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.native_handle(), on_new_session);
  return ctx;
}

}  // namespace

boost::asio::ssl::context& tls_client_config() {
  // Built once, by the first caller; concurrent first callers wait for that one build.
  static boost::asio::ssl::context ctx = build();
  return ctx;
}

void resume_session_for(SSL* ssl, const std::string& origin) {
  SSL_set_ex_data(ssl, origin_index(), new std::string(origin));
  if (SSL_SESSION* session = session_cache().get(origin)) {
    SSL_set_session(ssl, session);
    SSL_SESSION_free(session);
  }
}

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
