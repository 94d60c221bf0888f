#include "core/base/system_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "core/base/exception.hpp"

namespace zorv {

void fill_system_random(std::span<std::byte> buffer) {
    while (!buffer.empty()) {
        const ssize_t count = ::getrandom(buffer.data(), buffer.size(), 0);
        if (count >= 0) {
            buffer = buffer.subspan(static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            throw Exception("The system's random source failed: " + std::generic_category().message(errno));
        }
    }
}

}  // namespace zorv
