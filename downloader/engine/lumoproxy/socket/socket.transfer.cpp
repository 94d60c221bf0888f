#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"

namespace zorv {
namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The most that one TLS receive reads from the socket.
constexpr std::int32_t max_tls_read = 256 * 1024;
// The most plain bytes one decryption step writes at a time.
constexpr std::int32_t max_tls_piece = 64 * 1024;

std::int32_t negated_if(bool failed, std::int32_t count) {
    return failed ? -count : count;
}

}  // namespace

template <typename MakeIo>
isocket_io_ref Tzorv_socket::post(bool recv, MakeIo&& make) {
    if (ffd < 0 || Fis_shutdown) {
        return nullptr;
    }
    std::shared_ptr<Tzorv_socket_io> io = make();
    if (!io) {
        return nullptr;
    }
    io->set_socket(shared_from_this(), recv);
    io->post();
    return io;
}

isocket_io_ref Tzorv_socket::send_async(const std::vector<std::byte*>& bufs, const std::vector<std::uint32_t>& lens) {
    if (bufs.size() != lens.size()) {
        return nullptr;
    }
    return post(false, [&] { return std::make_shared<Tzorv_socket_io>(bufs, lens, false); });
}

isocket_io_ref Tzorv_socket::send_async(const std::byte* buf, std::uint32_t len) {
    return post(false, [&] { return std::make_shared<Tzorv_socket_io>(const_cast<std::byte*>(buf), len, false); });
}

isocket_io_ref Tzorv_socket::send_async(const TRawByteString& buf) {
    return post(false, [&] { return Tzorv_socket_io::strbuf(buf); });
}

isocket_io_ref Tzorv_socket::send_async(TRawByteString&& buf) {
    return post(false, [&] { return Tzorv_socket_io::strbuf(std::move(buf)); });
}

isocket_io_ref Tzorv_socket::send_async(const TBytes& buf) {
    return post(false, [&] { return Tzorv_socket_io::bytebuf(buf); });
}

void Tzorv_socket::send_async(const isocket_io_ref& iobuf) {
    auto io = std::dynamic_pointer_cast<Tzorv_socket_io>(iobuf);
    if (!io) {
        return;
    }
    io->reset();
    static_cast<void>(post(false, [&] { return io; }));
}

bool Tzorv_socket::wait_completion(const isocket_io_ref& status, std::uint32_t wait_ms) {
    return status && status->wait_result(wait_ms);
}

isocket_io_ref Tzorv_socket::recv_async(std::byte* buf, std::int64_t len) {
    return post(true, [&] {
        return std::make_shared<Tzorv_socket_io>(
            buf,
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(len, 0, std::numeric_limits<std::uint32_t>::max())),
            false);
    });
}

isocket_io_ref Tzorv_socket::recv_async(std::uint32_t buff_size) {
    return post(true, [&] { return Tzorv_socket_io::bytebuf_sized(buff_size); });
}

isocket_io_ref Tzorv_socket::recv_async(std::uint32_t buff_size, const isocketio_completion_ref& completion) {
    return post(true, [&] {
        auto io = Tzorv_socket_io::bytebuf_sized(buff_size);
        io->set_completion_interface(completion);
        return io;
    });
}

void Tzorv_socket::recv_async(const isocket_io_ref& iobuf) {
    auto io = std::dynamic_pointer_cast<Tzorv_socket_io>(iobuf);
    if (io) {
        static_cast<void>(post(true, [&] { return io; }));
    }
}

isocket_io_ref Tzorv_socket::recv_async_into(TBytes& buf) {
    return post(true, [&] { return Tzorv_socket_io::byteref(buf); });
}

isocket_io_ref Tzorv_socket::recv_async_into(TRawByteString& buf) {
    return post(true, [&] { return Tzorv_socket_io::strref(buf); });
}

bool Tzorv_socket::send_sync(const TRawByteString& buf) {
    return wait_completion(send_async(buf), fdata_timeout);
}

