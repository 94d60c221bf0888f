// Binary property lists, read to the values a caller looks up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/stream.hpp"
#include "core/os/MacApi.BinaryPlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    TMemoryStream stream(ByteView(reinterpret_cast<const std::byte*>(data), size));
    const auto plist = new_binary_plist();
    try {
        if (plist->LoadFromStream(stream)) {
            std::string value;
            (void)plist->GetDictValue("CFBundleShortVersionString", value);
            (void)plist->dict();
        }
    } catch (const Exception&) {
    }
    return 0;
}
