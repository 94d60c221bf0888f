#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/base/exception.hpp"
#include "core/base/unicode.hpp"
#include "core/path/iostream.classes.cached_stream.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/utils.streams.hpp"

namespace zorv {
namespace {

constexpr int cache_bytes = 32678;
constexpr std::uint32_t opener_retry_ms = 2000;
constexpr std::int64_t write_block = 1'048'576;

std::optional<EFileShareMode> share_of(int level) {
    static constexpr std::array<EFileShareMode, 3> modes = {
        EFileShareMode::share_deny, EFileShareMode::share_allow_read, EFileShareMode::share_allow_all};
    if (level < 0 || level > 2) {
        return std::nullopt;
    }
    return modes[static_cast<std::size_t>(level)];
}

std::unique_ptr<TZorvFileStream> open_stream(std::string_view file_name, int share_level, bool cached,
                                             EFileAccess access, EFileOpenMode open_mode, EFileFlagSet flags) {
    const auto share = share_of(share_level);
    if (!share) {
        set_last_os_error(os_error::invalid_parameter);
        return nullptr;
    }
    std::unique_ptr<TZorvFileStream> stream;
    if (cached) {
        stream = std::make_unique<TZORVCachedFileStream>(file_name, access, *share, open_mode, flags, cache_bytes);
    } else {
        stream = std::make_unique<TZorvFileStream>(file_name, access, *share, open_mode, flags, opener_retry_ms);
    }
    if (!stream->opened()) {
        set_last_os_error(stream->last_error());
        return nullptr;
    }
    return stream;
}

/// The bytes that a text file begins with for an encoding, and whether those are there.
std::string_view preamble(TTextFileEncoding encoding) {
    switch (encoding) {
        case TTextFileEncoding::utf8:
            return "\xEF\xBB\xBF";
        case TTextFileEncoding::utf16le:
            return "\xFF\xFE";
        case TTextFileEncoding::utf16be:
            return "\xFE\xFF";
        default:
            return "";
    }
}

std::string decode(std::string_view bytes, TTextFileEncoding encoding) {
    switch (encoding) {
        case TTextFileEncoding::utf16le:
            return utf16_bytes_to_utf8(bytes_of(bytes), ByteOrder::little_endian);
        case TTextFileEncoding::utf16be:
            return utf16_bytes_to_utf8(bytes_of(bytes), ByteOrder::big_endian);
        case TTextFileEncoding::windows1252:
            return windows1252_to_utf8(bytes);
        default:
            return std::string(bytes);
    }
}

std::string encode(std::string_view text, TTextFileEncoding encoding) {
    switch (encoding) {
        case TTextFileEncoding::utf16le:
            return std::string(text_of(utf8_to_utf16_bytes(text, ByteOrder::little_endian)));
        case TTextFileEncoding::utf16be:
            return std::string(text_of(utf8_to_utf16_bytes(text, ByteOrder::big_endian)));
        case TTextFileEncoding::windows1252:
            return utf8_to_windows1252(text);
        default:
            return std::string(text);
    }
}

/// Writes the whole content and cuts the file behind it.
bool replace_content(std::string_view file_name, std::initializer_list<std::string_view> parts) {
    const auto stream = open_file_write_stream(file_name, 1);
    if (!stream) {
        return false;
    }
    std::int64_t written = 0;
    for (const std::string_view part : parts) {
        if (stream->Write(bytes_of(part)) != part.size()) {
            return false;
        }
        written += std::ssize(part);
    }
    stream->SetSize(written);
    return true;
}

struct FileHead {
    std::string bytes;
    /// How many bytes were asked for: the file's size, cut to the limit.
    std::int64_t wanted = 0;
};

/// The file's first bytes: all of them, or at most `limit` when it is positive. Nothing when it does not open.
std::optional<FileHead> read_head(std::string_view file_name, std::int64_t limit) {
    const auto stream = open_file_read_stream(file_name, 2);
    if (!stream) {
        return std::nullopt;
    }
    FileHead head;
    head.wanted = std::max<std::int64_t>(stream->GetSize(), 0);
    if (limit > 0) {
        head.wanted = std::min(head.wanted, limit);
    }
    head.bytes.resize(static_cast<std::size_t>(head.wanted));
    head.bytes.resize(stream->Read(std::as_writable_bytes(std::span(head.bytes))));
    return head;
}

}  // namespace

std::unique_ptr<TZorvFileStream> open_file_read_stream(std::string_view file_name, int share_level, bool cached) {
    return open_stream(file_name, share_level, cached, EFileAccess::read_access, EFileOpenMode::fom_open_existing, {});
}

std::unique_ptr<TZorvFileStream> open_file_write_stream(std::string_view file_name, int share_level, bool cached) {
    return open_stream(file_name, share_level, cached, EFileAccess::rw_access, EFileOpenMode::fom_open_always,
                       {EFileFlags::flag_force_directories});
}

std::unique_ptr<TZorvFileStream> create_new_file_stream(std::string_view file_name, int share_level, bool cached) {
    return open_stream(file_name, share_level, cached, EFileAccess::rw_access, EFileOpenMode::fom_create_new,
                       {EFileFlags::flag_force_directories});
}

bool read_file_bytes(std::string_view file_name, TBytes& bytes, std::int32_t max_size) {
    const auto stream = open_file_read_stream(file_name, 2);
    if (!stream || max_size <= 0) {
        return false;
    }
    const std::int64_t size = stream->GetSize();
    if (size < 0 || size > max_size) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    return stream->Read(bytes) == bytes.size();
}

bool read_file_raw(std::string_view file_name, std::string& raw, std::int64_t limit) {
    raw.clear();
    auto head = read_head(file_name, limit);
    if (!head) {
        return false;
    }
    raw = std::move(head->bytes);
    return std::ssize(raw) == head->wanted;
}

bool read_text_file_ex(std::string_view file_name, std::string& text, TTextFileEncoding& encoding, std::int64_t limit) {
    text.clear();
    // A short read is accepted: the text is what arrived.
    const auto head = read_head(file_name, limit);
    if (!head) {
        return false;
    }
    std::string_view content = head->bytes;
    if (encoding == TTextFileEncoding::automatic) {
        const DetectedEncoding found = detect_text_encoding(content);
        content.remove_prefix(found.mark_length);
        // A control byte says nothing of the encoding: such a text is UTF-8 only when its bytes are.
        const bool eight_bit = found.encoding == ETextEncoding::te_8bit ||
                               (found.encoding == ETextEncoding::te_binary && !is_valid_utf8(content));
        encoding = found.encoding == ETextEncoding::te_utf16le   ? TTextFileEncoding::utf16le
                   : found.encoding == ETextEncoding::te_utf16be ? TTextFileEncoding::utf16be
                   : eight_bit                                   ? TTextFileEncoding::windows1252
                                                                 : TTextFileEncoding::utf8;
    } else if (content.starts_with(preamble(encoding))) {
        content.remove_prefix(preamble(encoding).size());
    }
    text = decode(content, encoding);
    return true;
}

std::string read_text_file(std::string_view file_name, TTextFileEncoding encoding, std::int64_t limit) {
    std::string text;
    read_text_file_ex(file_name, text, encoding, limit);
    return text;
}

std::vector<std::string> read_text_lines(std::string_view file_name, TTextFileEncoding encoding, std::int64_t limit) {
    std::vector<std::string> lines;
    const std::string text = read_text_file(file_name, encoding, limit);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (end > start) {
            lines.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

DetectedEncoding detect_file_text_encoding(std::string_view file_name, std::int64_t limit) {
    const auto head = read_head(file_name, limit);
    if (!head) {
        return {ETextEncoding::te_binary, 0};
    }
    if (std::ssize(head->bytes) != head->wanted) {
        set_last_os_error(os_error::read_fault);
        throw EReadError(fmt::format("Read error at offset {}. Expected size {}, got {}", head->bytes.size(),
                                     head->wanted, head->bytes.size()));
    }
    return detect_text_encoding(head->bytes);
}

bool write_stream_to_file(std::string_view file_name, TStream& source, bool from_start) {
    if (from_start) {
        source.set_position(0);
    }
    const auto stream = open_file_write_stream(file_name, 1);
    if (!stream) {
        return false;
    }
    const std::int64_t count = source.remaining();
    const std::int64_t copied = count == 0 ? 0 : copy_with_progress(*stream, source, {}, count, write_block);
    stream->SetSize(copied);
    return copied == count;
}

bool write_text_file(std::string_view file_name, std::string_view text, TTextFileEncoding encoding,
                     bool with_preamble) {
    if (encoding == TTextFileEncoding::automatic) {
        encoding = TTextFileEncoding::utf8;
    }
    return replace_content(file_name, {with_preamble ? preamble(encoding) : "", encode(text, encoding)});
}

bool write_file_raw(std::string_view file_name, std::string_view raw, bool with_bom) {
    return replace_content(file_name, {with_bom ? preamble(TTextFileEncoding::utf8) : "", raw});
}

bool save_to_file(TStream& source, std::string_view file_name) {
    const std::int64_t position = source.position();
    const bool saved = write_stream_to_file(file_name, source, true);
    source.set_position(position);
    return saved;
}

}  // namespace zorv
