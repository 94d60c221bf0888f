#include "core/crypto/hash.text.hpp"

#include <fmt/format.h>

namespace zorv {

std::string digest_hex(ByteView digest, HexCase letters) {
    std::string text;
    for (const std::byte b : digest) {
        text += letters == HexCase::upper ? fmt::format("{:02X}", std::to_integer<unsigned>(b))
                                          : fmt::format("{:02x}", std::to_integer<unsigned>(b));
    }
    return text;
}

std::string digest_base64(ByteView digest, Base64Alphabet alphabet) {
    (void)digest;
    (void)alphabet;
    return {};
}

std::string oid_to_text(ByteView oid) {
    (void)oid;
    return {};
}

}  // namespace zorv
