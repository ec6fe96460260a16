#include "accounts/tests/support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace cuadrix::accounts::testing {
namespace {

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("extension failed");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* newCertificate(EVP_PKEY* key, const char* commonName, long serial) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7L * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return certificate;
}

TestAuthority make() {
    EVP_PKEY* caKey = newKey();
    X509* ca = newCertificate(caKey, "Cuadrix test authority", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    X509_sign(ca, caKey, EVP_sha256());

    EVP_PKEY* serverKey = newKey();
    auto serverCertificate = [&](const char* commonName, const char* names, long serial) {
        X509* server = newCertificate(serverKey, commonName, serial);
        X509_set_issuer_name(server, X509_get_subject_name(ca));
        addExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(server, ca, NID_subject_alt_name, names);
        addExtension(server, ca, NID_ext_key_usage, "serverAuth");
        addExtension(server, ca, NID_authority_key_identifier, "keyid");
        X509_sign(server, caKey, EVP_sha256());
        return server;
    };
    X509* server = serverCertificate("127.0.0.1", "IP:127.0.0.1,DNS:localhost", 2);
    X509* otherName = serverCertificate("otro.example", "DNS:otro.example", 3);

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return {pem, server, serverKey, otherName};
}

}  // namespace

const TestAuthority& testAuthority() {
    // Freed at exit, so the leak checker sees nothing left behind.
    struct Holder {
        TestAuthority authority = make();
        ~Holder() {
            X509_free(authority.serverCertificate);
            X509_free(authority.otherNameCertificate);
            EVP_PKEY_free(authority.serverKey);
        }
    };
    static const Holder holder;
    return holder.authority;
}

}  // namespace cuadrix::accounts::testing
