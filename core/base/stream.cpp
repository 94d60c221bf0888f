#include "core/base/stream.hpp"

#include <algorithm>
#include <limits>

#include "core/base/exception.hpp"

namespace zorv {

std::int64_t seek_target(std::int64_t offset, TSeekOrigin origin, std::int64_t position, std::int64_t size) noexcept {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? position
                                                                 : size;
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return std::max<std::int64_t>(target, 0);
}

std::int64_t TStream::GetSize() {
    const std::int64_t here = position();
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    set_position(here);
    return size;
}

void TStream::SetSize(std::int64_t /*size*/) {
    throw EStreamError("This stream cannot be resized");
}

std::int64_t TStream::remaining() {
    return std::max<std::int64_t>(GetSize() - position(), 0);
}

std::size_t TMemoryStream::Read(std::span<std::byte> buffer) {
    if (position_ >= bytes_.size()) {
        return 0;
    }
    const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, count, buffer.data());
    position_ += count;
    return count;
}

std::size_t TMemoryStream::Write(ByteView bytes) {
    if (bytes.empty()) {
        return 0;
    }
    bytes_.resize(std::max(bytes_.size(), position_ + bytes.size()));
    std::ranges::copy(bytes, bytes_.data() + position_);
    position_ += bytes.size();
    return bytes.size();
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t target = seek_target(offset, origin, static_cast<std::int64_t>(position_), std::ssize(bytes_));
    position_ = static_cast<std::size_t>(target);
    return target;
}

void TMemoryStream::SetSize(std::int64_t size) {
    bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    position_ = std::min(position_, bytes_.size());
}

TBytes TMemoryStream::take() noexcept {
    position_ = 0;
    return std::exchange(bytes_, {});
}

void TMemoryStream::Clear() noexcept {
    bytes_.clear();
    position_ = 0;
}

}  // namespace zorv
