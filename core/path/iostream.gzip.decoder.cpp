#include "core/path/iostream.gzip.decoder.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/base/exception.hpp"

namespace zorv {
namespace {

constexpr std::uint8_t flag_header_crc = 0x02;
constexpr std::uint8_t flag_extra = 0x04;
constexpr std::uint8_t flag_name = 0x08;
constexpr std::uint8_t flag_comment = 0x10;
// Lets zlib read the gzip header and trailer itself.
constexpr int gzip_window_bits = 31;

std::uint32_t little_endian(ByteView bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i]);
    }
    return value;
}

/// The text that starts at `position`, without its zero; nothing when no zero follows.
std::optional<std::string> zero_terminated(ByteView bytes, std::size_t& position) {
    const auto rest = bytes.subspan(position);
    const auto zero = std::ranges::find(rest, std::byte{0});
    if (zero == rest.end()) {
        return std::nullopt;
    }
    std::string text(text_of(rest.first(static_cast<std::size_t>(zero - rest.begin()))));
    position += text.size() + 1;
    return text;
}

}  // namespace

TGZipBytestreamDecoder::~TGZipBytestreamDecoder() {
    if (Finflating) {
        inflateEnd(&Fzs);
    }
}

bool TGZipBytestreamDecoder::parse_header() {
    if (Finflating && Fzerr == Z_OK) {
        return true;
    }
    const ByteView bytes = Fsource;
    const std::size_t n = bytes.size();
    if (n < 18 || bytes[0] != std::byte{0x1F} || bytes[1] != std::byte{0x8B}) {
        return false;
    }
    Fcompression_method = std::to_integer<std::uint8_t>(bytes[2]);
    FFlags = std::to_integer<std::uint8_t>(bytes[3]);
    Fmtime = unix_to_date_time(little_endian(bytes.subspan(4, 4)));
    Fextra_flags = std::to_integer<std::uint8_t>(bytes[8]);
    fos = std::to_integer<std::uint8_t>(bytes[9]);
    std::size_t position = 10;
    if ((FFlags & flag_extra) != 0) {
        if (n - position < 2) {
            return false;
        }
        const std::size_t length = little_endian(bytes.subspan(position, 2));
        position += 2;
        if (n - position < length) {
            return false;
        }
        Fextra_data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                           bytes.begin() + static_cast<std::ptrdiff_t>(position + length));
        position += length;
    }
    for (const auto& [flag, field] : {std::pair{flag_name, &Foriginal_filename}, std::pair{flag_comment, &Fcomment}}) {
        if ((FFlags & flag) != 0) {
            auto text = zero_terminated(bytes, position);
            if (!text) {
                return false;
            }
            *field = std::move(*text);
        }
    }
    if ((FFlags & flag_header_crc) != 0) {
        if (n - position < 2) {
            return false;
        }
        FHcrc = static_cast<std::uint16_t>(little_endian(bytes.subspan(position, 2)));
        position += 2;
    }
    if (n - position <= 7) {
        return false;
    }
    Fcrc32 = little_endian(bytes.subspan(n - 8, 4));
    Funcompressed_size = little_endian(bytes.subspan(n - 4, 4));

    return start_inflation(EInflateFraming::gzip);
}

bool TGZipBytestreamDecoder::start_inflation(EInflateFraming framing) {
    if (Finflating) {
        inflateEnd(&Fzs);
    }
    static constexpr int window_bits[] = {gzip_window_bits, 15, -15};
    Fzs = z_stream{};
    // zlib reads, never writes, its input.
    Fzs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(Fsource.data()));
    Fzs.avail_in = static_cast<uInt>(std::min<std::size_t>(Fsource.size(), std::numeric_limits<uInt>::max()));
    Fzerr = inflateInit2(&Fzs, window_bits[static_cast<int>(framing)]);
    Finflating = Fzerr == Z_OK;
    return Finflating;
}

bool TGZipBytestreamDecoder::next_member() {
    if (!Finflating || Fzerr != Z_STREAM_END || Fzs.avail_in == 0) {
        return false;
    }
    Fzerr = inflateReset(&Fzs);
    return Fzerr == Z_OK;
}

int TGZipBytestreamDecoder::decode(std::span<std::byte> data) {
    if (!Finflating) {
        return 0;
    }
    Fzs.next_out = reinterpret_cast<Bytef*>(data.data());
    Fzs.avail_out = static_cast<uInt>(data.size());
    Fzerr = inflate(&Fzs, Z_NO_FLUSH);
    return Fzerr == Z_OK || Fzerr == Z_STREAM_END ? static_cast<int>(Fzs.total_out) : 0;
}

void TGZipBytestreamDecoder::RaiseError(std::string_view text) {
    throw Exception(std::string(text));
}

}  // namespace zorv
