/*
 * Makes the test certificates for TLS: a throwaway CA and a server certificate signed by it, built
 * once per process on first use. Callers get the server key and certificate in memory and the CA
 * as a PEM file. The CA's private key is freed after signing both and is never written out.
 */
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "fakes/listeners.hpp"
#include "support/testkit.hpp"

namespace vedeve::fakes::detail {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // Version numbers start at zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit (0xff becomes 0x7f) keeps the DER integer within 16 bytes, with no zero
    // octet in front.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("VuskVedeve test kit"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    // With no issuer the certificate signs itself, so `issuer_key` must then be its own key. The
    // subject is filled in before this because it is copied as the issuer name.
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        // `keyid:always` copies the CA's subject key identifier and fails if it has none, so the
        // CA must have been given its own first.
        add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing");
    return cert;
}

TlsMaterial make_material() {
    // Static so that the folder, and with it `ca_file`, outlives this call.
    static testkit::TempDir dir;
    TlsMaterial m;
    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "VuskVedeve test CA", nullptr, ca_key);
    m.key = new_key();
    m.cert = new_cert(m.key, "localhost", ca, ca_key);
    m.ca_file = dir / "ca.pem";
    FILE* f = std::fopen(m.ca_file.c_str(), "w");
    check(f != nullptr, "writing the CA file");
    bool ok = PEM_write_X509(f, ca) == 1;
    // `fclose` stands first so that it runs even after a failed write; it also reports errors from
    // flushing the buffer.
    ok = std::fclose(f) == 0 && ok;
    check(ok, "writing the CA file");
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return m;
}

}  // namespace

const TlsMaterial& tls_material() {
    static const TlsMaterial material = make_material();
    return material;
}

}  // namespace vedeve::fakes::detail
