#include "downloader/engine/lumoproxy/server/proxy.bypass.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include "downloader/engine/lumoproxy/server/proxy.client.hpp"
#include "downloader/engine/lumoproxy/socket/socket.overlapped.hpp"
#include "downloader/engine/lumoproxy/socket/socket.reactor.hpp"

namespace zorv {
namespace {

using boost::asio::posix::stream_descriptor;
using Clock = std::chrono::steady_clock;

constexpr std::size_t pump_size = 64 * 1024;
std::atomic<std::int32_t> running_tunnels{0};

int duplicate(const izorv_socket_ref& socket) {
    const auto* own = dynamic_cast<const Tzorv_socket*>(socket.get());
    return own == nullptr ? -1 : ::fcntl(own->native_handle(), F_DUPFD_CLOEXEC, 0);
}

class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    Tunnel(std::shared_ptr<iproxy_client_owner> owner, izorv_socket_ref server, izorv_socket_ref browser, int server_fd,
           int browser_fd, std::uint32_t idle_ms)
        : owner_(std::move(owner)),
          server_socket_(std::move(server)),
          browser_socket_(std::move(browser)),
          sides_{stream_descriptor(socket_reactor::context(), browser_fd),
                 stream_descriptor(socket_reactor::context(), server_fd)},
          timer_(socket_reactor::context()),
          idle_(std::chrono::milliseconds(idle_ms)) {
        running_tunnels.fetch_add(1);
    }

    [[nodiscard]] const void* group() const noexcept { return group_; }

    void start(std::string early) {
        registry().push_back(weak_from_this());
        last_activity_ = Clock::now();
        watch();
        if (early.empty()) {
            pump(0);
            pump(1);
            return;
        }
        auto bytes = std::make_shared<std::string>(std::move(early));
        boost::asio::async_write(
            sides_[1], boost::asio::buffer(*bytes),
            [self = shared_from_this(), bytes](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    self->end();
                    return;
                }
                self->pump(0);
                self->pump(1);
            });
    }

    /// The tunnels alive, touched on the event thread only.
    static std::vector<std::weak_ptr<Tunnel>>& registry() {
        static std::vector<std::weak_ptr<Tunnel>> tunnels;
        return tunnels;
    }

    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        std::erase_if(registry(), [this](const std::weak_ptr<Tunnel>& entry) {
            const auto tunnel = entry.lock();
            return !tunnel || tunnel.get() == this;
        });
        boost::system::error_code ignored;
        timer_.cancel();
        for (stream_descriptor& side : sides_) {
            side.close(ignored);
        }
        browser_socket_->close(false);
        server_socket_->close(false);
        running_tunnels.fetch_sub(1);
        if (owner_) {
            owner_->bypass_ended();
        }
        owner_.reset();
    }

private:
    /// Copies from side `from` (0 browser, 1 server) to the other one.
    void pump(int from) {
        if (ended_) {
            return;
        }
        std::vector<char>& buffer = buffers_[static_cast<std::size_t>(from)];
        buffer.resize(pump_size);
        sides_[static_cast<std::size_t>(from)].async_read_some(
            boost::asio::buffer(buffer),
            [self = shared_from_this(), from](const boost::system::error_code& error, std::size_t size) {
                if (self->ended_) {
                    return;
                }
                const auto to = static_cast<std::size_t>(1 - from);
                if (error || size == 0) {
                    if (error != boost::asio::error::eof) {
                        self->end();
                        return;
                    }
                    // The half-close goes on; the other direction may still carry a download.
                    ::shutdown(self->sides_[to].native_handle(), SHUT_WR);
                    self->direction_ended();
                    return;
                }
                self->last_activity_ = Clock::now();
                boost::asio::async_write(
                    self->sides_[to], boost::asio::buffer(self->buffers_[static_cast<std::size_t>(from)].data(), size),
                    [self, from](const boost::system::error_code& write_error, std::size_t) {
                        if (write_error) {
                            self->end();
                            return;
                        }
                        self->last_activity_ = Clock::now();
                        self->pump(from);
                    });
            });
    }

    /// Ends the tunnel once both directions have been silent for the idle time.
    void watch() {
        timer_.expires_at(last_activity_ + idle_);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->ended_) {
                return;
            }
            if (Clock::now() - self->last_activity_ >= self->idle_) {
                self->end();
                return;
            }
            self->watch();
        });
    }

    void direction_ended() {
        if (++ended_directions_ == 2) {
            end();
        }
    }

    std::shared_ptr<iproxy_client_owner> owner_;
    const void* group_ = owner_ ? owner_->tunnel_group() : nullptr;
    izorv_socket_ref server_socket_;
    izorv_socket_ref browser_socket_;
    std::array<stream_descriptor, 2> sides_;
    std::array<std::vector<char>, 2> buffers_;
    boost::asio::steady_timer timer_;
    Clock::duration idle_;
    Clock::time_point last_activity_;
    int ended_directions_ = 0;
    bool ended_ = false;
};

}  // namespace

void start_bypass_tunnel(const std::shared_ptr<iproxy_client_owner>& owner, const izorv_socket_ref& server,
                         const izorv_socket_ref& browser, std::string early, std::uint32_t idle_timeout_ms) {
    const int server_fd = duplicate(server);
    const int browser_fd = duplicate(browser);
    if (server_fd < 0 || browser_fd < 0) {
        for (const int fd : {server_fd, browser_fd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        server->close(true);
        browser->close(true);
        if (owner) {
            owner->bypass_ended();
        }
        return;
    }
    boost::asio::post(socket_reactor::context(), [=, early = std::move(early)]() mutable {
        auto tunnel = std::make_shared<Tunnel>(owner, server, browser, server_fd, browser_fd, idle_timeout_ms);
        tunnel->start(std::move(early));
    });
}

void end_bypass_tunnels(const void* group) {
    socket_reactor::run_on_events([group] {
        std::vector<std::shared_ptr<Tunnel>> ending;
        for (const std::weak_ptr<Tunnel>& entry : Tunnel::registry()) {
            if (auto tunnel = entry.lock(); tunnel && tunnel->group() == group) {
                ending.push_back(std::move(tunnel));
            }
        }
        for (const auto& tunnel : ending) {
            tunnel->end();
        }
    });
}

std::int32_t running_bypass_tunnels() noexcept {
    return running_tunnels.load();
}

}  // namespace zorv
