#include "core/crypto/hash.files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "core/base/exception.hpp"
#include "core/crypto/hash.haval.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/crypto/hash.registry.hpp"
#include "core/crypto/hash.sha512.hpp"
#include "core/platform/descriptor.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

namespace {

constexpr std::size_t text_chunk = 4096;
constexpr std::size_t file_chunk = 65536;

[[noreturn]] void raise_file_error(std::string_view what, std::string_view path, OsError error) {
    throw EReadError(std::string(what) + " \"" + std::string(path) + "\": " + os_error_message(error));
}

// Adds the whole file through one buffer. False, with the reason in `last_os_error`, when it can't be read.
bool add_file(THash& hash, std::string_view path, std::span<std::byte> buffer, std::int64_t& total) {
    const Descriptor file = Descriptor::open(path, O_RDONLY);
    if (!file) {
        return false;
    }
    (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t got = retry_on_interrupt([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
        if (got < 0) {
            set_last_os_error(os_error_from_errno(errno, Transfer::read));
            return false;
        }
        if (got == 0) {
            return true;
        }
        hash.Update(buffer.data(), got);
        total += got;
    }
}

TBytes sha1_of_file(std::string_view path, std::size_t chunk) {
    TSha1 sha1;
    sha1.Init();
    std::vector<std::byte> buffer(chunk);
    std::int64_t total = 0;
    if (!add_file(sha1, path, buffer, total)) {
        raise_file_error("Cannot read the file", path, last_os_error());
    }
    return sha1.finalize();
}

}  // namespace

std::string sha1_utf8_hex(std::string_view text) {
    return TSha1().hash_AsHex(text);
}

std::string sha1_text_hex(std::string_view file_name) {
    return bytes_to_hex(sha1_of_file(file_name, text_chunk));
}

TBytes sha1_file(std::string_view path) {
    return sha1_of_file(path, file_chunk);
}

std::string sha1_file_hex(std::string_view path) {
    return bytes_to_hex(sha1_file(path));
}

TFilesSha1 sha1_files(std::span<const std::string> paths) {
    TSha1 sha1;
    sha1.Init();
    std::vector<std::byte> buffer(file_chunk);
    std::int64_t total = 0;
    for (const std::string& path : paths) {
        if (!add_file(sha1, path, buffer, total)) {
            return {};
        }
    }
    return {total, sha1.finalize()};
}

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
