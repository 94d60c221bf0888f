// The local proxy through which the radar sees the browser's traffic. It starts idle, publishes its runtime state and
// waits for its controller; SIGTERM, SIGINT and SIGHUP end it as the controller's shutdown would, and the user's
// system proxy settings are put back on every way out.

#include <malloc.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/exception.hpp"
#include "core/base/scope_exit.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.utils.processes.hpp"
#include "core/os/os.utils.version_responder.hpp"
#include "downloader/engine/lumoproxy/server/proxy.client.hpp"
#include "downloader/engine/lumoproxy/server/proxy.server.hpp"
#include "downloader/engine/lumoproxy/socket/socket.fibers.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "libs/openssl/ssl_openssl_keystock.hpp"

namespace {

sigset_t ending_signals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaddset(&set, number);
    }
    return set;
}

// Waits for an ending signal on a thread of its own; every other thread has them blocked.
std::jthread watch_signals(const zorv::iproxy_server& server) {
    return std::jthread([server](const std::stop_token& stop) {
        const sigset_t set = ending_signals();
        const timespec pause{0, 100'000'000};
        while (!stop.stop_requested()) {
            if (::sigtimedwait(&set, nullptr, &pause) > 0) {
                server->request_shutdown();
                return;
            }
        }
    });
}

// The first critical record: why a run that fails ends. The log may lie on a full disk, so the controller hears it on
// the standard error too.
class TEndCause final : public zorv::ILogEventNotifySink {
public:
    void notify_event(const zorv::ILogEventRef& event) override {
        const std::lock_guard lock(Flock);
        if (Fcause.empty() && event->log_type() == zorv::LK_CRITICAL) {
            Fcause = event->text();
        }
    }
    [[nodiscard]] std::string cause() {
        const std::lock_guard lock(Flock);
        return Fcause;
    }

private:
    std::mutex Flock;
    std::string Fcause;
};

int run_server(int argc, char** argv, const zorv::ISystemProxyConfiguratorRef& configurator, bool& single) {
    (void)configurator->load_initial_settings();
    const zorv::iproxy_server server = zorv::new_proxy_server(
        configurator, zorv::Tproxy_command_line::parse(argc, argv), zorv::new_proxy_client_factory());
    single = server->single_instance();
    if (single) {
        (void)zorv::ensure_certificate_authority(server->config()->config().fq_ca_directory());
    }
    std::jthread signals = watch_signals(server);
    const int code = server->run_proxy();
    signals.request_stop();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (zorv::new_version_responder()->stdout_version(false, arguments)) {
            std::fflush(stdout);
            return 0;
        }
    }
    // Before any thread exists, so that all of them inherit the mask and only the watcher takes the signals.
    const sigset_t set = ending_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A closed standard output must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    // The soft limit of open files that a desktop login gives is far below what a browser's bursts of connections need.
    zorv::socket_core::load_winsock();
    // Large blocks (stored bodies) come from the system and go back to it when freed: the allocator's own threshold
    // would otherwise rise to their size and leave them as holes in its heaps. Fixing it fixes the trim threshold
    // too, which is raised so that the relays' pieces are not given back and taken again at every read; what stays
    // is given back when the proxy is idle.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    // Every thread that allocates would otherwise get a heap of its own, each keeping its freed pieces: a few shared
    // heaps hold the relays' buffers of all the workers.
    ::mallopt(M_ARENA_MAX, 8);
    const zorv::TLogEngineGuard log_engine;
    // Nothing in the proxy reads its log back: the file has every event, and a request's events need not stay in
    // memory once they are written. The last few of each group stay, so that a repeat still folds into its record.
    if (const zorv::ILogGroupRef root = zorv::global_log_root()) {
        root->set_kept_events(64);
    }
    zorv::install_os_runapp_services();
    // A host's first certificate costs a key generation: it is made off the worker, which serves its other
    // connections meanwhile. A browser that closes its end has left: POLLRDHUP, as more of its handshake may well be
    // readable.
    zorv::set_forge_runner([](std::function<void()> work) -> zorv::TForgeWait {
        auto done = zorv::socket_fibers::compute_pool().post(std::move(work));
        return [done](int client) { return done->wait_unless(client, POLLRDHUP); };
    });
    // A handshake's signature and key exchange take milliseconds: the plain requests on the same worker need not
    // wait for them.
    zorv::set_handshake_runner(
        [](const std::function<void()>& work) { zorv::socket_fibers::handshake_pool().run(work); });
    // A host's first visit would otherwise wait for its key: keys are made ahead, once HTTPS interception can use
    // them, while the proxy has nothing else to do.
    const auto keys = std::make_shared<zorv::TKeyStock>(64, 2048);
    zorv::set_key_stock(keys);
    const zorv::ScopeExit no_stock([] { zorv::set_key_stock(nullptr); });
    const zorv::ISystemProxyConfiguratorRef configurator = zorv::create_system_proxy_configurator();
    bool single = false;
    int code = 0;
    const auto end_cause = std::make_shared<TEndCause>();
    const zorv::ILogDispatcherRef cause_watch = zorv::new_notif_dispatcher(end_cause, nullptr);
    zorv::register_dispatcher(cause_watch);
    try {
        code = run_server(argc, argv, configurator, single);
    } catch (const zorv::Exception& error) {
        std::printf("Exception type %s: %s\n", error.class_name().c_str(), error.what());
        code = -2;
    }
    zorv::unregister_dispatcher(cause_watch);
    cause_watch->shutdown(true, false);
    if (const std::string cause = end_cause->cause(); code != 0 && !cause.empty()) {
        std::fprintf(stderr, "%s\n", cause.c_str());
    }
    // A second instance leaves the system proxy to the first one.
    if (single) {
        (void)configurator->apply_initial_settings();
    }
    std::fflush(stdout);
    return code;
}
