// Browser and server bytes through the proxy's message buffers: header blocks, framing, chunks and pipelining.
#include <cstddef>
#include <cstdint>
#include <string>

#include "downloader/engine/lumoproxy/http/proxy.buffers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    if (size < 1) {
        return 0;
    }
    // The first byte picks the side and the size of the pieces that the socket delivers.
    const bool response = (data[0] & 0x80) != 0;
    const std::size_t step = (data[0] & 0x7f) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    irequest_buffer buffer = create_request_buffer();
    if (response) {
        const irequest_buffer request = create_request_buffer();
        request->ingest_data("GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n");
        const iresponse_buffer answer = create_response_buffer();
        answer->request_preset(request);
        buffer = answer;
    }
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        buffer->ingest_data(bytes.substr(at, step));
        while (buffer->broadcast_data(out) && !out.empty()) {
        }
    }
    std::string rest;
    buffer->take_pipelined_data(rest, true);
    const irequest_buffer next = create_request_buffer(buffer.get());
    (void)next->ingest_data({});
    (void)buffer->save_json();
    return 0;
}
