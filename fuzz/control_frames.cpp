// The proxy's control frames as a peer sends them: an 80-byte header, then its data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    if (size < proxy_command_header_size) {
        return 0;
    }
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    const TProxyApiKey key{std::byte{1}, std::byte{2}, std::byte{3}};
    const tproxy_command_header header = tproxy_command_header::from_bytes(bytes.first<proxy_command_header_size>());
    (void)header.check_signature(key);
    (void)header.check_data_signature(key, bytes.subspan(proxy_command_header_size));
    for (int first = 1; first <= 5; ++first) {
        (void)header.param64(first);
    }
    // Every header reads back to the very bytes it came from.
    const auto back = header.to_bytes();
    if (!std::equal(back.begin(), back.end(), bytes.begin())) {
        __builtin_trap();
    }
    return 0;
}
