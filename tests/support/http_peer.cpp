#include "tests/support/http_peer.hpp"

#include <filesystem>

#include "core/platform/whole_file.hpp"

namespace zorv::test {
namespace {

const std::string peer_script = source_dir + "/tests/support/http_peer.py";

std::string make_folder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    return folder;
}

std::vector<std::string> peer_arguments(const std::string& folder, const std::optional<TestCertificate>& tls) {
    std::vector<std::string> arguments{python, "-B", peer_script, folder};
    if (tls) {
        arguments.insert(arguments.end(), {"--tls", tls->certificate, tls->key});
    }
    return arguments;
}

}  // namespace

TestCertificate make_test_certificate(const std::string& folder, std::string_view name) {
    TestCertificate made{folder + "/" + std::string(name) + ".pem", folder + "/" + std::string(name) + ".key"};
    (void)output_of({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", made.key, "-out",
                     made.certificate});
    return made;
}

HttpPeer::HttpPeer(const Sandbox& sandbox, const std::optional<TestCertificate>& tls)
    : folder_(make_folder(sandbox.root() + "/peer")),
      scheme_(tls ? "https" : "http"),
      server_(peer_arguments(folder_, tls)) {}

std::string HttpPeer::url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(server_.port()) + "/" + std::string(path);
}

std::string HttpPeer::write(std::string_view name, std::string_view content) const {
    std::string path = file(name);
    if (replace_file(path, bytes_of(content), 0644) != 0) {
        throw std::runtime_error("Cannot write " + path);
    }
    return path;
}

std::string HttpPeer::requests() const {
    return read_file(file("requests.log")).value_or("");
}

OpenSslServer::OpenSslServer(const TestCertificate& certificate)
    : server_({python, "-B", peer_script, "--openssl", certificate.certificate, certificate.key}) {}

std::string OpenSslServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + "/" + std::string(path);
}

}  // namespace zorv::test
