#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.reactor.hpp"

namespace zorv {
namespace {

constexpr std::int32_t pending_code = static_cast<std::int32_t>(os_error::io_pending);
constexpr std::int32_t incomplete_code = static_cast<std::int32_t>(os_error::wsa_io_incomplete);
constexpr std::int32_t timeout_code = static_cast<std::int32_t>(os_error::wait_timeout);
constexpr std::size_t max_iovecs = 64;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Tzorv_socket_io::Tzorv_socket_io(std::uint32_t len) {
    if (len == 0) {
        throw EOutOfMemory("can't alloc " + std::to_string(len) + " bytes");
    }
    fowned.assign(len, std::byte{0});
    fbuffers.push_back({len, fowned.data()});
}

Tzorv_socket_io::Tzorv_socket_io(std::byte* buf, std::uint32_t len, bool owned)
    : fown_buffer(owned), fbuffers{{len, buf}} {}

Tzorv_socket_io::Tzorv_socket_io(const std::vector<std::byte*>& bufs, const std::vector<std::uint32_t>& lens,
                                 bool owned)
    : fown_buffer(owned) {
    for (std::size_t i = 0; i < bufs.size(); ++i) {
        fbuffers.push_back({i < lens.size() ? lens[i] : 0, bufs[i]});
    }
}

std::shared_ptr<Tzorv_socket_io> Tzorv_socket_io::strbuf(TRawByteString text) {
    std::shared_ptr<Tzorv_socket_io> io(new Tzorv_socket_io());
    io->fholding = Holding::strbuf;
    io->fstring = std::move(text);
    io->set_buffers_from_holding();
    return io;
}

std::shared_ptr<Tzorv_socket_io> Tzorv_socket_io::strref(TRawByteString& text) {
    std::shared_ptr<Tzorv_socket_io> io(new Tzorv_socket_io());
    io->fholding = Holding::strref;
    io->fstringref = &text;
    io->set_buffers_from_holding();
    return io;
}

std::shared_ptr<Tzorv_socket_io> Tzorv_socket_io::bytebuf(TBytes bytes) {
    std::shared_ptr<Tzorv_socket_io> io(new Tzorv_socket_io());
    io->fholding = Holding::bytebuf;
    io->fbytes = std::move(bytes);
    io->set_buffers_from_holding();
    return io;
}

std::shared_ptr<Tzorv_socket_io> Tzorv_socket_io::bytebuf_sized(std::uint32_t size) {
    return bytebuf(TBytes(size));
}

std::shared_ptr<Tzorv_socket_io> Tzorv_socket_io::byteref(TBytes& bytes) {
    std::shared_ptr<Tzorv_socket_io> io(new Tzorv_socket_io());
    io->fholding = Holding::byteref;
    io->fbytesref = &bytes;
    io->set_buffers_from_holding();
    return io;
}

Tzorv_socket_io::~Tzorv_socket_io() {
    if (fown_buffer) {
        for (const TSocketBuffer& buffer : fbuffers) {
            std::free(buffer.buf);
        }
    }
}

void Tzorv_socket_io::set_buffers_from_holding() {
    auto cover = [this](std::byte* data, std::size_t size) { fbuffers = {{static_cast<std::uint32_t>(size), data}}; };
    switch (fholding) {
        case Holding::strbuf:
            cover(reinterpret_cast<std::byte*>(fstring.data()), fstring.size());
            break;
        case Holding::strref:
            cover(reinterpret_cast<std::byte*>(fstringref->data()), fstringref->size());
            break;
        case Holding::bytebuf:
            cover(fbytes.data(), fbytes.size());
            break;
        case Holding::byteref:
            cover(fbytesref->data(), fbytesref->size());
            break;
        case Holding::memory:
            break;
    }
}

std::byte* Tzorv_socket_io::getbuffer(std::int32_t index) {
    return fbuffers[static_cast<std::size_t>(index)].buf;
}

std::uint32_t Tzorv_socket_io::getbuffer_size(std::int32_t index) {
    return fbuffers[static_cast<std::size_t>(index)].len;
}

bool Tzorv_socket_io::is_pending() const {
    return ferror_code == pending_code || ferror_code == incomplete_code;
}

TBytes Tzorv_socket_io::as_bytes() {
    if (fholding == Holding::bytebuf) {
        return fbytes;
    }
    if (fholding == Holding::byteref) {
        return *fbytesref;
    }
    TBytes result;
    std::size_t wanted = favailabe_size == 0 ? std::numeric_limits<std::size_t>::max() : favailabe_size;
    for (const TSocketBuffer& buffer : fbuffers) {
        const std::size_t take = std::min<std::size_t>(buffer.len, wanted);
        result.insert(result.end(), buffer.buf, buffer.buf + take);
        wanted -= take;
        if (wanted == 0) {
            break;
        }
    }
    return result;
}

TRawByteString Tzorv_socket_io::as_string() {
    if (fholding == Holding::strbuf && !fis_decrypted) {
        return fstring;
    }
    if (fholding == Holding::strref && !fis_decrypted) {
        return *fstringref;
    }
    const TBytes bytes = as_bytes();
    return TRawByteString(text_of(bytes));
}

izorv_socket_ref Tzorv_socket_io::socket() const {
    return fparent;
}

bool Tzorv_socket_io::connection_lost() const {
    return fparent && fparent->is_shutdown();
}

void Tzorv_socket_io::set_completion_interface(const isocketio_completion_ref& completion) {
    fcompletion = completion;
}

void Tzorv_socket_io::reset() {
    ferror_code = pending_code;
    favailabe_size = 0;
    fNumberOfBytes = 0;
    fflags = 0;
    fis_decrypted = false;
    fis_encrypted = false;
}

std::string Tzorv_socket_io::error_message(bool with_code) const {
    const std::string text = os_error_message(static_cast<OsError>(ferror_code));
    return with_code ? format_text("%d \"%s\"", ferror_code, text) : text;
}

void Tzorv_socket_io::set_socket(const std::shared_ptr<Tzorv_socket>& socket, bool recv) {
    fparent = socket;
    frecv_op = recv;
    fio_chrono.restart();
    socket->mark_running();
}

void Tzorv_socket_io::post() {
    ferror_code = pending_code;
    fNumberOfBytes = 0;
    if (!frecv_op) {
        favailabe_size = 0;
        do_encryption();
        fto_send = 0;
        for (const TSocketBuffer& buffer : fbuffers) {
            fto_send += buffer.len;
        }
        if (fto_send == 0) {
            finish(0);
            return;
        }
    } else if (const auto& tls = fparent->connector(); tls && tls->plain_pending()) {
        // Plain bytes that TLS holds already are this receive's result; the socket may have nothing more.
        std::string text;
        if (tls->decrypt({}, text, std::numeric_limits<std::int32_t>::max()) && !text.empty()) {
            TBytes plain = to_bytes(text);
            fNumberOfBytes = static_cast<std::uint32_t>(plain.size());
            fio_chrono.stop();
            fparent->set_last_duration(fio_chrono.elapsed());
            ferror_code = 0;
            take_plain(std::move(plain));
            cut_to_size();
            return;
        }
    }
    if (!try_transfer() && fcompletion && frecv_op) {
        socket_reactor::when_readable(fparent->native_handle(),
                                      [self = shared_from_this()] { self->complete_on_event_thread(); });
    }
}

void Tzorv_socket_io::complete_on_event_thread() {
    if (!is_pending()) {
        return;
    }
    if (!try_transfer()) {
        socket_reactor::when_readable(fparent->native_handle(),
                                      [self = shared_from_this()] { self->complete_on_event_thread(); });
        return;
    }
    if (const isocketio_completion_ref completion = fcompletion) {
        completion->io_completed(shared_from_this());
    }
}

bool Tzorv_socket_io::try_transfer() {
    const int descriptor = fparent->native_handle();
    if (descriptor < 0) {
        finish(static_cast<std::int32_t>(os_error::wsa_not_socket));
        return true;
    }
    if (frecv_op) {
        if (fbuffers.empty()) {
            finish(static_cast<std::int32_t>(os_error::wsa_invalid));
            return true;
        }
        const ssize_t received =
            retry_on_interrupt([&] { return ::recv(descriptor, fbuffers[0].buf, fbuffers[0].len, 0); });
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return false;
            }
            finish(static_cast<std::int32_t>(socket_error_from_errno(errno)));
            return true;
        }
        fNumberOfBytes = static_cast<std::uint32_t>(received);
        finish(0);
        return true;
    }
    while (fNumberOfBytes < fto_send) {
        iovec vectors[max_iovecs];
        std::size_t count = 0;
        std::size_t skip = fNumberOfBytes;
        for (const TSocketBuffer& buffer : fbuffers) {
            if (skip >= buffer.len) {
                skip -= buffer.len;
                continue;
            }
            if (count == max_iovecs) {
                break;
            }
            vectors[count++] = {buffer.buf + skip, buffer.len - skip};
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        const ssize_t sent = retry_on_interrupt([&] { return ::sendmsg(descriptor, &message, MSG_NOSIGNAL); });
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return false;
            }
            finish(static_cast<std::int32_t>(socket_error_from_errno(errno)));
            return true;
        }
        fNumberOfBytes += static_cast<std::uint32_t>(sent);
    }
    finish(0);
    return true;
}

