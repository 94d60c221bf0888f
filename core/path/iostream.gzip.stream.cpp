#include "core/path/iostream.gzip.stream.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include "core/base/exception.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/utils.text.platform_marshall.hpp"

namespace zorv {
namespace {

constexpr std::uint32_t gzip_retry_ms = 200;
constexpr std::uint32_t unbelievable_size = 0xFFFF'FFFF;

char strategy_letter(EGZIPStrategy strategy) {
    static constexpr std::array<char, 6> letters = {'\0', 'f', 'h', 'R', 'F', 'T'};
    return letters.at(static_cast<std::size_t>(strategy));
}

}  // namespace

std::string gzip_mode_text(EFileAccess access, EFileOpenMode open_mode, std::uint8_t level, EGZIPStrategy strategy) {
    std::string mode;
    switch (access) {
        case EFileAccess::read_attr_access:
        case EFileAccess::read_access:
            mode = "rb";
            break;
        case EFileAccess::write_attr_access:
        case EFileAccess::write_access:
            mode = open_mode == EFileOpenMode::fom_open_always || open_mode == EFileOpenMode::fom_open_existing ? "ab"
                                                                                                                : "wb";
            break;
        case EFileAccess::no_access:
            throw EStreamError("GZIP file stream can't be opened with such access mode");
        default:
            throw EStreamError("GZIP file stream can't be reading and writing at the same time.");
    }
    if (level >= 1 && level <= 9) {
        mode += static_cast<char>('0' + level);
    }
    if (const char letter = strategy_letter(strategy); letter != '\0') {
        mode += letter;
    }
    return mode;
}

TGzipStream::TGzipStream(std::string_view file_name, EFileAccess access, EFileOpenMode open_mode, std::uint8_t level,
                         EGZIPStrategy strategy)
    : TZorvFileStream(OpenLater{}, access, EFileShareMode::share_deny, open_mode, {}, gzip_retry_ms),
      Fstrategy(strategy),
      Flevel(level) {
    TGzipStream::open(file_name);
}

std::unique_ptr<TGzipStream> TGzipStream::CreateReader(std::string_view file_name) {
    return std::make_unique<TGzipStream>(file_name, EFileAccess::read_access, EFileOpenMode::fom_open_existing, 0,
                                         EGZIPStrategy::gzs_default);
}

std::unique_ptr<TGzipStream> TGzipStream::CreateWriter(std::string_view file_name, std::uint8_t level,
                                                       EGZIPStrategy strategy) {
    return std::make_unique<TGzipStream>(file_name, EFileAccess::write_access, EFileOpenMode::fom_create_always, level,
                                         strategy);
}

TGzipStream::~TGzipStream() {
    close_file();
}

void TGzipStream::close_file() noexcept {
    if (Fgz != nullptr) {
        set_last_error(static_cast<OsError>(gzclose(Fgz)));
        Fgz = nullptr;
    }
}

void TGzipStream::read_recorded_size() {
    TZorvFileStream file(Path(), EFileAccess::read_access, EFileShareMode::share_allow_all,
                         EFileOpenMode::fom_open_existing, {}, gzip_retry_ms);
    if (!file.opened()) {
        return;
    }
    file.set_ignore_error(true);
    const std::int64_t size = file.GetSize();
    std::array<std::byte, 4> trailer{};
    if (size < 4 || file.Seek(size - 4, TSeekOrigin::soBeginning) < 0 || file.Read(trailer) != trailer.size()) {
        return;
    }
    Fsize = 0;
    for (std::size_t i = trailer.size(); i-- > 0;) {
        Fsize = (Fsize << 8) | std::to_integer<std::uint32_t>(trailer[i]);
    }
    if (Fsize < size) {
        Fsize = unbelievable_size;
    }
}

OsError TGzipStream::open(std::string_view file_name) {
    const std::string mode = gzip_mode_text(access(), open_mode(), Flevel, Fstrategy);
    set_full_path(expand_full_path(file_name));
    read_recorded_size();
    // "e" keeps the descriptor out of child processes.
    const TPlatformMarshall system_path = TPlatformMarshall::PathCreate(file_name);
    Fgz = gzopen(system_path, (mode + "e").c_str());
    if (Fgz == nullptr) {
        set_last_error(errno != 0 ? os_error_for_path(file_name) : os_error::not_enough_memory);
        return last_error();
    }
    int error = Z_OK;
    gzerror(Fgz, &error);
    set_last_error(static_cast<OsError>(error));
    return last_error();
}

std::size_t TGzipStream::Read(std::span<std::byte> buffer) {
    std::size_t delivered = 0;
    while (delivered < buffer.size() && Fgz != nullptr) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(buffer.size() - delivered, INT_MAX));
        const int got = gzread(Fgz, buffer.data() + delivered, count);
        if (got <= 0) {
            // A file that ends too early ends like a whole one, with the error kept.
            int error = Z_OK;
            gzerror(Fgz, &error);
            set_last_error(static_cast<OsError>(error));
            break;
        }
        delivered += static_cast<std::size_t>(got);
    }
    return delivered;
}

std::size_t TGzipStream::Write(ByteView bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && Fgz != nullptr) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - taken, INT_MAX));
        const int written = gzwrite(Fgz, bytes.data() + taken, count);
        if (written <= 0) {
            int error = Z_OK;
            gzerror(Fgz, &error);
            set_last_error(static_cast<OsError>(error));
            break;
        }
        taken += static_cast<std::size_t>(written);
    }
    return taken;
}

std::int64_t TGzipStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (Fgz == nullptr || origin == TSeekOrigin::soEnd) {
        return -1;
    }
    return gzseek(Fgz, offset, origin == TSeekOrigin::soBeginning ? SEEK_SET : SEEK_CUR);
}

void TGzipStream::SetSize(std::int64_t /*size*/) {
    throw EStreamError("This stream cannot be resized");
}

}  // namespace zorv
