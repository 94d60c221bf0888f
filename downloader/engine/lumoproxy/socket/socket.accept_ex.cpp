#include <fcntl.h>
#include <unistd.h>

#include "core/platform/os_error.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.reactor.hpp"

namespace zorv {

using boost::asio::ip::tcp;

void Tzorv_socket::adopt_accepted(const izorv_socket_ref& alistener, int descriptor, std::size_t transferred) {
    flistener = alistener;
    if (alistener) {
        set_log_group(alistener->log_object().log_group());
        fdata_timeout = alistener->data_timeout();
    }
    process_acceptEx_Data(descriptor, 4096, static_cast<std::int64_t>(transferred));
}

bool Tzorv_socket::mswindows_memaccept_ex(const izorv_socket_ref& alistener, TExtendedOverlaped* ext_ovp,
                                          const izorv_connect_notify_ref& /*notify*/) {
    if (ffd >= 0) {
        fsocket_error = static_cast<std::int32_t>(os_error::already_assigned);
        return false;
    }
    fsocket_error = 0;
    if (!alistener || ext_ovp == nullptr || !ext_ovp->completed || ext_ovp->alloc_size <= 64) {
        fsocket_error = static_cast<std::int32_t>(os_error::invalid_parameter);
        return false;
    }
    flistener = alistener;
    const int copy = ::fcntl(static_cast<int>(alistener->fd()), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        fetch_last_error();
        return false;
    }
    ext_ovp->socket = std::static_pointer_cast<Tzorv_socket>(shared_from_this());
    ext_ovp->data_buffer.assign(static_cast<std::size_t>(ext_ovp->alloc_size), std::byte{0});
    const bool v6 = alistener->ipv6();
    const std::uint32_t timeout = alistener->data_timeout();
    socket_reactor::run_on_events([&] {
        auto acceptor = std::make_shared<tcp::acceptor>(socket_reactor::context());
        boost::system::error_code error;
        acceptor->assign(v6 ? tcp::v6() : tcp::v4(), copy, error);
        if (error) {
            ::close(copy);
            boost::asio::post(socket_reactor::context(), [ext_ovp] { ext_ovp->completed(*ext_ovp, 0); });
            return;
        }
        ext_ovp->pending = acceptor;
        acceptor->async_accept(
            [ext_ovp, acceptor, timeout](const boost::system::error_code& failure, tcp::socket peer) {
                ext_ovp->pending.reset();
                if (failure) {
                    ext_ovp->completed(*ext_ovp, 0);
                    return;
                }
                boost::system::error_code ignored;
                peer.non_blocking(true, ignored);
                const auto limit = static_cast<std::size_t>(ext_ovp->alloc_size - 64);
                socket_reactor::read_first_data(
                    std::move(peer), limit, timeout, 0, [ext_ovp](socket_reactor::TFirstData first) {
                        if (first.descriptor < 0 || !ext_ovp->socket) {
                            ext_ovp->completed(*ext_ovp, 0);
                            return;
                        }
                        std::ranges::copy(first.data, ext_ovp->data_buffer.begin());
                        const izorv_socket_ref listener = ext_ovp->socket->listener();
                        ext_ovp->socket->adopt_accepted(listener, first.descriptor, first.data.size());
                        ext_ovp->completed(*ext_ovp, first.data.size());
                    });
            });
    });
    fsocket_error = static_cast<std::int32_t>(os_error::io_pending);
    return true;
}

}  // namespace zorv
