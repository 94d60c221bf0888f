#include "core/crypto/hash.core.hpp"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "core/base/strings.hpp"
#include "core/platform/descriptor.hpp"
#include "core/text/strings.encoding.oid.hpp"

namespace zorv {

namespace {

constexpr std::int64_t stream_chunk = 65536;
constexpr std::size_t file_block = 32768;
constexpr std::int64_t whole_file_limit = 1048576;

const char* const invalid_state_text = "Can't perform any operation on a hash in invalid/unknown state.";

[[noreturn]] void raise_unsupported(std::string_view name) {
    throw EHashException("The hash method \"" + std::string(name) + "\" is unsupported by this object.");
}

// Reads exactly `size` bytes at `offset`, outlasting signals and short reads of the system.
bool read_at(int descriptor, std::byte* into, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t got = retry_on_interrupt([&] { return ::pread(descriptor, into, size, offset); });
        if (got <= 0) {
            return false;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// The fold of Finish08 to Finish64: consecutive little-endian words of the width, combined as CityHash combines
// two 64-bit halves. Bytes after the last whole word are ignored; a digest narrower than one word is zero-extended.
template <typename Word>
Word fold_digest(ByteView digest, Word k, int s) {
    auto word_at = [&](std::size_t offset) {
        Word w = 0;
        std::memcpy(&w, digest.data() + offset, std::min(sizeof(Word), digest.size() - offset));
        return w;
    };
    Word a = digest.empty() ? Word{0} : word_at(0);
    for (std::size_t offset = sizeof(Word); offset + sizeof(Word) <= digest.size(); offset += sizeof(Word)) {
        const Word w = word_at(offset);
        Word t = static_cast<Word>((a ^ w) * k);
        t = static_cast<Word>(t ^ (t >> s));
        a = static_cast<Word>((w ^ t) * k);
        a = static_cast<Word>(a ^ (a >> s));
        a = static_cast<Word>(a * k);
    }
    return a;
}

}  // namespace

TBytes oid_octets(std::initializer_list<std::uint8_t> octets) {
    TBytes oid;
    for (const std::uint8_t octet : octets) {
        oid.push_back(static_cast<std::byte>(octet));
    }
    return oid;
}

void burn_memory(void* memory, std::size_t size) noexcept {
    explicit_bzero(memory, size);
}

THash::THash(const THashDescriptions& support, std::string_view name) {
    const THashDescription* chosen = nullptr;
    if (name.empty()) {
        chosen = support.empty() ? nullptr : &support.front();
    } else if (std::all_of(name.begin(), name.end(), is_ascii_digit)) {
        const auto bits = parse_integer<std::int32_t>(name);
        const auto found = std::find_if(support.begin(), support.end(),
                                        [&](const THashDescription& d) { return bits && d.BitLength == *bits; });
        chosen = found == support.end() ? nullptr : &*found;
    } else {
        const auto found =
            std::find_if(support.begin(), support.end(), [&](const THashDescription& d) { return d.name == name; });
        chosen = found == support.end() ? nullptr : &*found;
    }
    if (chosen == nullptr) {
        FHash_name = name;
        raise_unsupported(name);
    }
    apply_description(*chosen);
}

THash::THash(const THashDescriptions& support, ByOid /*unused*/, ByteView oid) {
    const auto found = std::find_if(support.begin(), support.end(),
                                    [&](const THashDescription& d) { return std::ranges::equal(d.OID, oid); });
    if (oid.empty() && !support.empty()) {
        apply_description(support.front());
    } else if (found != support.end()) {
        apply_description(*found);
    } else {
        FHash_name = oid_to_text(oid);
        raise_unsupported(FHash_name);
    }
}

void THash::apply_description(const THashDescription& description) {
    FHash_name = description.name;
    FHash_bitSize = description.BitLength;
    FHash_Tag = description.Tag;
}

void THash::ensure_initialized() {
    if (FHash_bitSize == 0) {
        throw EHashException(invalid_state_text);
    }
    if (FState == EHashState::hashstate_burned) {
        Init();
    }
}

void THash::check_initialized() const {
    if (FHash_bitSize == 0) {
        throw EHashException(invalid_state_text);
    }
    if (FState == EHashState::hashstate_burned) {
        throw EHashException("Can't finish an uninitialized hash");
    }
}

std::size_t THash::digest_size() const noexcept {
    return FHash_bitSize >= 8 ? static_cast<std::size_t>(FHash_bitSize / 8) : 0;
}

void THash::Update(TStream& stream) {
    Update(stream, stream.remaining());
}

void THash::Update(TStream& stream, std::int64_t len) {
    if (len < 0) {
        throw std::length_error("A negative count of bytes to hash");
    }
    std::vector<std::byte> chunk(static_cast<std::size_t>(std::min(len, stream_chunk)));
    while (len > 0) {
        const std::size_t got =
            stream.Read(std::span(chunk).first(static_cast<std::size_t>(std::min(len, stream_chunk))));
        if (got == 0) {
            break;
        }
        Update(chunk.data(), static_cast<std::int64_t>(got));
        len -= static_cast<std::int64_t>(got);
    }
}

TBytes THash::finalize() {
    TBytes digest(digest_size());
    if (!digest.empty()) {
        Finish(digest.data());
    }
    return digest;
}

std::int32_t THash::finalize(std::span<std::byte> digest) {
    const TBytes full = finalize();
    std::copy_n(full.begin(), std::min(digest.size(), full.size()), digest.begin());
    return FHash_bitSize / 8;
}

TBytes THash::hash(const void* buffer, std::int64_t len, DigestForm form) {
    Init();
    Update(buffer, len);
    TBytes digest = finalize();
    if (form == DigestForm::plain) {
        return digest;
    }
    // DigestInfo ::= SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING }; every length fits the short form.
    const TBytes oid = getoid();
    const auto byte = [](std::size_t value) { return static_cast<std::byte>(value); };
    TBytes info = {byte(0x30),      byte(oid.size() + digest.size() + 8), byte(0x30), byte(oid.size() + 4), byte(0x06),
                   byte(oid.size())};
    info.insert(info.end(), oid.begin(), oid.end());
    info.insert(info.end(), {byte(0x05), byte(0x00), byte(0x04), byte(digest.size())});
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

TBytes THash::hash(ByteView bytes, DigestForm form) {
    return hash(bytes.data(), std::ssize(bytes), form);
}

TBytes THash::hash(TStream& stream) {
    Init();
    Update(stream);
    return finalize();
}

std::int32_t THash::hash(const void* buffer, std::int64_t len, void* digest) {
    if (FHash_bitSize >= 8) {
        Init();
        Update(buffer, len);
        Finish(digest);
    }
    return FHash_bitSize / 8;
}

bool THash::hash_file(std::string_view path, void* digest) {
    try {
        Burn();
        Init();
        // Other writers can't be denied here: the file is read as it stands.
        const Descriptor file = Descriptor::open(path, O_RDONLY);
        if (!file) {
            return false;
        }
        const off_t size = ::lseek(file.get(), 0, SEEK_END);
        if (size < 0) {
            return false;
        }
        std::vector<std::byte> block(file_block);
        auto hash_block = [&](std::int64_t offset, std::size_t count) {
            if (!read_at(file.get(), block.data(), count, offset)) {
                return false;
            }
            Update(block.data(), static_cast<std::int64_t>(count));
            return true;
        };
        if (size <= whole_file_limit) {
            for (std::int64_t offset = 0; offset < size; offset += file_block) {
                if (!hash_block(offset, static_cast<std::size_t>(std::min<std::int64_t>(size - offset, file_block)))) {
                    return false;
                }
            }
        } else if (!hash_block(0, file_block) || !hash_block(size / 2, file_block) ||
                   !hash_block(size - static_cast<std::int64_t>(file_block), file_block)) {
            return false;
        }
        Finish(digest);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<TBytes> THash::hash_file(std::string_view path) {
    if (FHash_bitSize <= 0) {
        return std::nullopt;
    }
    TBytes digest(digest_size());
    if (!hash_file(path, digest.data())) {
        return std::nullopt;
    }
    return digest;
}

std::string THash::hash_AsHex(ByteView bytes, LetterCase letters) {
    return bytes_to_hex(hash(bytes), letters);
}

std::string THash::hash_AsB64(ByteView bytes, Base64Alphabet alphabet) {
    return base64_encode(hash(bytes), alphabet);
}

std::uint64_t THash::Finish64() {
    return fold_digest<std::uint64_t>(finalize(), 0x9DDFEA08EB382D69, 47);
}

std::uint32_t THash::Finish32() {
    return fold_digest<std::uint32_t>(finalize(), 0xCC9E2D51, 15);
}

std::uint16_t THash::Finish16() {
    return fold_digest<std::uint16_t>(finalize(), 0xE2D5, 12);
}

std::uint8_t THash::Finish08() {
    return fold_digest<std::uint8_t>(finalize(), 0x6C, 5);
}

std::string THash::digest_string() {
    return base64_encode(finalize(), Base64Alphabet::standard);
}

std::string THash::hex_string() {
    return bytes_to_hex(finalize(), LetterCase::lower);
}

}  // namespace zorv
