#include "downloader/engine/lumoproxy/http/proxy.body_decoders.hpp"

#include <zlib.h>

#include <algorithm>

#include "core/base/strings.hpp"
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

// Inflates with zlib's `window_bits` (31: gzip, 15: zlib, -15: raw) and gives zlib's last status; `ended` tells
// whether the stream reached its end.
int inflate_window(std::string_view raw, int window_bits, WindowSink& sink, bool& ended) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) {
        return Z_MEM_ERROR;
    }
    std::string output(64 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    int status = Z_OK;
    std::size_t left = raw.size();
    ended = false;
    for (;;) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1U << 30));
        stream.avail_in = piece;
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        status = inflate(&stream, Z_NO_FLUSH);
        left -= piece - stream.avail_in;
        const std::size_t produced = output.size() - stream.avail_out;
        const bool more = sink.take(std::string_view(output.data(), produced));
        if (status == Z_STREAM_END) {
            // A gzip body may hold further members.
            ended = true;
            if (window_bits == 31 && left > 0 && more) {
                inflateReset(&stream);
                continue;
            }
            break;
        }
        if (status != Z_OK || !more || (produced == 0 && left == 0)) {
            break;
        }
    }
    inflateEnd(&stream);
    return status == Z_BUF_ERROR ? Z_OK : status;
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
            status = inflate_window(raw, 31, sink, ended);
        } else {
            status = inflate_window(raw, 15, sink, ended);
            if (status == Z_DATA_ERROR && sink.seen() == 0) {
                status = inflate_window(raw, -15, sink, ended);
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
