/*
 * Makes certificate authorities and localhost server certificates with OpenSSL and hands them out
 * as PEM text. make_pki creates a new CA, issue_pki reads a given one, and both let new_cert sign
 * a fresh server key. test_pki keeps one set for the whole process, fixed on first use, so
 * set_test_pki has to run before anything that calls it, trusting_test_ca included. other_pki
 * holds a second, unrelated set.
 */
#include "test_support/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace test_support {
namespace {

// The free function is a template argument, so the deleter has no state and the smart pointers
// need no extra room for it.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are set because "hash" and "keyid" values are computed from these
  // certificates, not from the text alone.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so the extension made here must still be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, named cn, valid from an hour ago for a week, signed by issuer (itself when
// issuer is null).
CertPtr new_cert(EVP_PKEY* key, std::string_view cn, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  // Random serials keep certificates from one CA apart; at 63 bits the number stays positive and
  // fits in eight bytes.
  check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  // The public key has to be set before the extensions, since the subject key identifier is a hash
  // of it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  std::string cn_text(cn);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tervane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn_text.c_str()), -1,
                             -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, so the subject must be
  // complete by now.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Server certificates refer to this identifier through "keyid:always", so a CA without one
    // could not sign them here.
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host in the URL against these names, so both localhost and the loopback
    // addresses pass verification.
    add_ext(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all the fields above. X509_sign returns the
  // signature's length, or 0 on failure.
  check(X509_sign(cert.get(), issuer ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied out before the caller frees the
  // BIO.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the key is written unencrypted and programs such as nginx
  // can load it without a prompt.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
  return bio_text(bio.get());
}

}  // namespace

TestPki make_pki(std::string_view ca_name) {
  KeyPtr ca_key = new_key();
  CertPtr ca = new_cert(ca_key.get(), ca_name, nullptr, nullptr);
  KeyPtr server_key = new_key();
  CertPtr server = new_cert(server_key.get(), "localhost", ca.get(), ca_key.get());
  return TestPki{cert_pem(ca.get()), cert_pem(server.get()), key_pem(server_key.get()), key_pem(ca_key.get())};
}

TestPki issue_pki(std::string_view ca_cert_pem, std::string_view ca_key_pem) {
  // The BIO reads straight from the caller's text without copying it, and the explicit length
  // means the view needs no terminating zero.
  BioPtr cert_bio(BIO_new_mem_buf(ca_cert_pem.data(), static_cast<int>(ca_cert_pem.size())));
  CertPtr ca(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  check(ca != nullptr, "reading the CA certificate");
  BioPtr key_bio(BIO_new_mem_buf(ca_key_pem.data(), static_cast<int>(ca_key_pem.size())));
  KeyPtr ca_key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  check(ca_key != nullptr, "reading the CA key");
  // A key from another CA would still sign, but no client could verify the result; the mismatch is
  // reported here instead.
  check(X509_check_private_key(ca.get(), ca_key.get()) == 1, "matching the CA key to its certificate");
  KeyPtr server_key = new_key();
  CertPtr server = new_cert(server_key.get(), "localhost", ca.get(), ca_key.get());
  return TestPki{std::string(ca_cert_pem), cert_pem(server.get()), key_pem(server_key.get()), std::string(ca_key_pem)};
}

namespace {
// Guards chosen_pki and pki_used together, so a choice either comes before the first use and
// counts, or is refused.
std::mutex pki_m;
std::optional<TestPki> chosen_pki;
bool pki_used = false;
}  // namespace

void set_test_pki(TestPki pki) {
  std::lock_guard lock(pki_m);
  // Throws instead of replacing the set, because earlier callers may already hold references to it
  // or serve its certificate.
  if (pki_used) throw std::logic_error("set_test_pki after the test CA was first used");
  chosen_pki = std::move(pki);
}

const TestPki& test_pki() {
  // The initialiser runs once even when several threads call at the same time; the reference stays
  // valid until the program's static objects are destroyed.
  static const TestPki pki = [] {
    std::lock_guard lock(pki_m);
    pki_used = true;
    return chosen_pki ? *chosen_pki : make_pki("Tervane test CA");
  }();
  return pki;
}

const TestPki& other_pki() {
  // Always newly made: set_test_pki has no effect on this one.
  static const TestPki pki = make_pki("Unrelated test CA");
  return pki;
}

core::http::ClientOptions trusting_test_ca(core::http::ClientOptions options) {
  options.test_ca_pem = test_pki().ca_cert_pem;
  return options;
}

}  // namespace test_support
