#include "core/crypto/hash.hmac.hpp"

#include <algorithm>
#include <array>

#include "core/crypto/hash.core.hpp"
#include "core/crypto/hash.haval.hpp"
#include "core/crypto/hash.registry.hpp"
#include "core/crypto/hash.sha512.hpp"

namespace zorv {

TBytes hmac(std::string_view hash_name, ByteView key, ByteView data) {
    const IHash hash = find_hash(hash_name);
    if (!hash) {
        throw EHashException("The hash method \"" + std::string(hash_name) + "\" is unsupported by this object.");
    }
    // The block of the hash: 128 bytes for the SHA-512 family and HAVAL, as their HMACs are defined, else 64.
    const std::size_t block =
        dynamic_cast<TSha512*>(hash.get()) != nullptr || dynamic_cast<THaval*>(hash.get()) != nullptr ? 128 : 64;
    std::array<std::byte, 128> padded{};
    if (key.size() > block) {
        const TBytes short_key = hash->hash(key);
        std::copy(short_key.begin(), short_key.end(), padded.begin());
    } else {
        std::copy(key.begin(), key.end(), padded.begin());
    }
    auto pad_with = [&](std::uint8_t value) {
        std::array<std::byte, 128> pad = padded;
        for (std::byte& b : pad) {
            b ^= std::byte{value};
        }
        return pad;
    };
    std::array<std::byte, 128> pad = pad_with(0x36);
    hash->Init();
    hash->Update(ByteView(pad).first(block));
    hash->Update(data);
    TBytes inner = hash->finalize();
    pad = pad_with(0x5C);
    hash->Init();
    hash->Update(ByteView(pad).first(block));
    hash->Update(ByteView(inner));
    TBytes outer = hash->finalize();
    burn_memory(padded.data(), padded.size());
    burn_memory(pad.data(), pad.size());
    burn_memory(inner.data(), inner.size());
    return outer;
}

}  // namespace zorv
