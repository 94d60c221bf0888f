#pragma once

// The EMSA-PKCS1-v1_5 signature block of RFC 8017: 00 01, at least eight FF bytes, 00, and the DER DigestInfo of the
// message under the named hash.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

/// The block of exactly `k` bytes; nothing for an unknown hash name or when `k` is below the DigestInfo's length
/// plus 11.
[[nodiscard]] std::optional<TBytes> pkcs1_pad_block(ByteView msg, std::size_t k, std::string_view hash_name);
/// The same with a hash object, which computes the digest.
[[nodiscard]] std::optional<TBytes> pkcs1_pad_block(ByteView msg, std::size_t k, THash& hash);

}  // namespace zorv
