#pragma once

// The one hash interface. Every digest of the program is computed by a `THash` object: create one by name or object
// identifier (see hash.registry.hpp), add input, take the digest. Objects start burned; adding input to a burned
// object starts a new computation, taking a digest burns it again, and destroying it wipes its state. An object
// belongs to one thread at a time and locks nothing.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/exception.hpp"
#include "core/base/stream.hpp"
#include "core/text/strings.encoding.base64.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

ZORV_EXCEPTION(EHashException, Exception);

enum class EHashState : std::uint8_t { hashstate_burned, hashstate_initialized };

/// One algorithm that a hash class computes.
struct THashDescription {
    std::string name;  ///< lower case; the key of lookups by name
    TBytes OID;        ///< the DER content octets of the object identifier, without tag and length
    std::int32_t BitLength = 0;
    std::int32_t Tag = 0;  ///< HAVAL keeps its passes here; 0 elsewhere
};
using THashDescriptions = std::vector<THashDescription>;

/// Whether a digest stands alone or is wrapped in a DER DigestInfo, as PKCS #1 signs it.
enum class DigestForm : std::uint8_t { plain, der };

class THash {
public:
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;
    virtual ~THash() = default;

    [[nodiscard]] EHashState hash_state() const noexcept { return FState; }
    [[nodiscard]] const std::string& hash_name() const noexcept { return FHash_name; }
    /// 0 for an object in no valid algorithm.
    [[nodiscard]] std::int32_t hash_bitsize() const noexcept { return FHash_bitSize; }
    [[nodiscard]] std::int32_t hash_tag() const noexcept { return FHash_Tag; }

    /// The algorithms of the object's class, its default first.
    [[nodiscard]] virtual THashDescriptions GetHashList() const = 0;
    /// Starts afresh, discarding a computation under way.
    virtual void Init() = 0;
    /// Adds `len` bytes; nothing for `len` <= 0, which still starts a computation on a burned object.
    virtual void Update(const void* buffer, std::int64_t len) = 0;
    /// Writes `hash_bitsize` / 8 bytes and burns the object. Raises on a burned object.
    virtual void Finish(void* digest) = 0;
    /// Wipes the working state.
    virtual void Burn() = 0;
    /// The object identifier of the object's own algorithm.
    [[nodiscard]] virtual TBytes getoid() const = 0;

    /// Text is hashed as its UTF-8 bytes.
    void Update(std::string_view text) { Update(text.data(), std::ssize(text)); }
    void Update(ByteView bytes) { Update(bytes.data(), std::ssize(bytes)); }
    /// From the stream's position to its end.
    void Update(TStream& stream);
    /// At most `len` bytes from the stream's position; a stream that ends early is no error.
    void Update(TStream& stream, std::int64_t len);

    /// The digest of the computation under way; the object is burned.
    [[nodiscard]] TBytes finalize();
    /// Copies as much of the digest as `digest` holds and answers the full size.
    std::int32_t finalize(std::span<std::byte> digest);

    /// One computation from `Init` to the digest.
    [[nodiscard]] TBytes hash(ByteView bytes, DigestForm form = DigestForm::plain);
    [[nodiscard]] TBytes hash(std::string_view text, DigestForm form = DigestForm::plain) {
        return hash(bytes_of(text), form);
    }
    [[nodiscard]] TBytes hash(const void* buffer, std::int64_t len, DigestForm form = DigestForm::plain);
    /// The digest of the stream's remaining bytes.
    [[nodiscard]] TBytes hash(TStream& stream);
    /// Writes the digest into `digest`, which holds `hash_bitsize` / 8 bytes, and answers that size.
    std::int32_t hash(const void* buffer, std::int64_t len, void* digest);

    /// A fingerprint of a file: files up to 1 MiB are hashed whole, larger ones only by three 32 KiB samples at the
    /// start, the middle and the end. Good to notice a replaced program, never to verify a download (hash those
    /// whole). Nothing when the file can't be read.
    [[nodiscard]] std::optional<TBytes> hash_file(std::string_view path);
    /// The same into `digest` (`hash_bitsize` / 8 bytes); false, and nothing written, when the file can't be read.
    [[nodiscard]] bool hash_file(std::string_view path, void* digest);

    [[nodiscard]] std::string hash_AsHex(ByteView bytes, LetterCase letters = LetterCase::lower);
    [[nodiscard]] std::string hash_AsHex(std::string_view text, LetterCase letters = LetterCase::lower) {
        return hash_AsHex(bytes_of(text), letters);
    }
    [[nodiscard]] std::string hash_AsB64(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard);
    [[nodiscard]] std::string hash_AsB64(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard) {
        return hash_AsB64(bytes_of(text), alphabet);
    }

    /// The digest of the computation under way, folded to a fixed width (little-endian words combined; a digest
    /// narrower than the width is zero-extended). The object is burned.
    [[nodiscard]] std::uint64_t Finish64();
    [[nodiscard]] std::uint32_t Finish32();
    [[nodiscard]] std::uint16_t Finish16();
    [[nodiscard]] std::uint8_t Finish08();

    /// The digest of the computation under way as standard Base64, or as lower-case hexadecimal; the object is burned.
    [[nodiscard]] std::string digest_string();
    [[nodiscard]] std::string hex_string();

    /// Selects construction by object identifier.
    struct ByOid {};
    static constexpr ByOid by_oid{};

protected:
    /// Selects a description of `support`: the first for an empty name, by bit size for plain decimal digits, else
    /// by its exact name. Raises `EHashException` when none matches.
    THash(const THashDescriptions& support, std::string_view name);
    /// Selects the first description for an empty identifier, else the one with these octets; raises otherwise.
    THash(const THashDescriptions& support, ByOid /*unused*/, ByteView oid);
    /// An object of `bit_size` bits without a name.
    explicit THash(std::int32_t bit_size) noexcept : FHash_bitSize(bit_size) {}

    void apply_description(const THashDescription& description);
    /// Before adding input: raises in an invalid state, starts a burned object.
    void ensure_initialized();
    /// Before taking a digest: raises in an invalid state and on a burned object.
    void check_initialized() const;
    void set_state(EHashState state) noexcept { FState = state; }

private:
    [[nodiscard]] std::size_t digest_size() const noexcept;

    EHashState FState = EHashState::hashstate_burned;
    std::string FHash_name;
    std::int32_t FHash_bitSize = 0;
    std::int32_t FHash_Tag = 0;
};

/// A shared hash object, as the registry hands them out.
using IHash = std::shared_ptr<THash>;

/// Object identifier octets written as numbers.
[[nodiscard]] TBytes oid_octets(std::initializer_list<std::uint8_t> octets);

/// Wipes memory in a way that the compiler keeps.
void burn_memory(void* memory, std::size_t size) noexcept;

}  // namespace zorv
