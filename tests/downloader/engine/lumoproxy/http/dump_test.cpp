#include <gtest/gtest.h>

#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

iresponse_buffer answered(std::string_view response_text) {
    const irequest_buffer request = create_request_buffer();
    EXPECT_TRUE(request->ingest_data("GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n"));
    iresponse_buffer response = create_response_buffer();
    response->request_preset(request);
    response->ingest_data(response_text);
    return response;
}

TEST(BufferDump, RequestDumpsRoundTrip) {
    const irequest_buffer plain = create_request_buffer();
    ASSERT_TRUE(plain->ingest_data("GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n"));
    JsonObject dump;
    plain->save_so(dump, false, false);
    EXPECT_TRUE(dump.at("chunks").as_array().empty());
    EXPECT_EQ(dump.at("content_length_expected").as_int64(), 0);
    EXPECT_FALSE(dump.contains("connect"));
    EXPECT_FALSE(dump.contains("request_hdrs"));

    const irequest_buffer tunnel = create_request_buffer();
    ASSERT_TRUE(tunnel->ingest_data("CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"));
    ASSERT_TRUE(tunnel->prepare_ssl());
    ASSERT_TRUE(tunnel->ingest_data("POST /p HTTP/1.1\r\nContent-Length: 3\r\nCookie: id=1\r\n\r\nabc"));
    JsonObject full;
    tunnel->save_so(full, true, true);
    EXPECT_EQ(full.at("connect_port").as_int64(), 443);
    EXPECT_TRUE(full.contains("connect_hdrs"));
    EXPECT_EQ(full.at("chunks").as_array()[0].as_object().at("b64_data").as_string(), "YWJj");

    const irequest_buffer copy = create_request_buffer();
    ASSERT_TRUE(copy->load_so(full));
    JsonObject again;
    copy->save_so(again, true, true);
    again.erase("request_ts");
    full.erase("request_ts");
    EXPECT_EQ(write_json(again), write_json(full));
    EXPECT_EQ(find_header(copy->headers(), "Cookie"), "id=1");

    JsonObject response_dump;
    answered("HTTP/1.1 204 No Content\r\n\r\n")->save_so(response_dump, true, true);
    EXPECT_FALSE(copy->load_so(response_dump));
    EXPECT_EQ(copy->request().path, "/p");
    const iresponse_buffer response = create_response_buffer();
    EXPECT_FALSE(response->load_so(full));
    EXPECT_TRUE(response->load_so(response_dump));
    EXPECT_EQ(response->http_status_code(), 204);
    EXPECT_FALSE(copy->load_json("not json"));
}

TEST(BufferDump, PeeksAndSnapshots) {
    std::string body;
    for (int i = 0; i < 100; ++i) {
        body += static_cast<char>('0' + i % 10);
    }
    const iresponse_buffer response = answered("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body);
    Tpeek_data_chunk_footer footer;
    footer.data_offset = 10;
    footer.data_size = 5;
    std::string data;
    // The answer tells a reader paging through the body how much lies beyond the offset.
    EXPECT_EQ(response->peek_data(footer, data), 90);
    EXPECT_EQ(data, body.substr(10, 5));
    EXPECT_EQ(footer.data_size, 5);
    EXPECT_EQ(std::string(footer.comp_format.data(), 2), "no");
    EXPECT_FALSE(footer.partial);
    footer.data_size = 1000;
    EXPECT_EQ(response->peek_data(footer, data), 90);
    EXPECT_EQ(footer.data_size, 90);
    EXPECT_EQ(footer.to_bytes().size(), peek_footer_size);
    EXPECT_EQ(Tpeek_data_chunk_footer::from_bytes(footer.to_bytes()).to_bytes(), footer.to_bytes());

    std::string snapshot;
    ASSERT_TRUE(response->read_snap_data(snapshot, true));
    EXPECT_EQ(snapshot, body);
    EXPECT_TRUE(response->assign_snap_data(snapshot + footer.to_bytes()));
    EXPECT_FALSE(response->assign_snap_data(snapshot));

    const irequest_buffer pass = create_request_buffer();
    pass->enter_passthrough();
    pass->ingest_data("12345");
    Tpeek_data_chunk_footer pass_footer;
    EXPECT_EQ(pass->peek_data(pass_footer, data), 0);
    EXPECT_EQ(pass_footer.received_raw_size, 5);
    EXPECT_EQ(std::string(pass_footer.comp_format.data(), 2), "un");
}

TEST(BufferDump, DecodedPeekOfAGzipBody) {
    const std::string text = test::random_bytes(5000, 3);
    const std::string gz = test::python_output(
        "import gzip, sys\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))", {}, text);
    const iresponse_buffer response = answered(
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz);
    Tpeek_data_chunk_footer footer;
    footer.decompress = true;
    footer.data_size = 1 << 20;
    std::string data;
    EXPECT_EQ(response->peek_data(footer, data), 5000);
    EXPECT_EQ(data, text);
    EXPECT_FALSE(footer.partial);
    EXPECT_EQ(std::string(footer.comp_format.data(), 2), "gz");
    std::string decoded;
    ASSERT_TRUE(response->read_snap_data(decoded, false));
    EXPECT_EQ(decoded, text);

    // A body cut by the storage limit peeks as partial.
    const iresponse_buffer cut = answered(
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n");
    cut->set_storage_limit(1000);
    cut->ingest_data(gz);
    Tpeek_data_chunk_footer cut_footer;
    cut_footer.decompress = true;
    cut_footer.data_size = 1 << 20;
    cut->peek_data(cut_footer, data);
    EXPECT_TRUE(cut_footer.partial);
    EXPECT_EQ(cut_footer.received_raw_size, 1000);
    EXPECT_EQ(data, text.substr(0, data.size()));
}

}  // namespace
}  // namespace zorv
