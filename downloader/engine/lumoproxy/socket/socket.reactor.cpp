#include "downloader/engine/lumoproxy/socket/socket.reactor.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "core/base/task_group.hpp"

namespace zorv::socket_reactor {
namespace {

struct Loop {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::jthread thread{[this] {
        set_thread_name("Socket events");
        context.run();
    }};

    ~Loop() {
        work.reset();
        context.stop();
    }
};

}  // namespace

boost::asio::io_context& context() {
    static Loop loop;
    return loop.context;
}

void when_readable(int descriptor, std::function<void()> ready) {
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        // Without a descriptor to spare the caller still hears of it, and its transfer reports the failure.
        boost::asio::post(context(), std::move(ready));
        return;
    }
    auto watched = std::make_shared<boost::asio::posix::stream_descriptor>(context(), copy);
    watched->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [watched, ready = std::move(ready)](const boost::system::error_code&) { ready(); });
}

}  // namespace zorv::socket_reactor

#include <boost/asio/steady_timer.hpp>

#include <future>
#include <string_view>

namespace zorv::socket_reactor {
namespace {

struct FirstRead {
    FirstRead(boost::asio::ip::tcp::socket socket, std::size_t limit, std::uint32_t head_timeout,
              std::function<void(TFirstData)> finished)
        : peer(std::move(socket)), timer(context()), head_timeout_ms(head_timeout), done(std::move(finished)) {
        data.resize(limit);
    }
    boost::asio::ip::tcp::socket peer;
    boost::asio::steady_timer timer;
    std::uint32_t head_timeout_ms;
    std::function<void(TFirstData)> done;
    TBytes data;
    std::size_t filled = 0;

    [[nodiscard]] bool head_complete() const {
        const std::string_view text(reinterpret_cast<const char*>(data.data()), filled);
        return text.find("\r\n\r\n") != std::string_view::npos || text.find("\n\n") != std::string_view::npos;
    }
};

void arm(const std::shared_ptr<FirstRead>& read, std::uint32_t timeout_ms) {
    read->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    read->timer.async_wait([weak = std::weak_ptr<FirstRead>(read)](const boost::system::error_code& error) {
        if (const auto pending = weak.lock(); pending && !error) {
            boost::system::error_code ignored;
            pending->peer.cancel(ignored);
        }
    });
}

void finish(const std::shared_ptr<FirstRead>& read, bool deliver) {
    read->timer.cancel();
    TFirstData result;
    if (deliver && read->filled > 0) {
        read->data.resize(read->filled);
        result.data = std::move(read->data);
        result.descriptor = read->peer.release();
    }
    read->done(std::move(result));
}

// A slow or trickling head costs only this wait on the event thread: no worker is taken before the head is in.
void read_more(const std::shared_ptr<FirstRead>& read) {
    read->peer.async_read_some(
        boost::asio::buffer(read->data.data() + read->filled, read->data.size() - read->filled),
        [read](const boost::system::error_code& error, std::size_t transferred) {
            if (error || transferred == 0) {
                finish(read, error == boost::asio::error::eof);
                return;
            }
            if (read->filled == 0 && read->head_timeout_ms != 0) {
                arm(read, read->head_timeout_ms);
            }
            read->filled += transferred;
            if (read->head_timeout_ms == 0 || read->filled == read->data.size() || read->head_complete()) {
                finish(read, true);
                return;
            }
            read_more(read);
        });
}

}  // namespace

std::function<void()> read_first_data(boost::asio::ip::tcp::socket peer, std::size_t limit, std::uint32_t timeout_ms,
                                      std::uint32_t head_timeout_ms, std::function<void(TFirstData)> done) {
    auto read = std::make_shared<FirstRead>(std::move(peer), limit, head_timeout_ms, std::move(done));
    arm(read, timeout_ms);
    read_more(read);
    return [weak = std::weak_ptr<FirstRead>(read)] {
        if (const auto pending = weak.lock()) {
            boost::system::error_code ignored;
            pending->timer.cancel();
            pending->peer.close(ignored);
        }
    };
}

void run_on_events(const std::function<void()>& work) {
    boost::asio::io_context& loop = context();
    if (loop.get_executor().running_in_this_thread()) {
        work();
        return;
    }
    std::promise<void> finished;
    boost::asio::post(loop, [&] {
        work();
        finished.set_value();
    });
    finished.get_future().wait();
}

}  // namespace zorv::socket_reactor
