#include "downloader/online/iostream.lzma.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/base/exception.hpp"
#include "downloader/online/libxz_utils.hpp"

namespace zorv {
namespace {

constexpr std::uint32_t xz_io_timeout_ms = 2000;
constexpr std::uint64_t index_memory_limit = 32768;
constexpr std::int64_t footer_size = LZMA_STREAM_HEADER_SIZE;
constexpr std::int32_t lzma_error_base = 4096;

}  // namespace

TXZFileReaderStream::TXZFileReaderStream(std::string_view file_name)
    : TZorvFileStream(OpenLater{}, EFileAccess::read_access, EFileShareMode::share_allow_all,
                      EFileOpenMode::fom_open_existing, {}, xz_io_timeout_ms) {
    TXZFileReaderStream::open(file_name);
}

std::unique_ptr<TXZFileReaderStream> TXZFileReaderStream::CreateReader(std::string_view file_name) {
    return std::make_unique<TXZFileReaderStream>(file_name);
}

TXZFileReaderStream::~TXZFileReaderStream() {
    end_decoder();
}

OsError TXZFileReaderStream::open(std::string_view file_name) {
    const OsError error = TZorvFileStream::open(file_name);
    if (opened()) {
        start_decoder();
    }
    return error;
}

void TXZFileReaderStream::start_decoder() {
    strm = libxz_utils_lzma_stream_clear();
    if (lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
        throw EStreamError("lzma internal error");
    }
    Fstarted = true;
    Fended = false;
    action = LZMA_RUN;
}

void TXZFileReaderStream::end_decoder() noexcept {
    if (Fstarted) {
        lzma_end(&strm);
        Fstarted = false;
    }
}

void TXZFileReaderStream::restart_decoder() {
    end_decoder();
    TZorvFileStream::Seek(0, TSeekOrigin::soBeginning);
    fposition = 0;
    flzma_last = LZMA_OK;
    start_decoder();
}

void TXZFileReaderStream::fail(lzma_ret result, std::string_view context) {
    flzma_last = result;
    if (!ignore_error()) {
        throw EStreamError(fmt::format("decoder: {} ({})", context, libxz_utils_lzma_error_text(result)));
    }
}

bool TXZFileReaderStream::check(lzma_ret result, std::string_view context) {
    if (result == LZMA_OK) {
        return true;
    }
    if (result == LZMA_STREAM_END) {
        Fended = true;
        return false;
    }
    fail(result, context);
    return false;
}

std::optional<std::size_t> TXZFileReaderStream::decode(std::span<std::byte> out, std::string_view context) {
    if (!Fstarted || Fended || flzma_last != LZMA_OK) {
        return std::nullopt;
    }
    strm.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    strm.avail_out = out.size();
    while (strm.avail_out > 0) {
        if (strm.avail_in == 0 && action == LZMA_RUN) {
            const std::size_t got =
                TZorvFileStream::Read(std::as_writable_bytes(std::span(in_buff.data(), in_buff.size())));
            strm.next_in = in_buff.data();
            strm.avail_in = got;
            if (got < in_buff.size()) {
                action = LZMA_FINISH;
            }
        }
        if (!check(lzma_code(&strm, action), context)) {
            return out.size() - strm.avail_out;
        }
    }
    return out.size();
}

std::size_t TXZFileReaderStream::Read(std::span<std::byte> buffer) {
    if (fskip_to < fposition) {
        restart_decoder();
    }
    while (fposition < fskip_to) {
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(fskip_to - fposition, std::ssize(buffer)));
        const std::optional<std::size_t> got = decode(buffer.first(step), "skip error");
        if (!got || *got == 0) {
            return 0;
        }
        fposition += static_cast<std::int64_t>(*got);
    }
    const std::optional<std::size_t> got = decode(buffer, "read error");
    if (!got) {
        return 0;
    }
    fposition += static_cast<std::int64_t>(*got);
    fskip_to = fposition;
    if (fsize > 0 && fsize < fposition) {
        fsize = fposition;
    }
    return *got;
}

