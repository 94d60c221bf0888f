#include <gtest/gtest.h>

#include "downloader/engine/lumoproxy/server/proxy.connection_pool.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "downloader/engine/lumoproxy/socket/socket.winsock.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

Thttp_request target(std::uint16_t port, bool ssl) {
    Thttp_request request;
    request.host = "127.0.0.1";
    request.port = port;
    request.ssl = ssl;
    return request;
}

// A live connection to the peer, as a finished exchange leaves it.
Tproxy_reusable_connection connection(std::uint16_t port, bool ssl = false, std::uint32_t keep_alive_ms = 60000) {
    socket_core::load_winsock();
    Tproxy_reusable_connection made;
    EXPECT_TRUE(made.forwarded_connect(socket_zorv::get_addrinfo_cache(false), target(port, ssl), {}, 5000));
    made.keep_alive_ms = keep_alive_ms;
    made.last_io_time = THRTimeStamp::GetTimeStamp();
    return made;
}

class ConnectionPool : public testing::Test {
protected:
    const test::Sandbox home;
    const test::HttpPeer peer{home};
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(peer.url("").substr(17)));
};

TEST_F(ConnectionPool, HoldsEachConnectionOnceAndHandsItOutForItsOwnTarget) {
    Tconnection_pool pool;
    pool.init(0);
    const Tproxy_reusable_connection plain = connection(port);
    EXPECT_TRUE(pool.try_remember(plain));
    EXPECT_TRUE(pool.try_remember(plain));
    EXPECT_EQ(pool.size(), 1U);

    Tproxy_reusable_connection found;
    EXPECT_FALSE(pool.find_reusable_connection(target(port, true), {}, found));
    EXPECT_FALSE(pool.find_reusable_connection(target(static_cast<std::uint16_t>(port + 1), false), {}, found));
    EXPECT_TRUE(pool.find_reusable_connection(target(port, false), {}, found));
    EXPECT_EQ(found.socket, plain.socket);
    EXPECT_EQ(pool.size(), 0U);
}

TEST_F(ConnectionPool, RefusesWhatMayNotBeReused) {
    Tconnection_pool pool;
    pool.init(1);
    EXPECT_TRUE(pool.try_remember(connection(port)));
    struct Case {
        const char* why;
        Tproxy_reusable_connection offered;
    };
    Tproxy_reusable_connection full = connection(port);
    Tproxy_reusable_connection idle = connection(port, false, 1);
    idle.last_io_time -= hr_frequency;
    Tproxy_reusable_connection spent = connection(port);
    spent.requests_max = 3;
    spent.requests_served = 3;
    for (const Case& c : {Case{"pool full", full}, Case{"idle too long", idle}, Case{"requests used up", spent}}) {
        EXPECT_FALSE(pool.try_remember(c.offered)) << c.why;
        EXPECT_FALSE(c.offered.socket->is_valid()) << c.why;
    }
    EXPECT_EQ(pool.size(), 1U);
}

TEST_F(ConnectionPool, ExpiredConnectionsAreClosedByTheCleanupThread) {
    Tconnection_pool pool;
    pool.init(0);
    const Tproxy_reusable_connection brief = connection(port, false, 200);
    ASSERT_TRUE(pool.try_remember(brief));
    // The cleanup thread takes the connection out of the list, then closes it outside the pool's lock.
    EXPECT_TRUE(test::eventually([&] { return pool.size() == 0 && !brief.socket->is_valid(); }));
}

TEST_F(ConnectionPool, APoolThatNeverRanLeavesTheConnectionToItsOwner) {
    Tconnection_pool pool;
    const Tproxy_reusable_connection kept = connection(port);
    EXPECT_FALSE(pool.try_remember(kept));
    EXPECT_TRUE(kept.socket->is_valid());
    pool.terminate();
    EXPECT_EQ(pool.size(), 0U);
}

}  // namespace
}  // namespace zorv
