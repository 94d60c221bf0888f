#include "core/crypto/asn1.pkcs1.hpp"

#include <algorithm>

#include "core/crypto/hash.registry.hpp"

namespace zorv {

std::optional<TBytes> pkcs1_pad_block(ByteView msg, std::size_t k, std::string_view hash_name) {
    const IHash hash = find_hash(hash_name);
    if (!hash) {
        return std::nullopt;
    }
    return pkcs1_pad_block(msg, k, *hash);
}

std::optional<TBytes> pkcs1_pad_block(ByteView msg, std::size_t k, THash& hash) {
    const TBytes digest_info = hash.hash(msg, DigestForm::der);
    if (k < digest_info.size() + 11) {
        return std::nullopt;
    }
    TBytes block(k, std::byte{0xFF});
    block[0] = std::byte{0x00};
    block[1] = std::byte{0x01};
    block[k - digest_info.size() - 1] = std::byte{0x00};
    std::ranges::copy(digest_info, block.end() - static_cast<std::ptrdiff_t>(digest_info.size()));
    return block;
}

}  // namespace zorv
