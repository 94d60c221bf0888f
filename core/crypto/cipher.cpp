#include "core/crypto/cipher.hpp"

#include <fmt/format.h>
#include <tomcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/scope_exit.hpp"
#include "core/base/unicode.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/crypto/random.hpp"
#include "core/text/strings.encoding.base64.hpp"

namespace zorv {

namespace {

constexpr std::size_t block_size = 16;
constexpr std::size_t key_size = 32;
constexpr std::size_t base64_line_length = 76;

using Block = std::array<unsigned char, block_size>;

void xor_into(Block& target, const unsigned char* source) noexcept {
    for (std::size_t i = 0; i < block_size; ++i) {
        target[i] ^= source[i];
    }
}

/// The Twofish key schedule of one call; it is wiped when the call ends.
class TwofishKey {
public:
    explicit TwofishKey(const std::array<std::byte, key_size>& key) {
        const int result = twofish_setup(reinterpret_cast<const unsigned char*>(key.data()), key_size, 0, &schedule_);
        if (result != CRYPT_OK) {
            explicit_bzero(&schedule_, sizeof schedule_);
            throw ECipherException(fmt::format("Twofish key setup failed: {}", error_to_string(result)));
        }
    }
    TwofishKey(const TwofishKey&) = delete;
    TwofishKey& operator=(const TwofishKey&) = delete;
    ~TwofishKey() { explicit_bzero(&schedule_, sizeof schedule_); }

    void encrypt(const unsigned char* in, unsigned char* out) { twofish_ecb_encrypt(in, out, &schedule_); }
    void decrypt(const unsigned char* in, unsigned char* out) { twofish_ecb_decrypt(in, out, &schedule_); }

private:
    symmetric_key schedule_{};
};

/// The vector followed by zero bytes, or for an empty vector the encryption of a zero block.
Block initial_block(TwofishKey& cipher, ByteView ivector) {
    if (ivector.size() > block_size) {
        throw ECipherException(fmt::format("The initialisation vector holds {} bytes; Twofish takes at most {}",
                                           ivector.size(), block_size));
    }
    Block block{};
    if (ivector.empty()) {
        cipher.encrypt(block.data(), block.data());
    } else {
        std::memcpy(block.data(), ivector.data(), ivector.size());
    }
    return block;
}

std::string wrap_lines(const std::string& base64) {
    std::string text;
    text.reserve(base64.size() + base64.size() / base64_line_length * 2);
    for (std::size_t at = 0; at < base64.size(); at += base64_line_length) {
        if (at > 0) {
            text += "\r\n";
        }
        text.append(base64, at, base64_line_length);
    }
    return text;
}

[[noreturn]] void invalid_padding() {
    throw ECipherException("Invalid padding: the text is damaged or was encrypted under another key");
}

}  // namespace

struct TTwoFishCryptoEngine::KeyMaterial {
    std::array<std::byte, key_size> key{};
    SecretBytes ivector;

    KeyMaterial() = default;
    KeyMaterial(KeyMaterial&&) noexcept = default;
    KeyMaterial& operator=(KeyMaterial&&) = delete;
    ~KeyMaterial() { explicit_bzero(key.data(), key.size()); }
};

TTwoFishCryptoEngine::TTwoFishCryptoEngine(ByteView asalt) : Fsalt(asalt.begin(), asalt.end()) {}

TTwoFishCryptoEngine::~TTwoFishCryptoEngine() {
    done();
}

bool TTwoFishCryptoEngine::ready() const {
    const std::scoped_lock lock(Fsync);
    return !Fkey.empty();
}

std::string TTwoFishCryptoEngine::prefix() const {
    const std::scoped_lock lock(Fsync);
    return Fprefix;
}

void TTwoFishCryptoEngine::set_prefix(std::string_view prefix) {
    const std::scoped_lock lock(Fsync);
    Fprefix = prefix;
}

bool TTwoFishCryptoEngine::init(std::string_view key, ByteView ivector) {
    const ByteView key_bytes = bytes_of(key);
    const std::scoped_lock lock(Fsync);
    Fkey.assign(key_bytes.begin(), key_bytes.end());
    FIvector.assign(ivector.begin(), ivector.end());
    return !Fkey.empty();
}

void TTwoFishCryptoEngine::done() {
    const std::scoped_lock lock(Fsync);
    Fkey.clear();
    Fkey.shrink_to_fit();
    FIvector.clear();
    FIvector.shrink_to_fit();
}

TTwoFishCryptoEngine::KeyMaterial TTwoFishCryptoEngine::key_material() const {
    KeyMaterial material;
    static constexpr std::array<std::byte, 4> counter{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}};
    Tsha2 sha256;
    const std::scoped_lock lock(Fsync);
    sha256.Update(ByteView(Fkey));
    sha256.Update(ByteView(counter));
    sha256.Update(ByteView(Fsalt));
    sha256.finalize(material.key);
    material.ivector = FIvector;
    return material;
}

