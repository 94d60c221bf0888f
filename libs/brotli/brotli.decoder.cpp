#include "libs/brotli/brotli.decoder.hpp"

#include <brotli/decode.h>

#include <array>

namespace zorv {

TBrotliStreamDecoder::~TBrotliStreamDecoder() {
    if (Fhandle != nullptr) {
        BrotliDecoderDestroyInstance(Fhandle);
    }
}

EBrotliDecompressionResult TBrotliStreamDecoder::Decompress(std::string_view input, bool last, const Sink& sink) {
    if (Fhandle == nullptr) {
        Fhandle = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (Fhandle == nullptr) {
            return EBrotliDecompressionResult::brotli_decompression_internal_error;
        }
    }
    static constexpr std::size_t output_step = 0x80000;
    std::string output(output_step, '\0');
    std::size_t available_in = input.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    for (;;) {
        std::size_t available_out = output.size();
        auto next_out = reinterpret_cast<std::uint8_t*>(output.data());
        const std::size_t before = available_in;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(Fhandle, &available_in, &next_in, &available_out, &next_out, nullptr);
        Fconsumed_input += before - available_in;
        const std::size_t produced = output.size() - available_out;
        Fdecoded_size += produced;
        if (produced > 0 && !sink(std::string_view(output.data(), produced))) {
            return EBrotliDecompressionResult::brotli_decompression_partial;
        }
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return EBrotliDecompressionResult::brotli_decompression_success;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return !last || Fdecoded_size > 0 ? EBrotliDecompressionResult::brotli_decompression_partial
                                                  : EBrotliDecompressionResult::brotli_decompression_error;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return Fdecoded_size > 0 ? EBrotliDecompressionResult::brotli_decompression_partial
                                         : EBrotliDecompressionResult::brotli_decompression_error;
        }
    }
}

std::int32_t TBrotliStreamDecoder::last_error_code() const noexcept {
    return Fhandle == nullptr ? 0 : static_cast<std::int32_t>(BrotliDecoderGetErrorCode(Fhandle));
}

std::string TBrotliStreamDecoder::last_error_message() const {
    const char* text = BrotliDecoderErrorString(static_cast<BrotliDecoderErrorCode>(last_error_code()));
    return text == nullptr ? std::string() : std::string(text);
}

}  // namespace zorv
