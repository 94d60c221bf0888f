#pragma once

// The proxy's socket and its operation objects. Descriptors are non-blocking and close on exec; a transfer goes
// as far as the socket takes it at once and a wait for the descriptor, bounded by a time-out, finishes it (inside a
// served connection the connection's fiber is put aside meanwhile).
// A socket is used by one thread at a time; another thread may only wake it with `interrupt`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/exception.hpp"
#include "core/log/log_interfaces.hpp"
#include "downloader/engine/lumoproxy/socket/socket.interfaces.hpp"
#include "libs/openssl/socket_openssl.hpp"

struct sockaddr;

namespace zorv {

class Tzorv_socket;

ZORV_EXCEPTION(EOutOfMemory, Exception);

/// One pending accept: the block that receives the connection's first bytes, the socket that takes the
/// connection, and what to call when the accept is complete (on the socket layer's event thread).
struct TExtendedOverlaped {
    std::vector<std::byte> data_buffer;  ///< `alloc_size` bytes
    std::shared_ptr<Tzorv_socket> socket;
    std::int32_t index = 0;
    std::int32_t alloc_size = 4096;
    /// Given the bytes received (0 when the connection ended or stayed silent past the listener's data time-out).
    std::function<void(TExtendedOverlaped& record, std::size_t transferred)> completed;
    /// Data for the accept in flight; owned by the event thread.
    std::shared_ptr<void> pending;
};

/// The operation object. Its buffers are the caller's memory, a block or array it owns, or the caller's variable.
class Tzorv_socket_io : public isocket_io, public std::enable_shared_from_this<Tzorv_socket_io> {
public:
    /// How the object holds its bytes.
    enum class Holding : std::uint8_t { memory, strbuf, strref, bytebuf, byteref };

    /// A zero-filled block of `len` bytes; raises the out-of-memory error "can't alloc %s bytes" for 0.
    explicit Tzorv_socket_io(std::uint32_t len);
    Tzorv_socket_io(std::byte* buf, std::uint32_t len, bool owned);
    Tzorv_socket_io(const std::vector<std::byte*>& bufs, const std::vector<std::uint32_t>& lens, bool owned);
    [[nodiscard]] static std::shared_ptr<Tzorv_socket_io> strbuf(TRawByteString text);
    [[nodiscard]] static std::shared_ptr<Tzorv_socket_io> strref(TRawByteString& text);
    [[nodiscard]] static std::shared_ptr<Tzorv_socket_io> bytebuf(TBytes bytes);
    [[nodiscard]] static std::shared_ptr<Tzorv_socket_io> bytebuf_sized(std::uint32_t size);
    [[nodiscard]] static std::shared_ptr<Tzorv_socket_io> byteref(TBytes& bytes);
    ~Tzorv_socket_io() override;
    Tzorv_socket_io(const Tzorv_socket_io&) = delete;
    Tzorv_socket_io& operator=(const Tzorv_socket_io&) = delete;

    [[nodiscard]] std::byte* getbuffer(std::int32_t index) override;
    [[nodiscard]] std::uint32_t getbuffer_size(std::int32_t index) override;
    [[nodiscard]] std::int32_t error_code() const override { return ferror_code; }
    [[nodiscard]] bool is_pending() const override;
    [[nodiscard]] std::uint32_t size() const override { return favailabe_size; }
    [[nodiscard]] std::uint32_t tx_size() const override { return fNumberOfBytes; }
    [[nodiscard]] bool success() const override { return ferror_code == 0; }
    [[nodiscard]] std::int32_t buffer_count() const override { return static_cast<std::int32_t>(fbuffers.size()); }
    [[nodiscard]] TBytes as_bytes() override;
    [[nodiscard]] TRawByteString as_string() override;
    [[nodiscard]] bool is_recv() const override { return frecv_op; }
    [[nodiscard]] bool is_send() const override { return !frecv_op; }
    [[nodiscard]] izorv_socket_ref socket() const override;
    [[nodiscard]] bool connection_lost() const override;
    void set_completion_interface(const isocketio_completion_ref& completion) override;
    bool wait_result(std::uint32_t timeout_ms) override;
    bool wait_result() override;
    void reset() override;
    [[nodiscard]] std::string error_message(bool with_code) const override;

