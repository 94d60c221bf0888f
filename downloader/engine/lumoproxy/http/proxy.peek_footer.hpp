#pragma once

// The 60-byte little-endian footer that follows peeked body bytes and snapshots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zorv {

inline constexpr std::size_t peek_footer_size = 60;

struct Tpeek_data_chunk_footer {
    std::array<char, 8> signature{'p', 'd', 'h', 's', '0', '0', '0', '1'};
    std::int64_t total_raw_size = 0;           ///< the declared body length when known
    std::int64_t received_raw_size = 0;        ///< stored body bytes
    std::int64_t total_decompressed_size = 0;  ///< decoded length when known, or the declared length
    std::int64_t data_offset = 0;              ///< request: the first byte wanted
    std::int64_t data_size = 0;                ///< request: bytes wanted; reply: bytes returned
    bool decompress = false;                   ///< request: decode; reply: decoding was done
    bool partial = false;                      ///< the returned content is incomplete
    std::array<char, 2> comp_format{'n', 'o'};
    std::int32_t decompressor_result = 0;
    std::int32_t nb_chunks = 0;

    [[nodiscard]] std::string to_bytes() const;
    /// Reads the first 60 bytes; the signature is taken as it is.
    [[nodiscard]] static Tpeek_data_chunk_footer from_bytes(std::string_view bytes);
};

}  // namespace zorv
