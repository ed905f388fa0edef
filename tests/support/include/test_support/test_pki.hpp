#pragma once
// Throwaway certificates for tests, made with OpenSSL at run time (nothing secret is committed):
// a CA, and a server certificate it signed for localhost, 127.0.0.1 and ::1.
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace test_support {

struct TestPki {
  std::string ca_cert_pem;      // what a client trusts
  std::string server_cert_pem;  // the server's certificate, signed by the CA
  std::string server_key_pem;   // its private key
  std::string ca_key_pem;       // the CA's private key, to sign more certificates with
};

// Makes a new CA with the given common name and a server certificate signed by it.
TestPki make_pki(std::string_view ca_name);

// A server certificate for localhost, 127.0.0.1 and ::1 from an existing CA (PEM texts). Throws
// when they can't be read or the key is not the certificate's.
TestPki issue_pki(std::string_view ca_cert_pem, std::string_view ca_key_pem);

// Makes `pki` the process's test CA; only before test_pki() is first used (else throws).
void set_test_pki(TestPki pki);

// The process's trusted test CA, made on first use (or the one set_test_pki gave).
const TestPki& test_pki();

// A second, unrelated CA that no test client trusts: its server certificate is the "wrong" one.
const TestPki& other_pki();

// Client options that trust test_pki()'s CA, and nothing else.
core::http::ClientOptions trusting_test_ca(core::http::ClientOptions options = {});

}  // namespace test_support