bool TTwoFishCryptoEngine::can_decrypt(std::string_view s) const {
    const std::scoped_lock lock(Fsync);
    return s.empty() || Fprefix.empty() || s.starts_with(Fprefix);
}

std::string TTwoFishCryptoEngine::encrypt(std::string_view s) const {
    const KeyMaterial material = key_material();
    TwofishKey cipher(material.key);
    Block feedback = initial_block(cipher, material.ivector);
    const ScopeExit feedback_wipe([&] { explicit_bzero(feedback.data(), feedback.size()); });

    // ISO/IEC 7816-4: always one 0x80, then zeros to the end of the block.
    SecretBytes data(s.size() / block_size * block_size + block_size, std::byte{0});
    std::ranges::copy(bytes_of(s), data.begin());
    data[s.size()] = std::byte{0x80};

    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    for (std::size_t at = 0; at < data.size(); at += block_size) {
        Block block = feedback;
        xor_into(block, bytes + at);
        cipher.encrypt(block.data(), bytes + at);
        xor_into(feedback, bytes + at);
        explicit_bzero(block.data(), block.size());
    }
    return prefix() + wrap_lines(base64_encode(ByteView(data)));
}

std::string TTwoFishCryptoEngine::decrypt(std::string_view s) const {
    std::string_view body = s;
    {
        const std::scoped_lock lock(Fsync);
        if (!Fprefix.empty()) {
            if (!s.starts_with(Fprefix)) {
                return {};
            }
            body.remove_prefix(Fprefix.size());
        }
    }
    if (body.empty()) {
        return {};
    }
    const DecodedBytes decoded = base64_decode(body);
    if (decoded.value.empty()) {
        return {};
    }
    if (!decoded.valid || decoded.value.size() % block_size != 0) {
        invalid_padding();
    }

    const KeyMaterial material = key_material();
    TwofishKey cipher(material.key);
    Block feedback = initial_block(cipher, material.ivector);
    const ScopeExit feedback_wipe([&] { explicit_bzero(feedback.data(), feedback.size()); });

    SecretBytes data(decoded.value.size());
    const auto* in = reinterpret_cast<const unsigned char*>(decoded.value.data());
    auto* out = reinterpret_cast<unsigned char*>(data.data());
    for (std::size_t at = 0; at < data.size(); at += block_size) {
        cipher.decrypt(in + at, out + at);
        for (std::size_t i = 0; i < block_size; ++i) {
            out[at + i] ^= feedback[i];
        }
        xor_into(feedback, in + at);
    }

    // The marker must lie in the last block, and what it ends must be text: under a wrong key a stray 0x80 before
    // zeros alone would pass about once in 256 tries.
    const auto last = std::find_if(data.rbegin(), data.rend(), [](std::byte b) { return b != std::byte{0}; });
    if (last == data.rend() || *last != std::byte{0x80}) {
        invalid_padding();
    }
    const auto length = static_cast<std::size_t>(data.rend() - last) - 1;
    if (length + block_size < data.size()) {
        invalid_padding();
    }
    std::string text(reinterpret_cast<const char*>(data.data()), length);
    if (!is_valid_utf8(text)) {
        explicit_bzero(text.data(), text.size());
        invalid_padding();
    }
    return text;
}

bool TTwoFishCryptoEngine::test() const {
    const std::string sample = utf16_to_utf8(random_string(32, u'\t', u'\xDFFF'));
    try {
        return decrypt(encrypt(sample)) == sample;
    } catch (const ECipherException&) {
        return false;
    }
}

std::shared_ptr<ISimpleCipherEngine> create_cipher_engine(ByteView asalt) {
    return std::make_shared<TTwoFishCryptoEngine>(asalt);
}

}  // namespace zorv
