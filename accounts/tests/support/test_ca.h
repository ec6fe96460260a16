#pragma once
// A certificate authority made fresh for each test process, and a server certificate it
// signed for 127.0.0.1 and localhost. Nothing but the tests trusts it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace cuadrix::accounts::testing {

struct TestAuthority {
    std::string caPem;       // what the clients of the tests trust
    X509* serverCertificate;  // owned; lives as long as the process
    EVP_PKEY* serverKey;      // owned; lives as long as the process
    // Signed by the same authority with the same key, but for otro.example only.
    X509* otherNameCertificate;  // owned; lives as long as the process
};

const TestAuthority& testAuthority();

}  // namespace cuadrix::accounts::testing