    // The steps the socket takes when it posts the operation.
    void set_socket(const std::shared_ptr<Tzorv_socket>& socket, bool recv);
    /// Tries the transfer at once and records the outcome: done, pending (997) or failed.
    void post();
    [[nodiscard]] const isocketio_completion_ref& completion() const { return fcompletion; }
    /// Finishes a pending receive now that the descriptor is readable, and tells the completion interface.
    void complete_on_event_thread();

private:
    Tzorv_socket_io() = default;
    void set_buffers_from_holding();
    /// One attempt at the rest of the transfer; true when it is no longer pending.
    bool try_transfer();
    void finish(std::int32_t error);
    void do_encryption();
    void do_decryption();
    void take_plain(TBytes plain);
    void cut_to_size();

    std::shared_ptr<Tzorv_socket> fparent;
    bool fown_buffer = false;
    std::int32_t ferror_code = 0;
    bool frecv_op = false;
    bool fis_decrypted = false;
    bool fis_encrypted = false;
    std::vector<TSocketBuffer> fbuffers;
    std::uint32_t fNumberOfBytes = 0;
    std::uint32_t favailabe_size = 0;
    std::uint32_t fflags = 0;
    isocketio_completion_ref fcompletion;
    THRChrono fio_chrono;

    Holding fholding = Holding::memory;
    TRawByteString fstring;
    TRawByteString* fstringref = nullptr;
    TBytes fbytes;
    TBytes* fbytesref = nullptr;
    TBytes fowned;            ///< the block a TLS transfer put in place of the buffers
    TRawByteString frecords;  ///< the TLS records of an encrypted send that holds no byte block of its own
    std::size_t fto_send = 0;
};

/// Whether a connection to `address` reaches `listener`: the address it listens on, or any of this machine's when it
/// listens on all of them.
[[nodiscard]] bool address_reaches_listener(const sockaddr* address, const izorv_socket& listener);

/// The one TCP socket class of the proxy. It is also the raw channel of the TLS connection attached to it.
class Tzorv_socket final : public TInterfacedObjectWithLog,
                           public izorv_socket,
                           public issl_raw_channel,
                           public std::enable_shared_from_this<Tzorv_socket> {
public:
    explicit Tzorv_socket(bool is_ipv6);
    /// An accepted socket: takes the listener's family and accepts at once.
    [[nodiscard]] static std::shared_ptr<Tzorv_socket> create_accept(const izorv_socket_ref& from_socket);
    ~Tzorv_socket() override;

    [[nodiscard]] IObjectWithLog& log_object() override { return *this; }
    [[nodiscard]] bool is_shutdown() const override { return Fis_shutdown; }
    [[nodiscard]] std::string host() const override { return fhost; }
    [[nodiscard]] std::string port() const override { return fport; }
    [[nodiscard]] std::int32_t last_error() const override { return fsocket_error; }
    [[nodiscard]] std::string ip_and_port() const override;
    [[nodiscard]] std::string host_and_port() const override;
    [[nodiscard]] std::uint64_t fd() const override;
    [[nodiscard]] std::string host_ip() const override { return fhost_ip; }
    [[nodiscard]] bool is_valid() const override { return ffd >= 0; }
    [[nodiscard]] bool ssl() const override { return Fssl != nullptr; }
    [[nodiscard]] std::int32_t port_number() const override { return fport_number; }
    [[nodiscard]] izorv_socket_ref listener() const override { return flistener; }
    [[nodiscard]] bool is_listening() const override;
    [[nodiscard]] std::int32_t connect_time() const override;
    [[nodiscard]] std::int64_t tag() const override { return ftag; }
    void set_tag(std::int64_t value) override { ftag = value; }
    [[nodiscard]] bool non_blocking() const override { return is_valid() && fnon_blocking; }
    void set_non_blocking(bool value) override { fnon_blocking = value; }
    [[nodiscard]] std::uint32_t data_timeout() const override { return fdata_timeout; }
    [[nodiscard]] int descriptor() const override { return ffd; }
    void set_data_timeout(std::uint32_t ms) override { fdata_timeout = ms; }
    [[nodiscard]] std::int32_t send_buffer_size() override;
    void set_send_buffer_size(std::int32_t size) override;
    [[nodiscard]] std::int32_t recv_buffer_size() override;
    void set_recv_buffer_size(std::int32_t size) override;
    [[nodiscard]] std::shared_ptr<void> tag_interface() const override { return ftag_interface; }
    void set_tag_interface(std::shared_ptr<void> value) override { ftag_interface = std::move(value); }
    [[nodiscard]] bool ipv6() const override { return fipv6; }

    bool bind_to(std::string_view hostname, std::string_view portdesc, std::int32_t backlog) override;
    bool bind_to(std::string_view hostname, std::int32_t portnum, std::int32_t backlog) override;
    bool connect_to(std::string_view host, std::string_view port, const iaddrinfo_cache_ref& cache) override;
    bool connect_to(std::string_view host, std::int32_t port_num, const iaddrinfo_cache_ref& cache) override;
    bool do_connect(std::string_view host, std::string_view port, const iaddrinfo_cache_ref& cache) override;
    void init_accept(const izorv_socket_ref& listening_socket) override;

    isocket_io_ref send_async(const std::vector<std::byte*>& bufs, const std::vector<std::uint32_t>& lens) override;
    isocket_io_ref send_async(const std::byte* buf, std::uint32_t len) override;
    isocket_io_ref send_async(const TRawByteString& buf) override;
    isocket_io_ref send_async(TRawByteString&& buf) override;
    isocket_io_ref send_async(const TBytes& buf) override;
    void send_async(const isocket_io_ref& iobuf) override;
    bool wait_completion(const isocket_io_ref& status, std::uint32_t wait_ms) override;
    isocket_io_ref recv_async(std::byte* buf, std::int64_t len) override;
    isocket_io_ref recv_async(std::uint32_t buff_size) override;
    isocket_io_ref recv_async(std::uint32_t buff_size, const isocketio_completion_ref& completion) override;
    void recv_async(const isocket_io_ref& iobuf) override;
    /// Receive into the caller's variable.
    isocket_io_ref recv_async_into(TBytes& buf);
    isocket_io_ref recv_async_into(TRawByteString& buf);
    bool send_sync(const TRawByteString& buf) override;
    bool send_sync(const std::byte* buf, std::int64_t len) override;
    bool send_sync(const TBytes& buf) override;
    std::int32_t recv_sync(TBytes& buf, std::int32_t at_least, bool exact) override;
    std::int32_t recv_sync(TBytes& buf) override { return recv_sync(buf, 0, false); }
    std::int32_t recv_sync(TRawByteString& buf, std::int32_t at_least, bool exact) override;
    bool recv_sync(const isocket_io_ref& iobuf) override;
    std::int32_t wait_for_data(std::int32_t timeout_ms) override;
    std::int32_t wait_for_data() override { return wait_for_data(static_cast<std::int32_t>(fdata_timeout)); }
    std::int32_t available_size() override;
    bool still_alive() override;
    bool do_shutdown(bool do_call) override;
    void close(bool call_shutdown) override;
    std::int32_t drain_and_close(std::int32_t drain_limit) override;
    std::int32_t drain(std::int32_t drain_limit) override;

    izorv_socket_ref do_accept(std::uint32_t timeout) override;
    std::vector<izorv_socket_ref> do_accept(const std::vector<izorv_socket_ref>& list, std::uint32_t timeout) override;
    bool set_opt(std::int32_t level, std::int32_t optname, const void* optval, std::uint32_t optlen) override;
    bool use_ssl(const issl_connector_ref& cnx) override;
    [[nodiscard]] std::string description(bool include_hp) const override;
    bool have_ssl(issl_connector_ref& cnx) const override;
    void set_peer_address(const void* addr, std::int32_t len) override;
    [[nodiscard]] std::string last_error_text(bool with_code) override;
    bool last_io_duration(THRTimeStamp& d) const override;

    bool have_listening_socket(izorv_socket_ref& socket) const;
    /// Whether this connected socket leads to the address that `listener` listens on: its own, or any of this
    /// machine's when it listens on all of them.
    [[nodiscard]] bool leads_to(const izorv_socket& listener) const;

    // The raw transfers of the TLS connection, past TLS.
    bool send_raw(std::string_view bytes, std::uint32_t timeout_ms, std::string& error) override;
    std::optional<std::string> recv_raw(std::size_t max_size, std::uint32_t timeout_ms, std::string& error) override;

    /// Posts an accept on the listener through the socket layer's event thread: the connection and its first
    /// bytes come back through the record's `completed`. False with 85 when this socket has a handle, 87 for a
    /// missing listener or completion or a block of 64 bytes or less.
    bool mswindows_memaccept_ex(const izorv_socket_ref& alistener, TExtendedOverlaped* ext_ovp,
                                const izorv_connect_notify_ref& notify);
    /// Completes an accept: takes `descriptor`, sets the options and reads the peer's address.
    void process_acceptEx_Data(int descriptor, std::int64_t alloc_size, std::int64_t transfert_size);

    /// Takes a connection that the event thread accepted on `alistener`, as `process_acceptEx_Data` does.
    void adopt_accepted(const izorv_socket_ref& alistener, int descriptor, std::size_t transferred);

    /// From any thread: wakes the thread that serves the socket by shutting the connection down, without closing.
    void interrupt() noexcept;
    [[nodiscard]] int native_handle() const noexcept { return ffd; }

    // For the operation objects.
    void set_last_error(std::int32_t code) { fsocket_error = code; }
    std::int32_t fetch_last_error(int error);
    void set_last_duration(THRTimeStamp duration) { flastio_ticks = duration.Ticks; }
    void mark_running() { flastio_ticks = -1; }
    [[nodiscard]] const issl_connector_ref& connector() const { return Fssl; }

private:
    std::int32_t fetch_last_error();
    bool read_buffer_sizes();
    std::int32_t buffer_option(int name);
    void set_buffer_option(int name, std::int32_t size);
    void connected(int descriptor);
    /// Connects to the first of `list` that answers; false when none did.
    bool connect_any(const std::vector<TAddrInfoEntry>& list);
    bool listen_on(int descriptor, std::int32_t backlog);
    [[nodiscard]] bool tls_holds_input() const;
    template <typename Buffer>
    std::int32_t recv_sync_any(Buffer& buf, std::int32_t at_least, bool exact);
    template <typename Buffer>
    std::int32_t recv_sync_tls(Buffer& buf, std::int32_t wanted, bool limited, bool exact);
    template <typename Buffer>
    std::int32_t recv_sync_plain(Buffer& buf, std::int32_t wanted, bool exact);
    template <typename MakeIo>
    isocket_io_ref post(bool recv, MakeIo&& make);

    bool fipv6 = false;
    std::int64_t ftag = 0;
    std::shared_ptr<void> ftag_interface;
    izorv_socket_ref flistener;
    issl_connector_ref Fssl;
    std::atomic<int> ffd = -1;
    std::string fhost;
    std::string fhost_ip;
    std::string fport;
    std::int32_t fport_number = 0;
    std::atomic<std::int32_t> fsocket_error = 0;
    std::int32_t feai_error = 0;
    std::atomic<bool> Fis_shutdown = false;
    bool fnon_blocking = true;
    std::uint32_t fdata_timeout = 15000;
    /// Atomic, as a receive with a completion interface finishes on the event thread while sends go on.
    std::atomic<std::int64_t> flastio_ticks = -1;
    std::int64_t fconnected_at = -1;  ///< monotonic seconds
    std::int32_t frecv_buffer_size = 32768;
    std::int32_t fsend_buffer_size = 32768;
};

namespace socket_zorv {
[[nodiscard]] izorv_socket_ref new_socket(bool is_ipv6);
[[nodiscard]] isocket_io_ref new_socket_io(std::uint32_t buf_len);
[[nodiscard]] isocket_io_ref new_socket_io_on_buffer(std::byte* buf, std::uint32_t len, bool owned);
}  // namespace socket_zorv

}  // namespace zorv
