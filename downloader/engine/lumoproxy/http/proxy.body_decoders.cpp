#include "downloader/engine/lumoproxy/http/proxy.body_decoders.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/base/strings.hpp"
#include "core/path/iostream.gzip.decoder.hpp"
#include "libs/brotli/brotli.decoder.hpp"

namespace zorv {

namespace {

// Keeps the part of the decoded stream that falls into the window; false once the window is full or the output
// limit is reached.
class WindowSink {
public:
    WindowSink(TDecodedWindow& window, std::int64_t offset, std::int64_t size)
        : window_(window), offset_(std::max<std::int64_t>(offset, 0)), size_(std::max<std::int64_t>(size, 0)) {}

    bool take(std::string_view bytes) {
        const std::int64_t start = seen_;
        seen_ += std::ssize(bytes);
        const std::int64_t from = std::max(offset_, start);
        const std::int64_t to = std::min(offset_ + size_, seen_);
        if (to > from) {
            window_.data.append(
                bytes.substr(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from)));
        }
        if (seen_ >= max_decoded_output) {
            stopped_ = true;
        }
        return !stopped_ && seen_ < offset_ + size_;
    }
    [[nodiscard]] std::int64_t seen() const noexcept { return seen_; }
    [[nodiscard]] bool window_full() const noexcept { return seen_ >= offset_ + size_; }
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

private:
    TDecodedWindow& window_;
    std::int64_t offset_;
    std::int64_t size_;
    std::int64_t seen_ = 0;
    bool stopped_ = false;
};

// Inflates 64 KiB at a time, so that only the window is kept and a bomb stops at the output limit, and gives zlib's
// last status; `ended` tells whether the stream reached its end.
int inflate_window(std::string_view raw, EInflateFraming framing, WindowSink& sink, bool& ended) {
    TGZipBytestreamDecoder decoder(std::as_bytes(std::span(raw.data(), raw.size())));
    ended = false;
    if (!(framing == EInflateFraming::gzip ? decoder.parse_header() : decoder.start_inflation(framing))) {
        return decoder.zerror() != Z_OK ? decoder.zerror() : Z_DATA_ERROR;
    }
    std::array<std::byte, 64 * 1024> output{};
    std::uint64_t taken = 0;
    for (;;) {
        (void)decoder.decode(output);
        const int status = decoder.zerror();
        const std::size_t produced = decoder.total_out() - taken;
        taken = decoder.total_out();
        const bool more = sink.take(std::string_view(reinterpret_cast<const char*>(output.data()), produced));
        if (status == Z_STREAM_END) {
            ended = true;
            // A gzip body may hold further members.
            if (framing == EInflateFraming::gzip && more && decoder.next_member()) {
                taken = 0;
                continue;
            }
            return status;
        }
        if (status != Z_OK || !more || (produced == 0 && decoder.input_left() == 0)) {
            return status == Z_BUF_ERROR ? Z_OK : status;
        }
    }
}

}  // namespace

std::string content_coding_code(const THttpHeaders& headers) {
    const std::optional<std::string> value = find_header(headers, "Content-Encoding");
    if (!value) {
        return "no";
    }
    const std::string_view coding = trim(*value);
    struct Entry {
        std::string_view name, code;
    };
    static constexpr Entry table[] = {{"gzip", "gz"},     {"x-gzip", "gz"},   {"deflate", "de"}, {"br", "br"},
                                      {"compress", "co"}, {"identity", "no"}, {"", "no"}};
    for (const Entry& entry : table) {
        if (equals_nocase(coding, entry.name)) {
            return std::string(entry.code);
        }
    }
    return "un";
}

TDecodedWindow decode_body_window(std::string_view code, std::string_view raw, std::int64_t offset, std::int64_t size,
                                  bool all_received, std::int64_t content_length_expected) {
    TDecodedWindow window;
    WindowSink sink(window, offset, size);
    if (code == "gz" || code == "de") {
        bool ended = false;
        int status = Z_OK;
        if (code == "gz") {
            status = inflate_window(raw, EInflateFraming::gzip, sink, ended);
        } else {
            status = inflate_window(raw, EInflateFraming::zlib, sink, ended);
            if (status == Z_DATA_ERROR && sink.seen() == 0) {
                status = inflate_window(raw, EInflateFraming::raw, sink, ended);
            }
        }
        window.decoder_result = status;
        window.partial = sink.stopped() || (!ended && !sink.window_full());
        window.total_decoded_size = sink.seen();
        return window;
    }
    if (code == "br") {
        TBrotliStreamDecoder decoder;
        const EBrotliDecompressionResult result =
            decoder.Decompress(raw, true, [&](std::string_view bytes) { return sink.take(bytes); });
        window.decoder_result = decoder.last_error_code();
        window.partial = (result != EBrotliDecompressionResult::brotli_decompression_success && !sink.window_full()) ||
                         sink.stopped();
        window.total_decoded_size = sink.seen();
        return window;
    }
    sink.take(raw);
    window.partial = !all_received;
    window.total_decoded_size = content_length_expected;
    return window;
}

}  // namespace zorv
