#pragma once

// A streaming brotli decoder. Input may come in any pieces; output goes to a sink in pieces of at most 512 KiB, so
// a caller that keeps only part of it never holds the whole decoded body.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/describe.hpp"

struct BrotliDecoderStateStruct;

namespace zorv {

ZORV_ENUM(EBrotliDecompressionResult, std::uint8_t, "brotli.decoder", brotli_decompression_success,
          brotli_decompression_partial, brotli_decompression_error, brotli_decompression_no_input,
          brotli_decompression_internal_error);

class TBrotliStreamDecoder {
public:
    /// Gives false to stop decoding.
    using Sink = std::function<bool(std::string_view decoded)>;

    TBrotliStreamDecoder() = default;
    ~TBrotliStreamDecoder();
    TBrotliStreamDecoder(const TBrotliStreamDecoder&) = delete;
    TBrotliStreamDecoder& operator=(const TBrotliStreamDecoder&) = delete;

    /// Decodes `input`, the next piece of the stream; `last` says that no more follows. Gives success once the
    /// stream ended; partial when it is cut short or broken after some output, when the sink stopped it, or (not
    /// `last`) while more input is wanted; error for a broken stream that produced nothing.
    EBrotliDecompressionResult Decompress(std::string_view input, bool last, const Sink& sink);

    [[nodiscard]] std::uint64_t consumed_input() const noexcept { return Fconsumed_input; }
    [[nodiscard]] std::uint64_t decoded_size() const noexcept { return Fdecoded_size; }
    /// The library's error code: 0 or negative.
    [[nodiscard]] std::int32_t last_error_code() const noexcept;
    [[nodiscard]] std::string last_error_message() const;

private:
    BrotliDecoderStateStruct* Fhandle = nullptr;
    std::uint64_t Fconsumed_input = 0;
    std::uint64_t Fdecoded_size = 0;
};

}  // namespace zorv
