#pragma once

// One TLS connection of an intercepted tunnel, run over two memory BIOs: the socket moves the encrypted bytes, the
// proxy above it sees plain ones. "Client" means the browser: `start_client_ssl_connection` plays the server towards
// the browser with a forged certificate, `start_server_ssl_connection` the client towards the web server.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utils.highres_time.hpp"
#include "libs/openssl/openssl_lib.hpp"
#include "libs/openssl/proxy.base.log_object.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"

namespace zorv {

class issl_connector;

/// What a TLS connection needs of its socket: raw transfers that bypass TLS, and attaching the connector that
/// encrypts and decrypts everything else.
class issl_raw_channel {
public:
    virtual ~issl_raw_channel() = default;
    /// Attaches (or with null detaches) the connector; true only when that changes the state.
    virtual bool use_ssl(const std::shared_ptr<issl_connector>& connector) = 0;
    /// Sends every byte as it is; false on failure or time-out, with the reason in `error`.
    virtual bool send_raw(std::string_view bytes, std::uint32_t timeout_ms, std::string& error) = 0;
    /// At most `max_size` bytes as they arrive; empty when the peer closed, nothing on failure or time-out.
    virtual std::optional<std::string> recv_raw(std::size_t max_size, std::uint32_t timeout_ms, std::string& error) = 0;
    [[nodiscard]] virtual std::uint32_t data_timeout() const = 0;
    /// The connection's descriptor, whose hang-up ends the waits made for it; below 0 for none.
    [[nodiscard]] virtual int descriptor() const { return -1; }
    /// Zeroes the transfer counters.
    virtual void reset_counters() {}
};

class issl_connector {
public:
    virtual ~issl_connector() = default;

