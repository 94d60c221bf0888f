// Record images ("RECH") as a peer of the install engine sends them, read under every set of flags.
#include <cstddef>
#include <cstdint>

#include "core/base/stream.hpp"
#include "core/storage/utils.rtti_storage.hpp"
#include "libs/install/install_engine.messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    if (size < 1) {
        return 0;
    }
    const ByteView bytes(reinterpret_cast<const std::byte*>(data) + 1, size - 1);
    try {
        TInstallerMessage message;
        (void)install_engine::installer_message_from_bytes(bytes, message);
    } catch (const Exception&) {
    }
    try {
        (void)install_engine::install_items_from_bytes(bytes);
    } catch (const Exception&) {
    }
    try {
        // The first byte picks the flags: UTF-8 or UTF-16 texts, names, strict counts, a digest.
        TInstallerMessage message;
        TMemoryStream stream(bytes);
        load_record(message, stream, static_cast<std::uint8_t>(data[0] & 0x0f));
    } catch (const Exception&) {
    }
    return 0;
}
