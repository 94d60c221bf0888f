#include "libs/openssl/socket_openssl.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

#include "core/base/format.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {
namespace {

constexpr std::string_view connect_answer = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::size_t handshake_read_size = 2048;
constexpr std::size_t renegotiation_read_size = 400;
constexpr std::size_t record_size = 16384;
// The most a TLS record adds to its plain bytes (header, padding and tag; TLS 1.3 and the AEAD suites add far less).
constexpr std::size_t record_overhead = 256;

// Drains a memory BIO onto the end of `bytes`.
void append_pending(BIO* bio, std::string& bytes) {
    while (true) {
        const int pending = static_cast<int>(BIO_ctrl_pending(bio));
        if (pending <= 0) {
            return;
        }
        const std::size_t start = bytes.size();
        bytes.resize(start + static_cast<std::size_t>(pending));
        const int count = BIO_read(bio, bytes.data() + start, pending);
        bytes.resize(start + static_cast<std::size_t>(std::max(count, 0)));
        if (count <= 0) {
            return;
        }
    }
}

// A BIO that appends what OpenSSL writes to a string: records land in the block that goes to the socket instead of
// being queued in a memory BIO and read out of it again.
int sink_write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    if (size <= 0) {
        return 0;
    }
    static_cast<std::string*>(BIO_get_data(bio))->append(data, static_cast<std::size_t>(size));
    return size;
}

long sink_ctrl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int sink_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO* new_sink_bio(std::string& target) {
    static const std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> method = [] {
        std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> made(
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "record sink"), &BIO_meth_free);
        if (made && (BIO_meth_set_write(made.get(), sink_write) != 1 || BIO_meth_set_ctrl(made.get(), sink_ctrl) != 1 ||
                     BIO_meth_set_create(made.get(), sink_create) != 1)) {
            made.reset();
        }
        return made;
    }();
    BIO* const bio = method ? BIO_new(method.get()) : nullptr;
    if (bio != nullptr) {
        BIO_set_data(bio, &target);
    }
    return bio;
}

// Drains a memory BIO.
std::string take_pending(BIO* bio) {
    std::string bytes;
    append_pending(bio, bytes);
    return bytes;
}

std::string_view ssl_error_name(int n) {
    switch (n) {
        case SSL_ERROR_NONE:
            return "SSL_ERROR_NONE";
        case SSL_ERROR_WANT_READ:
            return "SSL_ERROR_WANT_READ";
        case SSL_ERROR_WANT_WRITE:
            return "SSL_ERROR_WANT_WRITE";
        case SSL_ERROR_WANT_X509_LOOKUP:
            return "SSL_ERROR_WANT_X509_LOOKUP";
        case SSL_ERROR_ZERO_RETURN:
            return "SSL_ERROR_ZERO_RETURN";
        case SSL_ERROR_WANT_CONNECT:
            return "SSL_ERROR_WANT_CONNECT";
        case SSL_ERROR_WANT_ACCEPT:
            return "SSL_ERROR_WANT_ACCEPT";
        case SSL_ERROR_WANT_ASYNC:
            return "SSL_ERROR_WANT_ASYNC";
        case SSL_ERROR_WANT_ASYNC_JOB:
            return "SSL_ERROR_WANT_ASYNC_JOB";
        case SSL_ERROR_WANT_CLIENT_HELLO_CB:
            return "SSL_ERROR_WANT_CLIENT_HELLO_CB";
        default:
            return {};
    }
}

}  // namespace

// What differs between the two ends.
struct TSSLConnection::Side {
    bool browser;
    std::string prefix;  ///< "SSL CLIENT (host)" or "SSL SERVER (host)"
    std::string_view category;
};

std::shared_ptr<TSSLConnection> new_ssl_connection() {
    return std::make_shared<TSSLConnection>();
}

TSSLConnection::~TSSLConnection() {
    free_ssl_structures(false);
}

std::string TSSLConnection::cipher_name() {
    const std::lock_guard lock(Fsync);
    return Fconnection_established && FSSL != nullptr ? SSL_CIPHER_get_name(SSL_get_current_cipher(FSSL)) : "";
}

