// Binary and text log files, as the log viewer opens them.
#include <cstddef>
#include <cstdint>

#include "core/base/stream.hpp"
#include "core/log/log_objects.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    TMemoryStream stream(ByteView(reinterpret_cast<const std::byte*>(data), size));
    try {
        (void)new_log_root()->LoadFromData(stream, "fuzz");
    } catch (const Exception&) {
    }
    return 0;
}
