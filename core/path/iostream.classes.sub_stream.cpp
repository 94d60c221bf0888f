#include "core/path/iostream.classes.sub_stream.hpp"

#include <algorithm>

namespace zorv {

TsubStream::TsubStream(TStream& source, std::int64_t start_pos, std::int64_t size) : Fsrc(&source) {
    const std::int64_t source_size = Fsrc->GetSize();
    Fstart_pos = std::clamp<std::int64_t>(start_pos, 0, source_size);
    Fsize = source_size - Fstart_pos;
    if (size >= 0) {
        Fsize = std::min(Fsize, size);
    }
    Fsrc->set_position(Fstart_pos);
}

TsubStream::TsubStream(std::unique_ptr<TStream> source, std::int64_t start_pos, std::int64_t size)
    : TsubStream(*source, start_pos, size) {
    Fowned = std::move(source);
}

std::size_t TsubStream::prepare_transfer(std::size_t wanted) {
    const std::int64_t left = Fsize - Fcur_pos;
    if (left <= 0) {
        return 0;
    }
    Fsrc->set_position(Fstart_pos + Fcur_pos);
    return static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(wanted)));
}

std::size_t TsubStream::Read(std::span<std::byte> buffer) {
    const std::size_t count = prepare_transfer(buffer.size());
    const std::size_t done = count == 0 ? 0 : Fsrc->Read(buffer.first(count));
    Fcur_pos += static_cast<std::int64_t>(done);
    return done;
}

std::size_t TsubStream::Write(ByteView bytes) {
    const std::size_t count = prepare_transfer(bytes.size());
    const std::size_t done = count == 0 ? 0 : Fsrc->Write(bytes.first(count));
    Fcur_pos += static_cast<std::int64_t>(done);
    return done;
}

std::int64_t TsubStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t target = std::min(seek_target(offset, origin, Fcur_pos, Fsize), Fsize);
    Fsrc->set_position(Fstart_pos + target);
    Fcur_pos = target;
    return target;
}

void TsubStream::SetSize(std::int64_t size) {
    Fsize = std::clamp<std::int64_t>(size, 0, Fsrc->GetSize() - Fstart_pos);
    Fcur_pos = std::min(Fcur_pos, Fsize);
}

}  // namespace zorv