std::string TSSLConnection::version() {
    const std::lock_guard lock(Fsync);
    return Fconnection_established && FSSL != nullptr ? SSL_get_version(FSSL) : "";
}

std::string TSSLConnection::error_text() {
    const std::lock_guard lock(Fsync);
    std::string text;
    for (const openssl_error_rec& record : Ferror_list) {
        text += record.data + "\n";
    }
    return text;
}

bool TSSLConnection::connection_established() {
    const std::lock_guard lock(Fsync);
    return Fconnection_established;
}

bool TSSLConnection::is_client() {
    const std::lock_guard lock(Fsync);
    return FClient;
}

std::string TSSLConnection::cipher_list() {
    const std::lock_guard lock(Fsync);
    return Fcipher_list;
}

std::string TSSLConnection::host_name() {
    const std::lock_guard lock(Fsync);
    return Fhost_name;
}

std::string TSSLConnection::trusted_cas_file() {
    const std::lock_guard lock(Fsync);
    return Ftrusted_cas_file;
}

void TSSLConnection::set_cipher_list(std::string_view list) {
    const std::lock_guard lock(Fsync);
    Fcipher_list = list;
}

void TSSLConnection::set_trusted_cas_file(std::string_view file) {
    const std::lock_guard lock(Fsync);
    Ftrusted_cas_file = file;
}

std::vector<std::string> TSSLConnection::received_certificates() {
    const std::lock_guard lock(Fsync);
    return Freceived_certificates;
}

std::int32_t TSSLConnection::verification_result() {
    const std::lock_guard lock(Fsync);
    return Fverification_result;
}

std::string TSSLConnection::verification_text() {
    const std::lock_guard lock(Fsync);
    return X509_verify_cert_error_string(Fverification_result);
}

std::string TSSLConnection::trusted_cas_directory() {
    const std::lock_guard lock(Fsync);
    return Ftrusted_cas_directory;
}

void TSSLConnection::set_trusted_cas_directory(std::string_view folder) {
    const std::lock_guard lock(Fsync);
    Ftrusted_cas_directory = folder;
}

THRTimeStamp TSSLConnection::handshake_duration() {
    const std::lock_guard lock(Fsync);
    return Fhandshake_duration;
}

bool TSSLConnection::want_read() {
    return Fwant_read;
}

bool TSSLConnection::ignore_verify() {
    const std::lock_guard lock(Fsync);
    return Fignore_verify;
}

void TSSLConnection::set_ignore_verify(bool value) {
    const std::lock_guard lock(Fsync);
    Fignore_verify = value;
}

void TSSLConnection::set_certificate_factory(std::shared_ptr<ICertificateFactory> factory) {
    const std::lock_guard lock(Fsync);
    Fcert_factory = std::move(factory);
}

std::vector<openssl_error_rec> TSSLConnection::error_list() {
    const std::lock_guard lock(Fsync);
    return Ferror_list;
}

void TSSLConnection::add_error(std::string_view text, std::int32_t code) {
    openssl_error_rec record;
    record.code = code;
    record.data = text;
    Ferror_list.push_back(std::move(record));
}

void TSSLConnection::add_ssl_error(int n) {
    if (n == SSL_ERROR_SSL || n == SSL_ERROR_SYSCALL) {
        add_error_stack();
        return;
    }
    const std::string_view name = ssl_error_name(n);
    add_error(name.empty() ? "unknown SSL error " + std::to_string(n) : std::string(name), n);
}

void TSSLConnection::add_error_stack() {
    std::vector<openssl_error_rec> stack;
    get_error_stack(stack);
    Ferror_list.insert(Ferror_list.end(), stack.begin(), stack.end());
}

void TSSLConnection::log_error_stack(const ILogEventRef& le) {
    if (!le || Ferror_list.empty()) {
        return;
    }
    le->AddLogText(format_text("SSL error stack: (%d entries)", static_cast<int>(Ferror_list.size())));
    for (const openssl_error_rec& record : Ferror_list) {
        if (record.code != 0) {
            le->AddLogText(record.ToString());
        }
    }
}

