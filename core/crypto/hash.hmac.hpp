#pragma once

// Keyed digests over the registered hashes, for signed requests, control frames and translation files.

#include <string_view>

#include "core/base/bytes.hpp"

namespace zorv {

/// HMAC of RFC 2104 over the registered hash `hash_name` ("sha1", "md5", ...), with the hash's own block: 64 bytes,
/// or 128 for the SHA-512 family and HAVAL. Raises `EHashException` for a name that no hash class lists.
[[nodiscard]] TBytes hmac(std::string_view hash_name, ByteView key, ByteView data);

}  // namespace zorv
