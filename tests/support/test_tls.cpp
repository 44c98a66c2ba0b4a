/*
 * Makes a throwaway P-256 certificate authority and a server certificate signed by it, and writes
 * both, with the server's key, as PEM files into the object's temporary folder. The constructor
 * does all the work, authority first, because the server certificate takes its issuer name, key
 * identifier and signature from it. The requested kind changes only the server certificate's dates
 * and host names. A failed Check throws, and the owning pointers then free the OpenSSL objects
 * made so far.
 */
#include "tests/support/test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace vlm::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "no key");
    return key;
}

// The value is in OpenSSL's configuration syntax. The context supplies what it refers to: "hash"
// reads the key of cert, "keyid" the identifier of issuer.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        return false;
    // X509_add_ext stores a copy, so ext is freed here whether or not it succeeded.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

struct Validity {
    long fromSeconds = -3600;  // relative to now
    long toSeconds = 7L * 24 * 3600;
    const char* names = "IP:127.0.0.1,DNS:localhost";
};

Validity ValidityOf(ServerCertificate kind) {
    constexpr long kDay = 24 * 3600;
    switch (kind) {
        case ServerCertificate::kExpired:
            // From 604800 to 86400 seconds ago; names keeps its default, so only the dates are
            // wrong.
            return {-7 * kDay, -kDay};
        case ServerCertificate::kNotYetValid:
            return {kDay, 7 * kDay};
        case ServerCertificate::kOtherHost:
            return {-3600, 7 * kDay, "DNS:other.example"};
        case ServerCertificate::kValid:
            break;
    }
    return {};
}

// A certificate for key with common name cn, signed by issuerKey; the
// authority's own when issuer is null.
Cert NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
             const Validity& validity = {}) {
    Cert cert(X509_new());
    Check(cert != nullptr, "no certificate");
    X509* c = cert.get();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), validity.fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(c), validity.toSeconds);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // The name is copied, so a self-signed certificate needs its CN entry added before this.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : c;
    // The order matters for the authority: it is its own signer, and "keyid:always" fails unless
    // the subject key identifier is already there. That in turn hashes the public key set above.
    bool ok = AddExtension(c, signer, NID_subject_key_identifier, "hash") &&
              AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (issuer == nullptr) {
        ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
             AddExtension(c, signer, NID_subject_alt_name, validity.names);
    }
    Check(ok, "extensions refused");
    // Signing comes last because the signature covers every field and extension. X509_sign returns
    // the signature's length, hence the test for more than 0.
    Check(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "cannot sign");
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    Check(f != nullptr, "cannot write a file");
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose runs first, so the file is closed even after a failed write, and an error while
    // flushing counts too.
    Check(std::fclose(f) == 0 && ok, "cannot write PEM");
}

}  // namespace

TestCertificates::TestCertificates(ServerCertificate kind) {
    const Key caKey = NewKey();
    // A name of its own: OpenSSL looks an issuer up by name, so two test
    // authorities of one name would stand in for each other.
    static std::atomic<int> made{0};
    const std::string caName =
        "Velmora Test CA " + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1));
    const Cert ca = NewCert(caKey.get(), caName.c_str(), nullptr, nullptr, 1);
    const Key serverKey = NewKey();
    const char* cn = kind == ServerCertificate::kOtherHost ? "other.example" : "127.0.0.1";
    const Cert server = NewCert(serverKey.get(), cn, ca.get(), caKey.get(), 2, ValidityOf(kind));
    WritePem(CaFile(), ca.get(), nullptr);
    WritePem(CertFile(), server.get(), nullptr);
    WritePem(KeyFile(), nullptr, serverKey.get());
    Check(::mkdir(CaDir().c_str(), 0700) == 0, "cannot make the CA folder");
    char hashName[32];
    // OpenSSL finds an authority in a folder by its subject hash in eight hex digits plus a
    // counter: hash 0x1a2b3c gives "/001a2b3c.0".
    std::snprintf(hashName, sizeof hashName, "/%08lx.0", X509_subject_name_hash(ca.get()));
    WritePem(CaDir() + hashName, ca.get(), nullptr);
}

}  // namespace vlm::test