void TSSLConnection::log_failure(const Side& side, std::string_view text, bool with_stack) {
    ILogEventRef le;
    if (AddLog(le, LK_ERROR, text, side.category) && le) {
        if (with_stack) {
            log_error_stack(le);
        }
        le->commit();
    }
}

void TSSLConnection::free_ssl_structures(bool damaged_context) {
    const std::lock_guard lock(Fsync);
    Fconnection_established = false;
    if (FSSL != nullptr) {
        SSL_free(FSSL);
    } else {
        BIO_free_all(Fread_bio);
        BIO_free_all(Fwrite_bio);
    }
    FSSL = nullptr;
    Fread_bio = nullptr;
    Fwrite_bio = nullptr;
    if (FSSL_CTX != nullptr) {
        if (!Fcert_factory || !Fcert_factory->release_SSL_context(FSSL_CTX, damaged_context)) {
            SSL_CTX_free(FSSL_CTX);
        }
        FSSL_CTX = nullptr;
    }
    Fcert_factory.reset();
}

bool TSSLConnection::flush_write_bio(issl_raw_channel& socket, std::uint32_t timeout, std::string& error) {
    const std::string bytes = take_pending(Fwrite_bio);
    return bytes.empty() || socket.send_raw(bytes, timeout, error);
}

bool TSSLConnection::make_ssl(const Side& side) {
    Fread_bio = BIO_new(BIO_s_mem());
    Fwrite_bio = BIO_new(BIO_s_mem());
    if (Fread_bio == nullptr || Fwrite_bio == nullptr) {
        log_failure(side, side.prefix + ": BIO_new(BIO_s_mem) error (probable out of memory).", false);
        return false;
    }
    FSSL = SSL_new(FSSL_CTX);
    if (FSSL == nullptr) {
        log_failure(side, side.prefix + ": SSL_new() error.", false);
        return false;
    }
    SSL_set_bio(FSSL, Fread_bio, Fwrite_bio);
    if (!Fcipher_list.empty() && SSL_set_cipher_list(FSSL, Fcipher_list.c_str()) != 1) {
        add_error_stack();
        log_failure(side, side.prefix + ": SSL_set_cipher_list() error.\nciphers: " + Fcipher_list, true);
        return false;
    }
    return true;
}

bool TSSLConnection::prepare_browser_side(const Side& side, issl_raw_channel& socket, std::uint32_t data_timeout) {
    TCertificateTemplate template_;
    template_.init(Fhost_name);
    template_.client = socket.descriptor();
    if (!Fcert_factory->get_SSL_server_context(FSSL_CTX, template_)) {
        FSSL_CTX = nullptr;
        log_failure(side, side.prefix + ": Can't obtain server context", false);
        return false;
    }
    socket.use_ssl(nullptr);
    socket.reset_counters();
    FClient = true;
    if (!make_ssl(side)) {
        return false;
    }
    std::string error;
    if (!socket.send_raw(connect_answer, data_timeout, error)) {
        log_failure(side, format_text("%s: send error: %s", side.prefix, error), false);
        return false;
    }
    SSL_set_mode(FSSL, SSL_MODE_AUTO_RETRY);
    SSL_set_accept_state(FSSL);
    return true;
}

bool TSSLConnection::prepare_server_side(const Side& side) {
    if (!Fcert_factory->get_SSL_client_context(FSSL_CTX)) {
        FSSL_CTX = nullptr;
        log_failure(side, side.prefix + ": get_SSL_client_context() error.", false);
        return false;
    }
    FClient = false;
    if (!make_ssl(side)) {
        return false;
    }
    SSL_set_connect_state(FSSL);
    if (SSL_set1_host(FSSL, Fhost_name.c_str()) != 1) {
        add_error_stack();
        log_failure(side, side.prefix + ": SSL_set1_host() error.", true);
        return false;
    }
    if (SSL_set_tlsext_host_name(FSSL, Fhost_name.c_str()) != 1) {
        add_error_stack();
        log_failure(side, side.prefix + ": SSL_set_tlsext_host_name() error.", true);
        return false;
    }
    return true;
}

