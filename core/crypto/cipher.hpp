#pragma once

// The text cipher that protects stored site passwords. A text's UTF-8 bytes get ISO/IEC 7816-4 padding, are encrypted
// with Twofish under a 256-bit key K = SHA-256(key text ‖ 00 00 00 01 ‖ salt) (KDF2 with one block), Base64-encoded
// with a CR LF after every 76 characters, and follow a marker, the prefix. Each block is chained through a feedback
// block F that starts as the vector and takes in every cipher block by XOR: C = E(P ⊕ F), F = F ⊕ C.
//
// The result is deterministic and carries no authentication: equal texts under equal key text, salt and vector give
// equal cipher texts, and stored files rely on that. All operations may be called from several threads at once.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/exception.hpp"
#include "core/crypto/bigint.hpp"

namespace zorv {

/// A cipher text that does not decrypt (damaged, or made under another key, salt or vector), or a vector longer
/// than one block.
ZORV_EXCEPTION(ECipherException, Exception);

/// Bytes that are wiped when they are released.
using SecretBytes = std::vector<std::byte, WipingAllocator<std::byte>>;

/// "[cipher=" twice U+1F41F (FISH) and "]".
inline constexpr std::string_view default_cipher_prefix = "[cipher=\xF0\x9F\x90\x9F\xF0\x9F\x90\x9F]";

class ISimpleCipherEngine {
public:
    ISimpleCipherEngine() = default;
    ISimpleCipherEngine(const ISimpleCipherEngine&) = delete;
    ISimpleCipherEngine& operator=(const ISimpleCipherEngine&) = delete;
    virtual ~ISimpleCipherEngine() = default;

    /// A key text is set.
    [[nodiscard]] virtual bool ready() const = 0;
    [[nodiscard]] virtual std::string prefix() const = 0;
    virtual void set_prefix(std::string_view prefix) = 0;
    /// Sets (or replaces) the key text and the vector of up to 16 bytes; false, and not ready, for an empty key text.
    virtual bool init(std::string_view key, ByteView ivector) = 0;
    /// A prefix test only: true for the empty text, for any text when the prefix is empty, and for a text that begins
    /// with the prefix. The body is not looked at.
    [[nodiscard]] virtual bool can_decrypt(std::string_view s) const = 0;
    /// The prefix and the Base64 text of the cipher blocks; the empty text gives one block. Raises
    /// `ECipherException` for a vector longer than 16 bytes.
    [[nodiscard]] virtual std::string encrypt(std::string_view s) const = 0;
    /// The empty text for a text without the prefix (when there is one) and for an empty body. Raises
    /// `ECipherException` when the body does not decrypt to padded UTF-8: a damaged text, or another key, salt or
    /// vector. Callers treat such a secret as unreadable.
    [[nodiscard]] virtual std::string decrypt(std::string_view s) const = 0;
    /// Encrypts and decrypts a random text of 32 characters; true when it comes back unchanged.
    [[nodiscard]] virtual bool test() const = 0;
};

/// Encryption and decryption work in every state with the key material as it is: without a key text K is the
/// SHA-256 of the counter and the salt alone.
class TTwoFishCryptoEngine final : public ISimpleCipherEngine {
public:
    explicit TTwoFishCryptoEngine(ByteView asalt);
    ~TTwoFishCryptoEngine() override;

    [[nodiscard]] bool ready() const override;
    [[nodiscard]] std::string prefix() const override;
    void set_prefix(std::string_view prefix) override;
    bool init(std::string_view key, ByteView ivector) override;
    [[nodiscard]] bool can_decrypt(std::string_view s) const override;
    [[nodiscard]] std::string encrypt(std::string_view s) const override;
    [[nodiscard]] std::string decrypt(std::string_view s) const override;
    [[nodiscard]] bool test() const override;

    /// Wipes the key text and the vector; the engine is no longer ready.
    void done();
    /// The salt given at creation; it never changes.
    [[nodiscard]] ByteView salt() const noexcept { return Fsalt; }

private:
    struct KeyMaterial;
    [[nodiscard]] KeyMaterial key_material() const;

    mutable std::mutex Fsync;  // guards Fkey, FIvector and Fprefix
    const SecretBytes Fsalt;
    SecretBytes Fkey;
    SecretBytes FIvector;
    std::string Fprefix{default_cipher_prefix};
};

/// A new engine with this salt and the default prefix.
[[nodiscard]] std::shared_ptr<ISimpleCipherEngine> create_cipher_engine(ByteView asalt);

}  // namespace zorv
