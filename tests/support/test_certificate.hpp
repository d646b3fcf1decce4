// A throwaway TLS certificate for wss tests (header-only, OpenSSL 3).
//
//   depthdeck::testing::TempDir dir;
//   auto cert = depthdeck::testing::write_self_signed_certificate(dir);
//   RelaySim::start({"--tls-cert", cert.cert_file, "--tls-key", cert.key_file}, {.tls = true});
//
// The certificate is self-signed (it is its own CA: basicConstraints CA:TRUE), valid from one
// hour ago for one day, for "localhost" and 127.0.0.1 (subjectAltName DNS and IP), key EC P-256.
// A client that should trust it can load `cert_file` as its CA file (or point SSL_CERT_FILE at
// it before the first TLS context is created). Throws std::runtime_error when OpenSSL fails.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "relay_sim_process.hpp"

namespace depthdeck::testing {

struct CertificateFiles {
    std::string cert_file;  // PEM certificate
    std::string key_file;   // PEM private key (unencrypted)
};

inline CertificateFiles write_self_signed_certificate(const TempDir& dir, const std::string& name = "server") {
    auto fail = [](const char* what) { throw std::runtime_error(std::string("test certificate: ") + what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          &EVP_PKEY_free);
    if (!key) fail("key generation failed");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!cert) fail("X509_new failed");

    X509_set_version(cert.get(), 2);  // v3
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (ext == nullptr) fail("extension failed");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signing failed");

    CertificateFiles files{dir.file(name + ".crt"), dir.file(name + ".key")};
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(files.cert_file.c_str(), "w"), &BIO_free);
        if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) fail("cannot write the certificate");
    }
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(files.key_file.c_str(), "w"), &BIO_free);
        if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            fail("cannot write the key");
    }
    return files;
}

}  // namespace depthdeck::testing