bool TSSLConnection::run_handshake(const Side& side, issl_raw_channel& socket, std::uint32_t data_timeout) {
    int sends = 0;
    std::size_t sent = 0;
    int receives = 0;
    std::size_t received = 0;
    // The reason that the page and the log give, in the words of the side that failed.
    const std::string peer = side.browser ? "browser" : "server";
    const auto transfer_failed = [&](std::string_view direction, const std::string& error) {
        if (direction == "send") {
            add_error(format_text("The TLS handshake could not be sent to the %s: %s", peer, error), 0);
        } else if (received == 0) {
            add_error(format_text("The %s sent no TLS answer: %s", peer, error), 0);
        } else {
            add_error(
                format_text("The %s's TLS answer stopped after %d bytes: %s", peer, static_cast<int>(received), error),
                0);
        }
        log_failure(side, format_text("%s: %s error: %s", side.prefix, direction, error), false);
        log_failure(side,
                    format_text("Handshake failed after %d send (%d bytes), %d recv (%d bytes)", sends,
                                static_cast<int>(sent), receives, static_cast<int>(received)),
                    false);
        return false;
    };
    while (true) {
        int n = 0;
        int e = SSL_ERROR_NONE;
        // A step's signature and key exchange take milliseconds, which the socket's other connections need not wait
        // for. OpenSSL tells why a step failed from the error queue of the thread that ran it.
        run_handshake_work([&] {
            ERR_clear_error();  // see read_plain
            n = side.browser ? SSL_accept(FSSL) : SSL_connect(FSSL);
            e = SSL_get_error(FSSL, n);
            if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                add_error(format_text("The %s's answer is not a TLS handshake that can be agreed on:", peer), 0);
                add_error_stack();
            }
            ERR_clear_error();
        });
        if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            log_failure(
                side,
                format_text(side.browser ? "%s: SSL_accept() error. n:%d, e:%d" : "%s: SSL_connect() error. n:%d, e:%d",
                            side.prefix, n, e),
                true);
            // Tell the peer why, when OpenSSL made an alert.
            std::string ignored;
            flush_write_bio(socket, data_timeout, ignored);
            return false;
        }
        const std::string bytes = take_pending(Fwrite_bio);
        if (!bytes.empty()) {
            ++sends;
            sent += bytes.size();
            std::string error;
            if (!socket.send_raw(bytes, data_timeout, error)) {
                return transfer_failed("send", error);
            }
        }
        if (e == SSL_ERROR_NONE) {
            return true;
        }
        std::string error;
        const auto answer = socket.recv_raw(handshake_read_size, data_timeout, error);
        if (!answer) {
            return transfer_failed("recv", error);
        }
        if (answer->empty()) {
            add_error(received == 0 ? format_text("The %s closed the connection during the TLS handshake, before it "
                                                  "answered.",
                                                  peer)
                                    : format_text("The %s closed the connection during the TLS handshake, after %d "
                                                  "bytes of its answer.",
                                                  peer, static_cast<int>(received)),
                      0);
            ILogEventRef le;
            if (AddLog(le, LK_WARNING, side.prefix + ": recv, other side hung up on us", side.category) && le) {
                le->commit();
            }
            return false;
        }
        ++receives;
        received += answer->size();
        if (BIO_write(Fread_bio, answer->data(), static_cast<int>(answer->size())) < 1) {
            log_failure(side,
                        format_text("%s: BIO_write(bio,buff,%d) error, returned: %d.", side.prefix,
                                    static_cast<int>(answer->size()), -1),
                        false);
            return false;
        }
    }
}

