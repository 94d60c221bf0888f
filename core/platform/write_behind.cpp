#include "core/platform/write_behind.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace zorv {

TWriteBehind::TWriteBehind(int file, std::int64_t from, std::int64_t stretch) noexcept
    : file_(file), stretch_(std::max<std::int64_t>(stretch, 1)), started_(std::max<std::int64_t>(from, 0)) {}

void TWriteBehind::written(std::int64_t end) noexcept {
    if (file_ < 0) {
        return;
    }
    if (end < started_) {
        started_ = std::max<std::int64_t>(end, 0);
        return;
    }
    if (end - started_ < stretch_) {
        return;
    }
    int result = 0;
    do {
        result = ::sync_file_range(file_, started_, end - started_, SYNC_FILE_RANGE_WRITE);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        started_ = end;
    } else if (errno == ESPIPE || errno == EINVAL || errno == ENOSYS || errno == EBADF) {
        file_ = -1;
    }
}

}  // namespace zorv
