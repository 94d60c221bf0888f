#pragma once

// Decoded views of stored bodies. Stored bodies stay as they travelled; a reader asks for a window of the decoded
// content, and only that window is held. Decoding streams, stops after `max_decoded_output` bytes, and never
// raises: a cut or broken body gives what decodes, with `partial` set.

#include <cstdint>
#include <string>
#include <string_view>

#include "downloader/engine/lumoproxy/http/proxy.http_message.hpp"

namespace zorv {

inline constexpr std::int64_t max_decoded_output = 64LL * 1024 * 1024;

/// The two-letter code of a Content-Encoding: "no" without the header, "gz" (gzip, x-gzip), "de" (deflate), "br",
/// "co" (compress), "un" for anything else, "zstd" and lists of codings included. Case and blanks do not count.
[[nodiscard]] std::string content_coding_code(const THttpHeaders& headers);

struct TDecodedWindow {
    std::string data;                     ///< the decoded bytes from `offset`, at most `size` of them
    bool partial = false;                 ///< the decoded content is incomplete: cut, broken or stopped
    std::int32_t decoder_result = 0;      ///< zlib's or brotli's last status
    std::int64_t total_decoded_size = 0;  ///< decoded bytes seen, or the declared length when not decoded
};

/// Decodes `raw`, a body of coding `code`, and keeps the bytes from `offset` on, at most `size`. Codings other
/// than "gz", "de" and "br" come back as they are, `partial` unless `all_received`. "de" is read as a zlib
/// stream, and as raw deflate when that fails at once.
[[nodiscard]] TDecodedWindow decode_body_window(std::string_view code, std::string_view raw, std::int64_t offset,
                                                std::int64_t size, bool all_received,
                                                std::int64_t content_length_expected = 0);

}  // namespace zorv
