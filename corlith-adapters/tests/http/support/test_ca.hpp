// A certificate authority of a test's own, made with the openssl command in a fresh folder that
// goes away with it, and server certificates it issues. Clients trust it by its PEM text (or
// file); nothing of the system's trust store is touched.
#pragma once

#include <filesystem>
#include <string>

#include "fake_http_server.hpp"

namespace corlith::testing {

class TestCa {
public:
    // Throws when openssl cannot make the CA.
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // A certificate named `name` for the common name `cn` and the subject alternative names `san`
    // (as openssl writes them: "IP:127.0.0.1", "DNS:other.invalid"). Throws on failure.
    TlsFiles issue(const std::string& name, const std::string& cn, const std::string& san) const;
    // One for 127.0.0.1, as the loopback servers are reached.
    TlsFiles loopback() const { return issue("loopback", "127.0.0.1", "IP:127.0.0.1"); }

    const std::filesystem::path& folder() const { return dir_; }
    std::filesystem::path certificate_file() const { return dir_ / "ca.pem"; }
    std::string pem() const;

private:
    std::filesystem::path dir_;
};

}  // namespace corlith::testing