bool TSSLConnection::handshake(std::string_view host_name, issl_raw_channel& socket, std::uint32_t data_timeout,
                               bool browser) {
    const std::lock_guard lock(Fsync);
    if (Fconnection_established) {
        return true;
    }
    const THRTimeStamp start = THRTimeStamp::Now();
    Fhandshake_duration.SetZero();
    // A forged certificate names only a plain host, in lower case.
    const auto forgeable = forgeable_host(host_name);
    Fhost_name = browser && forgeable ? *forgeable : std::string(host_name);
    Side side{browser, format_text(browser ? "SSL CLIENT (%s)" : "SSL SERVER (%s)", Fhost_name),
              browser ? "browserside_ssl_handshake" : "serverside_ssl_handshake"};
    bool ok = false;
    if (!Fcert_factory && !get_certificate_factory(Fcert_factory, true)) {
        log_failure(side, "SSL Library not available", false);
    } else if (browser && !forgeable) {
        add_error("Not a host name: " + std::string(host_name), 1);
        log_failure(side, side.prefix + ": Can't obtain server context", false);
    } else if ((browser ? prepare_browser_side(side, socket, data_timeout) : prepare_server_side(side)) &&
               run_handshake(side, socket, data_timeout)) {
        ok = true;
    }
    if (ok && !browser) {
        Freceived_certificates.clear();
        if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(FSSL)) {
            for (int index = 0; index < sk_X509_num(chain); ++index) {
                Freceived_certificates.push_back(x509_to_pem(sk_X509_value(chain, index)));
            }
        }
        Fverification_result = static_cast<std::int32_t>(SSL_get_verify_result(FSSL));
        if (SSL_get0_peer_certificate(FSSL) == nullptr && Fverification_result == X509_V_OK) {
            Fverification_result = X509_V_ERR_UNSPECIFIED;
        }
        ok = Fverification_result == X509_V_OK || Fignore_verify;
        if (!ok) {
            add_error(X509_verify_cert_error_string(Fverification_result), Fverification_result);
        }
    }
    if (ok) {
        Fconnection_established = socket.use_ssl(shared_from_this());
    }
    if (Fhandshake_duration.Ticks == 0) {
        Fhandshake_duration.Ticks = THRTimeStamp::Now().Ticks - start.Ticks;
    }
    if (!Fconnection_established) {
        free_ssl_structures(true);
    }
    ERR_clear_error();
    return Fconnection_established;
}

bool TSSLConnection::start_client_ssl_connection(std::string_view host_name, issl_raw_channel& socket,
                                                 std::uint32_t data_timeout) {
    return handshake(host_name, socket, data_timeout, true);
}

bool TSSLConnection::start_server_ssl_connection(std::string_view host_name, issl_raw_channel& socket,
                                                 std::uint32_t data_timeout) {
    return handshake(host_name, socket, data_timeout, false);
}

bool TSSLConnection::encrypt(std::string_view plain, std::string& encrypted) {
    if (FSSL == nullptr || SSL_is_init_finished(FSSL) != 1) {
        return false;
    }
    encrypted.clear();
    // One full record at a time, into a block sized for all of them; what OpenSSL queued before (such as a session
    // ticket) goes first.
    encrypted.reserve(plain.size() + (plain.size() / record_size + 1) * record_overhead);
    append_pending(Fwrite_bio, encrypted);
    BIO* const sink = new_sink_bio(encrypted);
    BIO* const own = Fwrite_bio;
    if (sink != nullptr) {
        BIO_up_ref(own);
        SSL_set0_wbio(FSSL, sink);
    }
    ERR_clear_error();  // see read_plain
    bool ok = true;
    while (!plain.empty()) {
        const int size = static_cast<int>(std::min(plain.size(), record_size));
        const int written = SSL_write(FSSL, plain.data(), size);
        if (written <= 0) {
            add_ssl_error(SSL_get_error(FSSL, written));
            ok = false;
            break;
        }
        if (sink == nullptr) {
            append_pending(Fwrite_bio, encrypted);
        }
        plain.remove_prefix(static_cast<std::size_t>(written));
    }
    if (sink != nullptr) {
        SSL_set0_wbio(FSSL, own);
    }
    return ok;
}

