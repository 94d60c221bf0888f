#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "libs/openssl/socket_openssl.hpp"
#include "libs/openssl/ssl.store.hpp"
#include "libs/openssl/ssl_openssl_certfactory.hpp"
#include "tests/libs/openssl/tls_channel.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

constexpr std::size_t bulk_size = 64 << 20;
constexpr std::string_view host = "shop.example.org";

/// A folder of the benchmarks' own, removed at the end, with an authority, its trust and a served file.
struct Scratch {
    std::string root;
    std::shared_ptr<TCertificateFactory> factory = std::make_shared<TCertificateFactory>();
    std::string bulk;

    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-tls-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
        ssl::store::TStoreEnvironment stores;
        stores.system_bundle = root + "/bundle.crt";
        stores.anchors_folder = root;
        stores.update_command = {"true"};
        stores.certutil = "certutil";
        ssl::store::set_store_environment(stores);
        (void)ensure_certificate_authority(root + "/ca");
        std::filesystem::copy_file(ca(), stores.system_bundle);
        (void)factory->init(root + "/ca", root + "/cache", *read_certificate_authority_password(root + "/ca"));
        TCertificateTemplate leaf;
        leaf.init(host);
        leaf.cert_path = root + "/leaf.crt";
        leaf.pkey_path = root + "/leaf.key";
        (void)factory->generate_certificate(leaf);
        bulk = test::random_bytes(bulk_size, 3);
        (void)replace_file(root + "/bulk.bin", bytes_of(bulk), 0644);
    }
    ~Scratch() { std::filesystem::remove_all(root); }
    [[nodiscard]] std::string ca() const { return root + "/ca/Zorv_Downloader_Proxy.crt"; }
};

Scratch& scratch() {
    static Scratch folder;
    return folder;
}

/// The browser: a plain OpenSSL client that checks the certificate; no session is resumed.
struct Browser {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    Browser() {
        SSL_CTX_load_verify_locations(context, scratch().ca().c_str(), nullptr);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(context, 0);
    }
    ~Browser() { SSL_CTX_free(context); }