std::size_t TXZFileReaderStream::Write(ByteView /*bytes*/) {
    return 0;
}

std::int64_t TXZFileReaderStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning:
            fskip_to = offset;
            break;
        case TSeekOrigin::soCurrent:
            fskip_to += offset;
            break;
        case TSeekOrigin::soEnd:
            fskip_to = GetSize() + offset;
            break;
    }
    fskip_to = std::max<std::int64_t>(fskip_to, 0);
    return fskip_to;
}

std::int64_t TXZFileReaderStream::GetSize() {
    if (fsize < 0) {
        const std::int64_t kept = TZorvFileStream::Seek(0, TSeekOrigin::soCurrent);
        fsize = 0;
        try {
            compute_size();
        } catch (...) {
            TZorvFileStream::Seek(kept, TSeekOrigin::soBeginning);
            throw;
        }
        TZorvFileStream::Seek(kept, TSeekOrigin::soBeginning);
    }
    return fsize;
}

std::int64_t TXZFileReaderStream::compute_size() {
    std::int64_t position = TZorvFileStream::GetSize();
    std::array<std::uint8_t, footer_size> footer{};
    std::vector<std::uint8_t> index_bytes;
    const auto read_at = [this](std::int64_t at, std::span<std::uint8_t> into) {
        return at >= 0 && TZorvFileStream::Seek(at, TSeekOrigin::soBeginning) == at &&
               TZorvFileStream::Read(std::as_writable_bytes(into)) == into.size();
    };
    while (position > 0) {
        // Stream padding: zero bytes in groups of four between and after streams.
        std::array<std::uint8_t, 4> word{};
        while (position >= 4 && read_at(position - 4, word) && word == std::array<std::uint8_t, 4>{}) {
            position -= 4;
        }
        if (!read_at(position - footer_size, footer)) {
            fail(LZMA_BUF_ERROR, "Unable to read the stream footer");
            return fsize;
        }
        lzma_stream_flags flags{};
        if (lzma_stream_footer_decode(&flags, footer.data()) != LZMA_OK) {
            fail(LZMA_DATA_ERROR, "Corrupt stream footer");
            return fsize;
        }
        // A footer may claim up to 16 GiB of index: only what the file holds before it is read.
        const auto index_size = static_cast<std::int64_t>(flags.backward_size);
        if (index_size > position - footer_size) {
            fail(LZMA_BUF_ERROR, "Unable to read the stream index");
            return fsize;
        }
        index_bytes.resize(static_cast<std::size_t>(index_size));
        if (!read_at(position - footer_size - index_size, index_bytes)) {
            fail(LZMA_BUF_ERROR, "Unable to read the stream index");
            return fsize;
        }
        lzma_index* index = nullptr;
        std::uint64_t memory_limit = index_memory_limit;
        std::size_t in_pos = 0;
        const lzma_ret decoded =
            lzma_index_buffer_decode(&index, &memory_limit, nullptr, index_bytes.data(), &in_pos, index_bytes.size());
        if (decoded != LZMA_OK) {
            fail(decoded == LZMA_MEMLIMIT_ERROR ? decoded : LZMA_DATA_ERROR, "Corrupt stream index");
            return fsize;
        }
        fsize += static_cast<std::int64_t>(lzma_index_uncompressed_size(index));
        const auto stream_size = static_cast<std::int64_t>(lzma_index_stream_size(index));
        lzma_index_end(index, nullptr);
        position -= stream_size;
        if (position < 0) {
            fail(LZMA_DATA_ERROR, "Corrupt stream index");
            return fsize;
        }
    }
    return fsize;
}

OsError TXZFileReaderStream::last_error() const noexcept {
    if (flzma_last != LZMA_OK) {
        return static_cast<OsError>(static_cast<std::int32_t>(flzma_last) + lzma_error_base);
    }
    return TZorvFileStream::last_error();
}

}  // namespace zorv