TSSLConnection::ReadEnd TSSLConnection::read_plain(std::span<char> out, std::size_t& produced) {
    produced = 0;
    // OpenSSL tells why a call failed from the thread's error queue: what another connection served on this thread
    // left there must not make this read look broken.
    ERR_clear_error();
    // Read until OpenSSL wants input: it may hold plain bytes when the read BIO is already empty.
    while (produced < out.size()) {
        std::size_t count = 0;
        const int result = SSL_read_ex(FSSL, out.data() + produced, out.size() - produced, &count);
        if (result == 1) {
            produced += count;
            continue;
        }
        switch (const int e = SSL_get_error(FSSL, result)) {
            case SSL_ERROR_WANT_READ:
                Fwant_read = true;
                return ReadEnd::want_read;
            case SSL_ERROR_ZERO_RETURN:
                // The bytes before the peer's close_notify are kept.
                free_ssl_structures(false);
                return ReadEnd::closed;
            case SSL_ERROR_SSL:
                add_error_stack();
                return ReadEnd::broken;
            case SSL_ERROR_NONE:
            case SSL_ERROR_WANT_WRITE:
                return ReadEnd::failed;
            default:
                add_ssl_error(e);
                return ReadEnd::failed;
        }
    }
    return ReadEnd::full;
}

template <typename Read>
bool TSSLConnection::feed(std::string_view received, Read&& read) {
    Fwant_read = false;
    if (FSSL == nullptr || SSL_is_init_finished(FSSL) != 1) {
        return false;
    }
    if (received.empty()) {
        return read();
    }
    // With nothing left over from before, OpenSSL reads the received records where they lie, through a read-only
    // memory BIO, instead of from a copy in the connection's own BIO. What it leaves of them is copied there.
    BIO* view = BIO_ctrl_pending(Fread_bio) == 0 && received.size() <= std::numeric_limits<int>::max()
                    ? BIO_new_mem_buf(received.data(), static_cast<int>(received.size()))
                    : nullptr;
    if (view == nullptr) {
        return BIO_write(Fread_bio, received.data(), static_cast<int>(received.size())) >= 0 && read();
    }
    BIO_set_mem_eof_return(view, -1);  // an empty view asks for more, as the connection's own BIO does
    BIO* const own = Fread_bio;
    BIO_up_ref(own);
    SSL_set0_rbio(FSSL, view);
    const bool result = read();
    if (FSSL == nullptr) {
        // The peer's close_notify freed the TLS object, and the view with it.
        BIO_free(own);
        return result;
    }
    const std::size_t left = BIO_ctrl_pending(view);
    const bool kept = left == 0 || BIO_write(own, received.data() + received.size() - left, static_cast<int>(left)) > 0;
    SSL_set0_rbio(FSSL, own);
    return kept && result;
}

bool TSSLConnection::decrypt(std::string_view received, std::string& decrypted, std::int32_t max_size) {
    decrypted.clear();
    return feed(received, [&] { return decrypt_fed(decrypted, max_size); });
}

bool TSSLConnection::decrypt_fed(std::string& decrypted, std::int32_t max_size) {
    std::size_t remaining = max_size > 0 ? static_cast<std::size_t>(max_size) : 0;
    // The plain bytes are never more than the records held: one block for all of them.
    decrypted.reserve(std::min(
        remaining, BIO_ctrl_pending(SSL_get_rbio(FSSL)) + static_cast<std::size_t>(SSL_pending(FSSL)) + record_size));
    while (remaining > 0) {
        const std::size_t start = decrypted.size();
        const std::size_t chunk = std::min(remaining, record_size);
        decrypted.resize(start + chunk);
        std::size_t count = 0;
        const ReadEnd end = read_plain({decrypted.data() + start, chunk}, count);
        decrypted.resize(start + count);
        remaining -= count;
        switch (end) {
            case ReadEnd::full:
                continue;
            case ReadEnd::want_read:
            case ReadEnd::closed:
                return true;
            case ReadEnd::broken:
                return !decrypted.empty();
            case ReadEnd::failed:
                return false;
        }
    }
    return true;
}