bool Tzorv_socket::send_sync(const std::byte* buf, std::int64_t len) {
    return wait_completion(send_async(buf, static_cast<std::uint32_t>(std::clamp<std::int64_t>(len, 0, 0xFFFF'FFFF))),
                           fdata_timeout);
}

bool Tzorv_socket::send_sync(const TBytes& buf) {
    return wait_completion(send_async(buf), fdata_timeout);
}

bool Tzorv_socket::recv_sync(const isocket_io_ref& iobuf) {
    auto io = std::dynamic_pointer_cast<Tzorv_socket_io>(iobuf);
    if (ffd < 0 || Fis_shutdown || !io) {
        return false;
    }
    io->set_completion_interface(nullptr);
    io->set_socket(shared_from_this(), true);
    io->post();
    return io->wait_result();
}

bool Tzorv_socket::tls_holds_input() const {
    return Fssl && Fssl->plain_pending();
}

std::int32_t Tzorv_socket::recv_sync(TBytes& buf, std::int32_t at_least, bool exact) {
    return recv_sync_any(buf, at_least, exact);
}

std::int32_t Tzorv_socket::recv_sync(TRawByteString& buf, std::int32_t at_least, bool exact) {
    return recv_sync_any(buf, at_least, exact);
}

template <typename Buffer>
std::int32_t Tzorv_socket::recv_sync_any(Buffer& buf, std::int32_t at_least, bool exact) {
    buf.clear();
    if (ffd < 0 || Fis_shutdown) {
        return 0;
    }
    std::int32_t wanted = at_least;
    if (wanted == 0) {
        wanted = wait_for_data(static_cast<std::int32_t>(fdata_timeout));
        if (wanted <= 0) {
            return 0;
        }
    }
    return Fssl ? recv_sync_tls(buf, wanted, at_least != 0, exact) : recv_sync_plain(buf, wanted, exact);
}

// The retries wait for the descriptor, bounded by the data time-out, instead of spinning.
template <typename Buffer>
std::int32_t Tzorv_socket::recv_sync_tls(Buffer& buf, std::int32_t wanted, bool limited, bool exact) {
    const issl_connector_ref tls = Fssl;
    // What is already there is read at once (up to a bound), so that a fast peer's bytes go on in few large writes.
    const auto block_size =
        static_cast<std::size_t>(std::clamp(std::max(frecv_buffer_size, wanted), 4096, max_tls_read));
    const std::unique_ptr<std::byte[]> block = std::make_unique_for_overwrite<std::byte[]>(block_size);
    std::int32_t count = 0;
    bool failed = false;
    const std::int64_t deadline = now_ms() + fdata_timeout;
    // The plain bytes land straight in `buf`, a piece at a time, until the connection wants more input.
    auto take = [&](const std::byte* data, std::int32_t size) {
        std::string_view received = text_of(ByteView(data, static_cast<std::size_t>(size)));
        while (!received.empty() || !limited || count < wanted) {
            const auto piece = static_cast<std::size_t>(limited ? std::clamp(wanted - count, 0, max_tls_piece)
                                                                : std::max(max_tls_piece, size));
            buf.resize(static_cast<std::size_t>(count) + piece);
            std::size_t produced = 0;
            const bool ok = tls->decrypt_into(received, {reinterpret_cast<char*>(buf.data()) + count, piece}, produced);
            received = {};
            count += static_cast<std::int32_t>(produced);
            buf.resize(static_cast<std::size_t>(count));
            if (!ok) {
                return false;
            }
            if (produced < piece || !tls->plain_pending()) {
                break;
            }
        }
        return true;
    };
    if (tls->plain_pending() && !take(nullptr, 0)) {
        failed = true;
    }
    while (!failed && (count <= 0 || (exact && count < wanted)) && !tls->is_shutdown()) {
        const ssize_t received = retry_on_interrupt([&] { return ::recv(ffd, block.get(), block_size, 0); });
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const std::int64_t left = deadline - now_ms();
            pollfd entry{ffd, POLLIN, 0};
            if (left <= 0 || socket_fibers::wait_descriptors({&entry, 1}, std::chrono::milliseconds(left)) <= 0) {
                fsocket_error = static_cast<std::int32_t>(os_error::wsa_timed_out);
                failed = true;
            }
            continue;
        }
        if (received <= 0) {
            if (received < 0) {
                fetch_last_error();
            }
            failed = true;
            continue;
        }
        if (!take(block.get(), static_cast<std::int32_t>(received))) {
            failed = true;
        }
    }
    return negated_if(failed, count);
}

template <typename Buffer>
std::int32_t Tzorv_socket::recv_sync_plain(Buffer& buf, std::int32_t wanted, bool exact) {
    buf.resize(static_cast<std::size_t>(wanted));
    std::int32_t count = 0;
    bool failed = false;
    while (!failed && (count <= 0 || (exact && count < wanted))) {
        const ssize_t received = retry_on_interrupt(
            [&] { return ::recv(ffd, buf.data() + count, static_cast<std::size_t>(wanted - count), 0); });
        if (received > 0) {
            count += static_cast<std::int32_t>(received);
        } else if (received == 0) {
            failed = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            fsocket_error = 0;
            Buffer part(static_cast<std::size_t>(wanted - count), {});
            isocket_io_ref io = recv_async_into(part);
            if (!io || !io->wait_result() || io->tx_size() == 0) {
                failed = true;
            } else {
                std::copy_n(part.begin(), io->tx_size(), buf.begin() + count);
                count += static_cast<std::int32_t>(io->tx_size());
            }
        } else {
            fetch_last_error();
            failed = true;
        }
    }
    buf.resize(static_cast<std::size_t>(count));
    return negated_if(failed, count);
}

std::int32_t Tzorv_socket::wait_for_data(std::int32_t timeout_ms) {
    if (ffd < 0 || Fis_shutdown || (Fssl && Fssl->is_shutdown())) {
        return -1;
    }
    if (tls_holds_input()) {
        return std::max(available_size(), 1);
    }
    pollfd entry{ffd, POLLIN, 0};
    const auto timeout = timeout_ms < 0 ? no_timeout : std::chrono::milliseconds(timeout_ms);
    const int ready = socket_fibers::wait_descriptors({&entry, 1}, timeout);
    if (ready == 0) {
        return 0;
    }
    if (ready < 0 || (entry.revents & (POLLERR | POLLNVAL)) != 0) {
        fetch_last_error();
        return -1;
    }
    // Data that arrived before the peer hung up is read first; a bare end reads as 0 bytes ready.
    return available_size();
}

std::int32_t Tzorv_socket::available_size() {
    int pending = 0;
    if (ffd < 0 || Fis_shutdown || ::ioctl(ffd, FIONREAD, &pending) != 0) {
        if (ffd >= 0 && !Fis_shutdown) {
            fetch_last_error();
        }
        return -1;
    }
    return pending;
}

bool Tzorv_socket::still_alive() {
    if (ffd < 0 || (Fssl && Fssl->is_shutdown())) {
        return false;
    }
    pollfd entry{ffd, POLLIN, 0};
    const int ready = socket_fibers::wait_descriptors({&entry, 1}, std::chrono::milliseconds(0));
    if (ready < 0 || (entry.revents & (POLLERR | POLLNVAL)) != 0) {
        fetch_last_error();
        return false;
    }
    if (ready == 0) {
        return true;
    }
    std::byte probe{};
    const ssize_t peeked = retry_on_interrupt([&] { return ::recv(ffd, &probe, 1, MSG_PEEK); });
    if (peeked == 1 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        return true;
    }
    Fis_shutdown = true;
    return false;
}

std::int32_t Tzorv_socket::drain(std::int32_t drain_limit) {
    std::int32_t count = 0;
    std::int32_t ready = wait_for_data(0);
    auto take = [&](std::int32_t size) {
        isocket_io_ref io = recv_async(static_cast<std::uint32_t>(size));
        if (!io) {
            return 0;
        }
        if (!io->wait_result(0) && io->is_pending()) {
            return 0;  // nothing more without waiting
        }
        if (!io->success() || io->tx_size() == 0) {
            return -1;
        }
        count += static_cast<std::int32_t>(io->tx_size());
        return 1;
    };
    if (drain_limit <= 0) {
        while (ready > 0 && !Fis_shutdown) {
            const int step = take(ready);
            if (step < 0) {
                return -count;
            }
            if (step == 0) {
                break;
            }
            ready = wait_for_data(0);
        }
        return count;
    }
    if (ready > 0) {
        do {
            const int step = take(drain_limit - count);
            if (step < 0) {
                return -count;
            }
            if (step == 0) {
                break;
            }
        } while (count < drain_limit && wait_for_data(0) > 0);
    }
    return count;
}

bool Tzorv_socket::send_raw(std::string_view bytes, std::uint32_t timeout_ms, std::string& error) {
    std::size_t sent = 0;
    const auto endless = timeout_ms == infinite_timeout_ms;
    std::int64_t deadline = now_ms() + timeout_ms;
    while (sent < bytes.size()) {
        if (ffd < 0) {
            error = "the socket is closed";
            return false;
        }
        const ssize_t done =
            retry_on_interrupt([&] { return ::send(ffd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL); });
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
            deadline = now_ms() + timeout_ms;  // a send that moves is not stuck
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fetch_last_error();
            error = last_error_text(true);
            return false;
        }
        pollfd entry{ffd, POLLOUT, 0};
        const std::int64_t left = endless ? -1 : std::max<std::int64_t>(0, deadline - now_ms());
        if (socket_fibers::wait_descriptors({&entry, 1}, std::chrono::milliseconds(left)) <= 0) {
            fsocket_error = static_cast<std::int32_t>(os_error::wsa_timed_out);
            error = last_error_text(true);
            return false;
        }
    }
    return true;
}

std::optional<std::string> Tzorv_socket::recv_raw(std::size_t max_size, std::uint32_t timeout_ms, std::string& error) {
    if (ffd < 0) {
        error = "the socket is closed";
        return std::nullopt;
    }
    pollfd entry{ffd, POLLIN, 0};
    const int ready = socket_fibers::wait_descriptors(
        {&entry, 1}, timeout_ms == infinite_timeout_ms ? no_timeout : std::chrono::milliseconds(timeout_ms));
    if (ready <= 0) {
        if (ready == 0) {
            fsocket_error = static_cast<std::int32_t>(os_error::wsa_timed_out);
        } else {
            fetch_last_error();
        }
        error = last_error_text(true);
        return std::nullopt;
    }
    std::string bytes(max_size, '\0');
    const ssize_t received = retry_on_interrupt([&] { return ::recv(ffd, bytes.data(), bytes.size(), 0); });
    if (received < 0) {
        fetch_last_error();
        error = last_error_text(true);
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(received));
    return bytes;
}

std::int32_t Tzorv_socket::drain_and_close(std::int32_t drain_limit) {
    if (ffd < 0 || Fis_shutdown) {
        return -1;
    }
    const std::int32_t drained = drain(drain_limit);
    close(true);
    return drained;
}

}  // namespace zorv
