#pragma once

// The state of one HTTP message and the stored pieces of its body. A body is a list of chunk entries: one per chunk
// of a chunked body (at most `max_chunk_entries`; later chunks join the last entry), or one for a body framed by
// Content-Length. Entries keep a copy of the body only up to the message's storage limit; the counters always count
// every byte that arrived.

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"

namespace zorv {

ZORV_ENUM(echunk_state, std::uint8_t, "proxy.chunk_store", cs_empty, cs_need_moar_data, cs_size_fmt_error,
          cs_all_data_received, cs_complete);

inline constexpr std::size_t max_chunk_entries = 4096;

struct TchunkEntry {
    std::int64_t offset = 0;  ///< position of the entry's first byte in the body
    std::int64_t size = 0;    ///< chunk size, or the declared length of a raw body; -1 after a bad size line
    std::int64_t recv = 0;    ///< data bytes that arrived for the entry
    std::int64_t sent = 0;    ///< data bytes handed out for forwarding
    std::int32_t index = 0;
    bool raw_data = false;
    bool size_valid = false;
    bool trail_recv = false;  ///< the CR LF after the chunk data was read
    bool size_bcasted = false;
    bool broadcasted = false;
    echunk_state state = echunk_state::cs_empty;
    std::string data;  ///< the stored bytes: the first `data.size()` of `recv`, grown only as bytes arrive

    /// Initialises this entry as the one after `prev`.
    void prepare(const TchunkEntry& prev);
    /// Stores what `budget` allows of `bytes` and counts all of them; lowers `budget` by what was kept.
    void take(std::string_view bytes, std::int64_t& budget);
};

/// One line from `position` up to LF, without the LF and one CR before it; false without a complete line. A NUL
/// byte ends the search like the end of the data.
[[nodiscard]] bool extract_line(std::string_view data, std::size_t& position, std::string_view& line);

/// A chunk-size line: plain hexadecimal digits within 63 bits, then nothing, blanks or a ";" extension. Nothing for
/// any other line.
[[nodiscard]] std::optional<std::int64_t> parse_chunk_size(std::string_view line) noexcept;

struct Trequest_buffer_record {
    std::int64_t index = 0;
    std::string stapled;  ///< lines met before the first chunk-size line, each with CR LF
    std::int64_t headers_ts = 0;
    std::int64_t ingest_ts = 0;
    std::int64_t broadcast_ts = 0;
    eRequestValidity validity = eRequestValidity::rv_unknown;
    Thttp_request connect;
    Thttp_request request;
    eTransferEncoding_state te_state = eTransferEncoding_state::te_unknown;
    ebroadcast_state broadcast_state = ebroadcast_state::bs_header;
    bool in_content = false;
    bool is_chunked = false;
    bool all_received = false;
    bool have_connect = false;
    bool content_length_known = false;
    bool passthrough = false;
    std::int64_t content_length_expected = 0;
    std::vector<TchunkEntry> chunks;
};

}  // namespace zorv