bool TSSLConnection::decrypt_into(std::string_view received, std::span<char> out, std::size_t& produced) {
    produced = 0;
    return feed(received, [&] {
        switch (read_plain(out, produced)) {
            case ReadEnd::full:
            case ReadEnd::want_read:
            case ReadEnd::closed:
                return true;
            case ReadEnd::broken:
                return produced > 0;
            case ReadEnd::failed:
                break;
        }
        return false;
    });
}

bool TSSLConnection::plain_pending() {
    if (FSSL == nullptr || SSL_is_init_finished(FSSL) != 1) {
        return false;
    }
    if (SSL_pending(FSSL) > 0) {
        return true;
    }
    if (BIO_ctrl_pending(Fread_bio) == 0) {
        return false;
    }
    char byte = 0;
    std::size_t count = 0;
    const bool peeked = SSL_peek_ex(FSSL, &byte, 1, &count) == 1;
    ERR_clear_error();
    return peeked;
}

bool TSSLConnection::check_renegociation(issl_raw_channel& socket) {
    if (FSSL == nullptr) {
        return true;
    }
    const std::shared_ptr<TSSLConnection> self = shared_from_this();
    const std::uint32_t timeout = socket.data_timeout();
    const auto send_pending = [&] {
        if (BIO_ctrl_pending(Fwrite_bio) == 0) {
            return true;
        }
        socket.use_ssl(nullptr);
        std::string error;
        const bool sent = flush_write_bio(socket, timeout, error);
        socket.use_ssl(self);
        return sent;
    };
    if (!send_pending()) {
        return false;
    }
    while (SSL_is_init_finished(FSSL) != 1) {
        ERR_clear_error();  // see read_plain
        const int n = FClient ? SSL_accept(FSSL) : SSL_connect(FSSL);
        const int e = SSL_get_error(FSSL, n);
        if (e == SSL_ERROR_NONE) {
            return send_pending();
        }
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            return false;
        }
        if (!send_pending()) {
            return false;
        }
        socket.use_ssl(nullptr);
        std::string error;
        const auto answer = socket.recv_raw(renegotiation_read_size, timeout, error);
        socket.use_ssl(self);
        if (!answer || answer->empty()) {
            add_error("recv operation on client socket failed", 5);
            return false;
        }
        if (BIO_write(Fread_bio, answer->data(), static_cast<int>(answer->size())) <= 0) {
            add_error("BIO_write failed", 5);
            return false;
        }
    }
    return true;
}

bool TSSLConnection::shutdown(issl_raw_channel& socket) {
    const std::shared_ptr<TSSLConnection> self = shared_from_this();
    const std::lock_guard lock(Fsync);
    if (FSSL == nullptr) {
        return false;
    }
    socket.use_ssl(nullptr);
    ERR_clear_error();  // see read_plain
    const int n = SSL_shutdown(FSSL);
    bool result = n >= 0;
    if (n < 0) {
        const int e = SSL_get_error(FSSL, n);
        result = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }
    // The first call only queues close_notify: it must still go out.
    std::string error;
    result = flush_write_bio(socket, socket.data_timeout(), error) && result;
    ERR_clear_error();
    free_ssl_structures(false);
    return result;
}

bool TSSLConnection::is_shutdown() {
    return FSSL == nullptr || (SSL_get_shutdown(FSSL) & (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN)) != 0;
}

std::int32_t TSSLConnection::ssl_pending() {
    const std::lock_guard lock(Fsync);
    return Fread_bio == nullptr ? 0 : static_cast<std::int32_t>(BIO_ctrl_pending(Fread_bio));
}

std::string TSSLConnection::log_received_certificates(bool html) {
    const std::lock_guard lock(Fsync);
    std::string links;
    if (!html) {
        return links;
    }
    for (const std::string& pem : Freceived_certificates) {
        links += "<a href=\"data:application/x-x509-ca-cert;base64," + base64_encode_raw(pem) +
                 "\">Download certificate</a>\n";
    }
    return links;
}

}  // namespace zorv