    [[nodiscard]] virtual std::string cipher_name() = 0;
    [[nodiscard]] virtual std::string version() = 0;
    [[nodiscard]] virtual std::string error_text() = 0;
    [[nodiscard]] virtual bool connection_established() = 0;
    [[nodiscard]] virtual bool is_client() = 0;
    [[nodiscard]] virtual std::string cipher_list() = 0;
    [[nodiscard]] virtual std::string host_name() = 0;
    [[nodiscard]] virtual std::string trusted_cas_file() = 0;
    virtual void set_cipher_list(std::string_view list) = 0;
    virtual void set_trusted_cas_file(std::string_view file) = 0;
    [[nodiscard]] virtual std::vector<std::string> received_certificates() = 0;
    [[nodiscard]] virtual std::int32_t verification_result() = 0;
    [[nodiscard]] virtual std::string verification_text() = 0;
    [[nodiscard]] virtual std::string trusted_cas_directory() = 0;
    virtual void set_trusted_cas_directory(std::string_view folder) = 0;
    [[nodiscard]] virtual THRTimeStamp handshake_duration() = 0;
    [[nodiscard]] virtual bool want_read() = 0;
    [[nodiscard]] virtual bool ignore_verify() = 0;
    virtual void set_ignore_verify(bool value) = 0;
    virtual void free_ssl_structures(bool damaged_context) = 0;
    /// Sends close_notify.
    virtual bool shutdown(issl_raw_channel& socket) = 0;
    virtual bool start_client_ssl_connection(std::string_view host_name, issl_raw_channel& socket,
                                             std::uint32_t data_timeout) = 0;
    virtual bool start_server_ssl_connection(std::string_view host_name, issl_raw_channel& socket,
                                             std::uint32_t data_timeout) = 0;
    /// All records for the bytes, in one piece for one send.
    virtual bool encrypt(std::string_view plain, std::string& encrypted) = 0;
    /// Feeds received bytes and gives up to `max_size` plain bytes; the rest stay for the next call (see
    /// `plain_pending`). False means the connection is broken.
    virtual bool decrypt(std::string_view received, std::string& decrypted, std::int32_t max_size) = 0;
    /// As `decrypt`, but the plain bytes land in `out` (at most its size), their count in `produced`.
    virtual bool decrypt_into(std::string_view received, std::span<char> out, std::size_t& produced) {
        std::string plain;
        const bool ok = decrypt(
            received, plain,
            static_cast<std::int32_t>(std::min<std::size_t>(out.size(), std::numeric_limits<std::int32_t>::max())));
        produced = std::min(plain.size(), out.size());
        std::copy_n(plain.data(), produced, out.data());
        return ok;
    }
    virtual bool check_renegociation(issl_raw_channel& socket) = 0;
    [[nodiscard]] virtual bool is_shutdown() = 0;
    /// Encrypted input not yet consumed.
    [[nodiscard]] virtual std::int32_t ssl_pending() = 0;
    /// Whether plain bytes wait without any new input: every wait for data asks this first.
    [[nodiscard]] virtual bool plain_pending() = 0;
    [[nodiscard]] virtual std::string log_received_certificates(bool html) = 0;
};

class TSSLConnection final : public TInterfacedObjectWithProxyLog,
                             public issl_connector,
                             public std::enable_shared_from_this<TSSLConnection> {
public:
    TSSLConnection() = default;
    ~TSSLConnection() override;

    std::string cipher_name() override;
    std::string version() override;
    std::string error_text() override;
    bool connection_established() override;
    bool is_client() override;
    std::string cipher_list() override;
    std::string host_name() override;
    std::string trusted_cas_file() override;
    void set_cipher_list(std::string_view list) override;
    void set_trusted_cas_file(std::string_view file) override;
    std::vector<std::string> received_certificates() override;
    std::int32_t verification_result() override;
    std::string verification_text() override;
    std::string trusted_cas_directory() override;
    void set_trusted_cas_directory(std::string_view folder) override;
    THRTimeStamp handshake_duration() override;
    bool want_read() override;
    bool ignore_verify() override;
    void set_ignore_verify(bool value) override;
    void free_ssl_structures(bool damaged_context) override;
    bool shutdown(issl_raw_channel& socket) override;
    bool start_client_ssl_connection(std::string_view host_name, issl_raw_channel& socket,
                                     std::uint32_t data_timeout) override;
    bool start_server_ssl_connection(std::string_view host_name, issl_raw_channel& socket,
                                     std::uint32_t data_timeout) override;
    bool encrypt(std::string_view plain, std::string& encrypted) override;
    bool decrypt(std::string_view received, std::string& decrypted, std::int32_t max_size) override;
    bool decrypt_into(std::string_view received, std::span<char> out, std::size_t& produced) override;
    bool check_renegociation(issl_raw_channel& socket) override;
    bool is_shutdown() override;
    std::int32_t ssl_pending() override;
    bool plain_pending() override;
    std::string log_received_certificates(bool html) override;

    /// The factory to borrow contexts from; the process-wide one when none is set.
    void set_certificate_factory(std::shared_ptr<ICertificateFactory> factory);
    [[nodiscard]] std::vector<openssl_error_rec> error_list();

    void add_error(std::string_view text, std::int32_t code);
    void add_ssl_error(int n);
    void add_error_stack();
    void log_error_stack(const ILogEventRef& le);

private:
    struct Side;
    bool handshake(std::string_view host_name, issl_raw_channel& socket, std::uint32_t data_timeout, bool browser);
    bool prepare_browser_side(const Side& side, issl_raw_channel& socket, std::uint32_t data_timeout);
    bool prepare_server_side(const Side& side);
    bool make_ssl(const Side& side);
    bool run_handshake(const Side& side, issl_raw_channel& socket, std::uint32_t data_timeout);
    /// Hands received records to OpenSSL for `read`, which decrypts them; false when the connection can't take them
    /// or `read` failed.
    template <typename Read>
    bool feed(std::string_view received, Read&& read);
    bool decrypt_fed(std::string& decrypted, std::int32_t max_size);
    enum class ReadEnd { full, want_read, closed, broken, failed };
    /// Plain bytes into `out` until it is full or OpenSSL wants input.
    ReadEnd read_plain(std::span<char> out, std::size_t& produced);
    bool flush_write_bio(issl_raw_channel& socket, std::uint32_t timeout, std::string& error);
    void log_failure(const Side& side, std::string_view text, bool with_stack);

    SSL_CTX* FSSL_CTX = nullptr;
    std::shared_ptr<ICertificateFactory> Fcert_factory;
    SSL* FSSL = nullptr;
    BIO* Fread_bio = nullptr;
    BIO* Fwrite_bio = nullptr;
    bool Fwant_read = false;
    std::string Fhost_name;
    std::string Fcipher_list;
    std::string Ftrusted_cas_directory;
    std::string Ftrusted_cas_file;
    bool FClient = false;
    bool Fconnection_established = false;
    std::int32_t Fverification_result = 0;
    std::vector<openssl_error_rec> Ferror_list;
    std::vector<std::string> Freceived_certificates;
    THRTimeStamp Fhandshake_duration;
    bool Fignore_verify = false;
};

[[nodiscard]] std::shared_ptr<TSSLConnection> new_ssl_connection();

}  // namespace zorv