    /// One connection: CONNECT first when `tunnel`, then the handshake and, with `request`, everything it answers.
    std::size_t visit(std::uint16_t port, bool tunnel, std::string_view request) const {
        auto channel = test::TestChannel::connect_to(port);
        if (!channel) {
            return 0;
        }
        const int fd = ::dup(channel->fd());
        if (tunnel) {
            const std::string connect = "CONNECT " + std::string(host) + ":443 HTTP/1.1\r\n\r\n";
            if (::write(fd, connect.data(), connect.size()) != static_cast<ssize_t>(connect.size())) {
                ::close(fd);
                return 0;
            }
            std::string head;
            char c = 0;
            while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) {
                head += c;
            }
        }
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, std::string(host).c_str());
        SSL_set1_host(ssl, std::string(host).c_str());
        std::size_t total = 0;
        if (SSL_connect(ssl) == 1) {
            total = 1;
            if (!request.empty()) {
                SSL_write(ssl, request.data(), static_cast<int>(request.size()));
                std::string buffer(1 << 16, '\0');
                int count = 0;
                while ((count = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
                    total += static_cast<std::size_t>(count);
                }
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
        ERR_clear_error();
        return total;
    }
};

/// The proxy's browser side on a loopback port: each tunnel gets a forged certificate from the caches and, when it
/// asks, the served file.
struct Interceptor {
    test::TestListener listener;
    std::jthread serving;

    Interceptor()
        : serving([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  auto channel = listener.accept();
                  if (!channel) {
                      continue;
                  }
                  std::string head;
                  std::string error;
                  while (head.find("\r\n\r\n") == std::string::npos) {
                      const auto byte = channel->recv_raw(1, 5'000, error);
                      if (!byte || byte->empty()) {
                          break;
                      }
                      head += *byte;
                  }
                  auto connection = new_ssl_connection();
                  connection->set_certificate_factory(scratch().factory);
                  if (!connection->start_client_ssl_connection(host, *channel, 5'000)) {
                      continue;
                  }
                  const auto request = channel->receive(1 << 16);
                  if (request && request->starts_with("GET")) {
                      const std::string& bulk = scratch().bulk;
                      const std::string reply =
                          "HTTP/1.0 200 ok\r\nContent-Length: " + std::to_string(bulk.size()) + "\r\n\r\n";
                      (void)channel->send(reply);
                      for (std::size_t start = 0; start < bulk.size(); start += 1 << 20) {
                          (void)channel->send(std::string_view(bulk).substr(start, 1 << 20));
                      }
                  }
                  connection->shutdown(*channel);
              }
          }) {}
    ~Interceptor() {
        serving.request_stop();
        // Wakes the accept.
        (void)test::TestChannel::connect_to(listener.port());
    }
};

/// `openssl s_server` with a leaf of the same authority, serving the scratch folder.
struct OpenSslServer {
    std::uint16_t port = test::free_port();
    std::optional<ChildProcess> process;

    OpenSslServer() {
        SpawnRequest request;
        request.arguments = {"openssl",
                             "s_server",
                             "-quiet",
                             "-accept",
                             "127.0.0.1:" + std::to_string(port),
                             "-cert",
                             scratch().root + "/leaf.crt",
                             "-key",
                             scratch().root + "/leaf.key",
                             "-WWW",
                             "-no_ticket"};
        request.folder = scratch().root;
        process = ChildProcess::spawn(request);
        (void)test::eventually([&] { return test::TestChannel::connect_to(port) != nullptr; },
                               std::chrono::seconds(10));
    }
};

void TlsBulk_zorv(benchmark::State& state) {
    state.SetLabel("1.3");
    const Interceptor proxy;
    const Browser browser;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        benchmark::DoNotOptimize(browser.visit(proxy.listener.port(), true, "GET /bulk.bin HTTP/1.0\r\n\r\n"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_size));
}

void TlsBulk_s_server(benchmark::State& state) {
    const OpenSslServer server;
    const Browser browser;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        benchmark::DoNotOptimize(browser.visit(server.port, false, "GET /bulk.bin HTTP/1.0\r\n\r\n"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_size));
}

void TlsHandshake_zorv(benchmark::State& state) {
    state.SetLabel("1.3");
    const Interceptor proxy;
    const Browser browser;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        benchmark::DoNotOptimize(browser.visit(proxy.listener.port(), true, {}));
    }
}

void TlsHandshake_s_server(benchmark::State& state) {
    const OpenSslServer server;
    const Browser browser;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        benchmark::DoNotOptimize(browser.visit(server.port, false, {}));
    }
}

// A cached host's handshakes while other connections make the certificates of 30 new hosts.
void handshakes_beside_forging(benchmark::State& state, bool forging) {
    const Interceptor proxy;
    const Browser browser;
    static std::atomic<int> round = 0;
    std::jthread forger([&, base = round.fetch_add(1) * 100](const std::stop_token& stop) {
        for (int index = 0; forging && index < 30 && !stop.stop_requested(); ++index) {
            TCertificateTemplate template_;
            template_.init("new" + std::to_string(base + index) + ".example.org");
            SSL_CTX* context = nullptr;
            if (scratch().factory->get_SSL_server_context(context, template_)) {
                scratch().factory->release_SSL_context(context, false);
            }
        }
    });
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        benchmark::DoNotOptimize(browser.visit(proxy.listener.port(), true, {}));
    }
}

void CachedHandshakeWhileForging_zorv(benchmark::State& state) {
    state.SetLabel("1.3");
    handshakes_beside_forging(state, true);
}

void CachedHandshakeWhileForging_idle(benchmark::State& state) {
    handshakes_beside_forging(state, false);
}

BENCHMARK(TlsBulk_zorv)->Name("TlsBulk/zorv")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(TlsBulk_s_server)->Name("TlsBulk/s_server")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(TlsHandshake_zorv)->Name("TlsHandshake/zorv")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(TlsHandshake_s_server)
    ->Name("TlsHandshake/s_server")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(CachedHandshakeWhileForging_zorv)
    ->Name("CachedHandshakeWhileForging/zorv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(CachedHandshakeWhileForging_idle)
    ->Name("CachedHandshakeWhileForging/idle")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace
}  // namespace zorv