void Tzorv_socket_io::finish(std::int32_t error) {
    favailabe_size = fNumberOfBytes;
    fio_chrono.stop();
    fparent->set_last_duration(fio_chrono.elapsed());
    ferror_code = error;
    if (error != 0) {
        fparent->set_last_error(error);
        fparent->do_shutdown(false);
    } else if (fNumberOfBytes == 0) {
        // A transfer of nothing is the end of the connection, for sends as for receives.
        fparent->do_shutdown(true);
    } else if (frecv_op) {
        do_decryption();
    }
    cut_to_size();
}

bool Tzorv_socket_io::wait_result(std::uint32_t timeout_ms) {
    if (ferror_code == 0) {
        return true;
    }
    if (!is_pending() || !fparent) {
        return false;
    }
    if (try_transfer()) {
        return success();
    }
    if (timeout_ms == 0) {
        ferror_code = incomplete_code;
        return false;
    }
    const bool endless = timeout_ms == infinite_timeout_ms;
    std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        const std::int64_t left = endless ? -1 : std::max<std::int64_t>(0, deadline - now_ms());
        pollfd entry{fparent->native_handle(), static_cast<short>(frecv_op ? POLLIN : POLLOUT), 0};
        const int ready = socket_fibers::wait_descriptors({&entry, 1}, std::chrono::milliseconds(left));
        if (ready == 0) {
            finish(timeout_code);
            return false;
        }
        if (ready < 0) {
            finish(static_cast<std::int32_t>(socket_error_from_errno(errno)));
            return false;
        }
        const std::uint32_t before = fNumberOfBytes;
        if (try_transfer()) {
            return success();
        }
        if (fNumberOfBytes != before) {
            deadline = now_ms() + timeout_ms;  // a send that moves is not stuck
        }
    }
}

