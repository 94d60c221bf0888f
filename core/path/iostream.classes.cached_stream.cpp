#include "core/path/iostream.classes.cached_stream.hpp"

#include <algorithm>
#include <cstring>

namespace zorv {
namespace {

constexpr std::uint32_t default_capacity = 32 * 1024 * 1024;
constexpr std::uint32_t cached_retry_ms = 2000;

}  // namespace

TZORVCachedFileStream::TZORVCachedFileStream(std::string_view file_name, EFileAccess access, EFileShareMode share_mode,
                                             EFileOpenMode open_mode, EFileFlagSet flags, int cache_size)
    : TZorvFileStream(file_name, access, share_mode, open_mode, flags, cached_retry_ms) {
    if (opened()) {
        Fsize = std::max<std::int64_t>(TZorvFileStream::GetSize(), 0);
        set_capacity(static_cast<std::uint32_t>(std::max(cache_size, 0)));
    }
}

TZORVCachedFileStream::~TZORVCachedFileStream() {
    try {
        flush();
    } catch (...) {
        // The bytes are lost either way; a destructor must not raise.
    }
}

void TZORVCachedFileStream::set_capacity(std::uint32_t capacity) {
    if (capacity == 0) {
        capacity = default_capacity;
    }
    if (capacity == FCapacity) {
        return;
    }
    flush();
    FCapacity = capacity;
    Fcache.assign(capacity, std::byte{0});
    restart_window();
}

void TZORVCachedFileStream::flush() {
    if (!FDirty) {
        return;
    }
    TZorvFileStream::Seek(Fcache_position, TSeekOrigin::soBeginning);
    if (TZorvFileStream::Write(ByteView(Fcache).first(Fcache_size)) == Fcache_size) {
        Fsize = std::max(Fsize, window_end());
        FDirty = false;
    }
}

void TZORVCachedFileStream::restart_window() noexcept {
    Fcache_position = Fposition;
    Fcache_size = 0;
    Fcache_ptr = 0;
}

void TZORVCachedFileStream::refill() {
    flush();
    restart_window();
    TZorvFileStream::Seek(Fposition, TSeekOrigin::soBeginning);
    Fcache_size = static_cast<std::uint32_t>(TZorvFileStream::Read(Fcache));
}

std::size_t TZORVCachedFileStream::read_direct(std::span<std::byte> buffer) {
    // The file must hold the buffered bytes before it is read behind the buffer's back.
    flush();
    TZorvFileStream::Seek(Fposition, TSeekOrigin::soBeginning);
    const std::size_t count = TZorvFileStream::Read(buffer);
    Fposition += static_cast<std::int64_t>(count);
    restart_window();
    return count;
}

std::size_t TZORVCachedFileStream::write_direct(ByteView bytes) {
    // The buffer would otherwise write its older bytes over these later.
    flush();
    TZorvFileStream::Seek(Fposition, TSeekOrigin::soBeginning);
    const std::size_t count = TZorvFileStream::Write(bytes);
    Fposition += static_cast<std::int64_t>(count);
    Fsize = std::max(Fsize, Fposition);
    restart_window();
    return count;
}

std::size_t TZORVCachedFileStream::Read(std::span<std::byte> buffer) {
    std::size_t delivered = 0;
    while (delivered < buffer.size()) {
        const std::span<std::byte> rest = buffer.subspan(delivered);
        if (used_up() && rest.size() >= FCapacity) {
            return delivered + read_direct(rest);
        }
        if (used_up()) {
            refill();
            if (Fcache_size == 0) {
                break;
            }
        }
        const std::size_t count = std::min<std::size_t>(rest.size(), Fcache_size - Fcache_ptr);
        std::memcpy(rest.data(), Fcache.data() + Fcache_ptr, count);
        Fcache_ptr += static_cast<std::uint32_t>(count);
        Fposition += static_cast<std::int64_t>(count);
        delivered += count;
    }
    return delivered;
}

std::size_t TZORVCachedFileStream::Write(ByteView bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const ByteView rest = bytes.subspan(taken);
        const bool in_window = Fposition == Fcache_position + Fcache_ptr;
        if (Fcache_ptr == FCapacity || !in_window) {
            flush();
            restart_window();
        }
        if (rest.size() >= FCapacity) {
            return taken + write_direct(rest);
        }
        const std::size_t count = std::min<std::size_t>(rest.size(), FCapacity - Fcache_ptr);
        std::memcpy(Fcache.data() + Fcache_ptr, rest.data(), count);
        FDirty = true;
        Fcache_ptr += static_cast<std::uint32_t>(count);
        Fposition += static_cast<std::int64_t>(count);
        Fcache_size = std::max(Fcache_size, Fcache_ptr);
        taken += count;
    }
    Fsize = std::max(Fsize, Fposition);
    return taken;
}

std::int64_t TZORVCachedFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t size = GetSize();
    const std::int64_t target = std::min(seek_target(offset, origin, Fposition, size), size);
    if (target >= Fcache_position && target <= window_end()) {
        Fcache_ptr = static_cast<std::uint32_t>(target - Fcache_position);
    } else {
        Fcache_ptr = Fcache_size;
    }
    Fposition = target;
    return target;
}

std::int64_t TZORVCachedFileStream::GetSize() {
    return std::max(Fsize, window_end());
}

void TZORVCachedFileStream::SetSize(std::int64_t size) {
    flush();
    TZorvFileStream::SetSize(size);
    Fsize = size;
    Fposition = std::min(Fposition, size);
    restart_window();
}

}  // namespace zorv
