#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv::test {

/// A certificate and its key as PEM files.
struct TestCertificate {
    std::string certificate;
    std::string key;
};

/// A new self-signed certificate for 127.0.0.1 and localhost, made by `openssl req` in `folder`.
[[nodiscard]] TestCertificate make_test_certificate(const std::string& folder, std::string_view name = "server");

/// A loopback HTTP server over a folder of its own, with the behaviours that http_peer.py lists; HTTPS when given a
/// certificate.
class HttpPeer {
public:
    explicit HttpPeer(const Sandbox& sandbox, const std::optional<TestCertificate>& tls = std::nullopt);

    /// "http://127.0.0.1:PORT/" (or https) and `path`.
    [[nodiscard]] std::string url(std::string_view path) const;
    /// Where a served file lies; tests write and change them.
    [[nodiscard]] std::string file(std::string_view name) const { return folder_ + "/" + std::string(name); }
    /// Writes a served file and answers its path.
    std::string write(std::string_view name, std::string_view content) const;
    /// One line per request so far: method, path, status, and the range or "-".
    [[nodiscard]] std::string requests() const;

private:
    std::string folder_;
    std::string scheme_;
    LocalServer server_;
};

/// `openssl s_server -www` with the given certificate.
class OpenSslServer {
public:
    explicit OpenSslServer(const TestCertificate& certificate);
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    LocalServer server_;
};

}  // namespace zorv::test
