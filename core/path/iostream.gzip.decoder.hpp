#pragma once

// Decodes one gzip member (RFC 1952) that is held in memory, such as a response body that has arrived; also the
// members that follow it, and zlib streams or raw deflate data, for bodies that come so.

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/date_time.hpp"

namespace zorv {

/// How the compressed bytes are framed: gzip (RFC 1952), a zlib stream (RFC 1950) or raw deflate (RFC 1951).
enum class EInflateFraming { gzip, zlib, raw };

class TGZipBytestreamDecoder {
public:
    /// Keeps the bytes; nothing is parsed yet.
    explicit TGZipBytestreamDecoder(TBytes source) : FComp(std::move(source)), Fsource(FComp) {}
    /// Holds the bytes without copying them: they must outlive the decoder.
    explicit TGZipBytestreamDecoder(ByteView source) : Fsource(source) {}
    TGZipBytestreamDecoder(const TGZipBytestreamDecoder&) = delete;
    TGZipBytestreamDecoder& operator=(const TGZipBytestreamDecoder&) = delete;
    ~TGZipBytestreamDecoder();

    /// Reads the header and the trailer and prepares the inflater. False for anything that is no gzip member: fewer
    /// than 18 bytes, a wrong magic number, optional fields that run past the end. Answers true again at once.
    [[nodiscard]] bool parse_header();
    /// Inflates into `data`, whose whole length is room for output, and returns the bytes produced so far in all;
    /// 0 when the deflate stream is damaged (`zerror` says how) or the header was not parsed.
    int decode(std::span<std::byte> data);
    /// Prepares the inflation of all the bytes as `framing` says, reading no header fields (for gzip, zlib reads the
    /// header itself). False when zlib can't start (`zerror` says why).
    [[nodiscard]] bool start_inflation(EInflateFraming framing);
    /// After a gzip member's end, starts the member that follows it in the same bytes. False when nothing follows or
    /// the inflation was not at a member's end.
    [[nodiscard]] bool next_member();
    /// The decoded bytes of the current member so far, whatever the last status.
    [[nodiscard]] std::uint64_t total_out() const noexcept { return Finflating ? Fzs.total_out : 0; }
    /// The compressed bytes not read yet.
    [[nodiscard]] std::size_t input_left() const noexcept { return Finflating ? Fzs.avail_in : Fsource.size(); }

    [[nodiscard]] std::uint8_t compression_method() const noexcept { return Fcompression_method; }
    [[nodiscard]] std::uint8_t flags() const noexcept { return FFlags; }
    /// UTC.
    [[nodiscard]] TDateTime mtime() const noexcept { return Fmtime; }
    [[nodiscard]] std::uint8_t extra_flags() const noexcept { return Fextra_flags; }
    [[nodiscard]] std::uint8_t os() const noexcept { return fos; }
    /// Raw bytes, without their terminating zero.
    [[nodiscard]] const std::string& original_filename() const noexcept { return Foriginal_filename; }
    [[nodiscard]] const std::string& comment() const noexcept { return Fcomment; }
    [[nodiscard]] std::uint16_t header_crc() const noexcept { return FHcrc; }
    [[nodiscard]] std::uint32_t crc32() const noexcept { return Fcrc32; }
    /// As the trailer records it: the size modulo 2^32.
    [[nodiscard]] std::uint32_t uncompressed_size() const noexcept { return Funcompressed_size; }
    [[nodiscard]] const TBytes& extra_data() const noexcept { return Fextra_data; }
    [[nodiscard]] int zerror() const noexcept { return Fzerr; }

    [[noreturn]] static void RaiseError(std::string_view text);

private:
    TBytes FComp;
    ByteView Fsource;
    std::uint8_t Fcompression_method = 0;
    std::uint8_t FFlags = 0;
    TDateTime Fmtime{};
    std::uint8_t Fextra_flags = 0;
    std::uint8_t fos = 0;
    std::string Foriginal_filename;
    std::string Fcomment;
    std::uint16_t FHcrc = 0;
    std::uint32_t Fcrc32 = 0;
    std::uint32_t Funcompressed_size = 0;
    TBytes Fextra_data;
    z_stream Fzs{};
    bool Finflating = false;
    int Fzerr = Z_OK;
};

}  // namespace zorv
