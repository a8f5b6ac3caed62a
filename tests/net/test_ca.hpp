#pragma once
// A certificate authority made on the spot for TLS tests, and a server certificate it
// signed for 127.0.0.1 and localhost. Nothing here is trusted anywhere but in the test
// that made it.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace sf::test {

struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

struct TestAuthority {
    std::unique_ptr<EVP_PKEY, PkeyFree> ca_key;
    std::unique_ptr<X509, X509Free> ca_cert;
    std::unique_ptr<EVP_PKEY, PkeyFree> server_key;
    std::unique_ptr<X509, X509Free> server_cert;
    std::string ca_pem;  // the authority's certificate
};

// Throws std::runtime_error when OpenSSL fails.
TestAuthority make_test_authority();

}  // namespace sf::test
