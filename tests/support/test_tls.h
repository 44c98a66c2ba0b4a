// Certificates made when a test runs, never stored: a certificate authority
// and a server certificate for 127.0.0.1 and localhost that it signed.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace vlm::test {

// What is wrong with the server's certificate, for the refusals.
enum class ServerCertificate {
    kValid,        // for 127.0.0.1 and localhost, valid for a week
    kExpired,      // ended yesterday
    kNotYetValid,  // begins tomorrow
    kOtherHost,    // made out for another host
};

class TestCertificates {
public:
    // Throws std::runtime_error when OpenSSL cannot make or write them.
    explicit TestCertificates(ServerCertificate server = ServerCertificate::kValid);
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The authority's certificate (PEM), for SSL_CERT_FILE.
    std::string CaFile() const { return dir_.Join("ca.pem"); }
    // A folder with only that certificate under its hash name, for SSL_CERT_DIR.
    std::string CaDir() const { return dir_.Join("certs"); }
    // The server's certificate and key (PEM).
    std::string CertFile() const { return dir_.Join("server.pem"); }
    std::string KeyFile() const { return dir_.Join("server.key"); }

private:
    TempDir dir_{"vlm-tls"};
};

}  // namespace vlm::test
