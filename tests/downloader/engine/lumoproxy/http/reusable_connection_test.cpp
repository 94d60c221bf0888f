#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "downloader/engine/lumoproxy/http/proxy.reusable_connection.hpp"
#include "downloader/engine/lumoproxy/socket/socket.dns_cache.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

Thttp_request request_for(std::string_view line) {
    Thttp_request request;
    EXPECT_TRUE(request.parse_request(line));
    return request;
}

TEST(ReusableConnection, IdsAndMatches) {
    Tproxy_reusable_connection connection;
    const Thttp_request request = request_for("GET https://h:8443/ HTTP/1.1");
    connection.save(request);
    EXPECT_EQ(connection.build_id(), "h|8443|ssl|nofwd");
    EXPECT_TRUE(connection.match(request));
    EXPECT_FALSE(connection.match(request_for("GET http://h:8443/ HTTP/1.1")));

    tproxy_forward_spec spec;
    spec.forward_type = forwarder_webserver;
    spec.gateway_host = "g";
    spec.gateway_port = 1;
    spec.auth_username = "u";
    spec.forward_host = "f";
    spec.forward_port = 2;
    connection.save(request, spec);
    EXPECT_EQ(connection.build_id(), "h|8443|ssl|webserver|g|1|u||f|2");
    EXPECT_TRUE(connection.match(request, spec));
    spec.auth_password = "other";
    EXPECT_FALSE(connection.match(request, spec));

    connection.last_io_time = 5;
    connection.clear();
    EXPECT_TRUE(connection.ssl);
    EXPECT_EQ(connection.last_io_time, 5);
    EXPECT_TRUE(connection.host.empty());
}

TEST(ReusableConnection, ConnectsAfresh) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    const iaddrinfo_cache_ref cache = socket_zorv::get_addrinfo_cache(false);
    Tproxy_reusable_connection connection;
    const Thttp_request request = request_for("GET http://127.0.0.1:" + std::to_string(port) + "/ HTTP/1.1");
    EXPECT_TRUE(connection.forwarded_connect(cache, request, {}, 5000));
    ASSERT_TRUE(connection.socket);
    EXPECT_TRUE(connection.socket->is_valid());
    EXPECT_EQ(connection.host, "127.0.0.1");
    EXPECT_EQ(connection.port, port);

    tproxy_forward_spec socks;
    socks.forward_type = 50;
    EXPECT_FALSE(connection.forwarded_connect(cache, request, socks, 5000));
    EXPECT_FALSE(connection.socket);

    ::close(listener);
    const Thttp_request nobody =
        request_for("GET http://127.0.0.1:" + std::to_string(test::free_port()) + "/ HTTP/1.1");
    EXPECT_FALSE(connection.forwarded_connect(cache, nobody, {}, 5000));
    ASSERT_TRUE(connection.socket) << "the failed socket tells why";
    EXPECT_FALSE(connection.socket->is_valid());
    EXPECT_EQ(connection.socket->last_error(), 10061);
}

}  // namespace
}  // namespace zorv
