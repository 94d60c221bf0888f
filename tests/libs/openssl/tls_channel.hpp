#pragma once

// A blocking loopback TCP connection that carries a TLS connection in the tests, as the proxy's sockets do.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "libs/openssl/socket_openssl.hpp"

namespace zorv::test {

class TestChannel final : public issl_raw_channel {
public:
    explicit TestChannel(int fd) : fd_(fd) {
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    TestChannel(const TestChannel&) = delete;
    TestChannel& operator=(const TestChannel&) = delete;
    ~TestChannel() override { close(); }

    [[nodiscard]] int fd() const { return fd_; }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

    static std::unique_ptr<TestChannel> connect_to(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<TestChannel>(fd);
    }

    bool use_ssl(const std::shared_ptr<issl_connector>& connector) override {
        if ((connector == nullptr) == (connector_ == nullptr)) {
            return false;
        }
        connector_ = connector;
        return true;
    }
    bool send_raw(std::string_view bytes, std::uint32_t timeout_ms, std::string& error) override {
        while (!bytes.empty()) {
            pollfd waiting{fd_, POLLOUT, 0};
            if (::poll(&waiting, 1, static_cast<int>(timeout_ms)) != 1) {
                error = "time-out";
                return false;
            }
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                error = "send failed";
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    std::optional<std::string> recv_raw(std::size_t max_size, std::uint32_t timeout_ms, std::string& error) override {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout_ms)) != 1) {
            error = "time-out";
            return std::nullopt;
        }
        std::string bytes(max_size, '\0');
        const ssize_t count = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (count < 0) {
            error = "recv failed";
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(count));
        return bytes;
    }
    [[nodiscard]] std::uint32_t data_timeout() const override { return 20'000; }

    /// Plain bytes through the attached connector.
    bool send(std::string_view plain) {
        std::string encrypted;
        std::string error;
        return connector_ && connector_->encrypt(plain, encrypted) && send_raw(encrypted, data_timeout(), error);
    }
    /// Up to `max_size` plain bytes; empty at the peer's close_notify or close, nothing on failure.
    std::optional<std::string> receive(std::int32_t max_size) {
        std::string plain;
        while (connector_ && plain.empty()) {
            std::string received;
            if (!connector_->plain_pending()) {
                std::string error;
                auto raw = recv_raw(16384, data_timeout(), error);
                if (!raw) {
                    return std::nullopt;
                }
                if (raw->empty()) {
                    return std::string();
                }
                received = std::move(*raw);
            }
            if (!connector_->decrypt(received, plain, max_size)) {
                return std::nullopt;
            }
            if (connector_->is_shutdown()) {
                closed_cleanly = true;
                return plain;
            }
        }
        return plain;
    }

    std::shared_ptr<issl_connector> connector_;
    bool closed_cleanly = false;

private:
    int fd_;
};

/// A loopback listener on a port of the system's choice.
class TestListener {
public:
    TestListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const int error = errno;
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw std::system_error(error, std::generic_category(), "loopback listener");
        }
        port_ = ntohs(address.sin_port);
    }
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;
    ~TestListener() { ::close(fd_); }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    std::unique_ptr<TestChannel> accept() {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 30'000) != 1) {
            return nullptr;
        }
        return std::make_unique<TestChannel>(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zorv::test