bool Tzorv_socket_io::wait_result() {
    return wait_result(fparent ? fparent->data_timeout() : 0);
}

void Tzorv_socket_io::do_encryption() {
    if (frecv_op || fis_encrypted || !fparent || !fparent->connector()) {
        return;
    }
    // One buffer, the usual case, is encrypted where it lies; several are gathered first.
    TBytes gathered;
    ByteView plain;
    if (fbuffers.size() == 1) {
        plain = ByteView(fbuffers[0].buf, fbuffers[0].len);
    } else {
        gathered = as_bytes();
        plain = gathered;
    }
    std::string records;
    const bool ok = plain.empty() || fparent->connector()->encrypt(text_of(plain), records);
    if (fown_buffer) {
        for (const TSocketBuffer& buffer : fbuffers) {
            std::free(buffer.buf);
        }
        fown_buffer = false;
    }
    if (fholding == Holding::bytebuf) {
        fbytes = to_bytes(records);
        set_buffers_from_holding();
    } else if (fholding == Holding::byteref) {
        *fbytesref = to_bytes(records);
        set_buffers_from_holding();
    } else {
        // The caller's plain bytes stay as they are; the records go out from a block of their own.
        frecords = std::move(records);
        fbuffers = {{static_cast<std::uint32_t>(frecords.size()), reinterpret_cast<std::byte*>(frecords.data())}};
    }
    fis_encrypted = true;
    if (!ok) {
        fparent->do_shutdown(false);
    }
}

void Tzorv_socket_io::do_decryption() {
    if (!frecv_op || fis_decrypted || !fparent) {
        return;
    }
    const issl_connector_ref tls = fparent->connector();
    if (!tls) {
        return;
    }
    std::string text;
    bool ok = tls->decrypt(text_of(ByteView(fbuffers[0].buf, fNumberOfBytes)), text,
                           std::numeric_limits<std::int32_t>::max());
    TBytes plain = to_bytes(text);
    if (ok && fholding != Holding::byteref) {
        ok = tls->check_renegociation(*fparent);
    }
    // Part of a record, or handshake bytes only: read on until plain bytes come.
    while (ok && plain.empty()) {
        TBytes more;
        if (fparent->recv_sync(more) <= 0) {
            ok = false;
        } else {
            plain = std::move(more);
        }
    }
    take_plain(std::move(plain));
    if (!ok) {
        fparent->do_shutdown(fholding == Holding::bytebuf);
    }
}

void Tzorv_socket_io::take_plain(TBytes plain) {
    favailabe_size = static_cast<std::uint32_t>(plain.size());
    if (fholding == Holding::bytebuf) {
        fbytes = std::move(plain);
        set_buffers_from_holding();
    } else if (fholding == Holding::byteref) {
        *fbytesref = std::move(plain);
        set_buffers_from_holding();
    } else {
        fowned = std::move(plain);
        fbuffers = {{static_cast<std::uint32_t>(fowned.size()), fowned.data()}};
    }
    fis_decrypted = true;
}

void Tzorv_socket_io::cut_to_size() {
    if (!frecv_op || is_pending()) {
        return;
    }
    switch (fholding) {
        case Holding::strbuf:
            if (!fis_decrypted) {
                fstring.resize(favailabe_size);
            }
            break;
        case Holding::strref:
            if (fis_decrypted) {
                fstringref->assign(reinterpret_cast<const char*>(fowned.data()), fowned.size());
            } else {
                fstringref->resize(favailabe_size);
            }
            break;
        case Holding::bytebuf:
            fbytes.resize(favailabe_size);
            break;
        case Holding::byteref:
            fbytesref->resize(favailabe_size);
            break;
        case Holding::memory:
            break;
    }
}

namespace socket_zorv {

isocket_io_ref new_socket_io(std::uint32_t buf_len) {
    return std::make_shared<Tzorv_socket_io>(buf_len);
}

isocket_io_ref new_socket_io_on_buffer(std::byte* buf, std::uint32_t len, bool owned) {
    return std::make_shared<Tzorv_socket_io>(buf, len, owned);
}

}  // namespace socket_zorv
}  // namespace zorv
