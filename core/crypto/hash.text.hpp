#pragma once

// How the hashes print digests and object identifiers.

#include <string>

#include "core/base/bytes.hpp"
#include "core/crypto/hash.core.hpp"

namespace zorv {

[[nodiscard]] std::string digest_hex(ByteView digest, HexCase letters);
[[nodiscard]] std::string digest_base64(ByteView digest, Base64Alphabet alphabet);
/// The dotted form of an object identifier's DER content octets, such as "1.2.840.113549.2.5".
[[nodiscard]] std::string oid_to_text(ByteView oid);

}  // namespace zorv
