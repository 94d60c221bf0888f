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

namespace zorv::socket_reactor {
namespace {

struct FirstRead {
    FirstRead(boost::asio::ip::tcp::socket socket, std::size_t limit) : peer(std::move(socket)), timer(context()) {
        data.resize(limit);
    }
    boost::asio::ip::tcp::socket peer;
    boost::asio::steady_timer timer;
    TBytes data;
    bool timed_out = false;
};

}  // namespace

std::function<void()> read_first_data(boost::asio::ip::tcp::socket peer, std::size_t limit, std::uint32_t timeout_ms,
                                      std::function<void(TFirstData)> done) {
    auto read = std::make_shared<FirstRead>(std::move(peer), limit);
    read->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    read->timer.async_wait([read](const boost::system::error_code& error) {
        if (!error) {
            read->timed_out = true;
            boost::system::error_code ignored;
            read->peer.cancel(ignored);
        }
    });
    read->peer.async_read_some(
        boost::asio::buffer(read->data),
        [read, done = std::move(done)](const boost::system::error_code& error, std::size_t transferred) {
            read->timer.cancel();
            TFirstData result;
            if (!error && transferred > 0) {
                read->data.resize(transferred);
                result.data = std::move(read->data);
                result.descriptor = read->peer.release();
            }
            done(std::move(result));
        });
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
