#include "core/crypto/hash.files.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "core/base/exception.hpp"
#include "core/crypto/hash.haval.hpp"
#include "core/crypto/hash.md_family.hpp"
#include "core/crypto/hash.registry.hpp"
#include "core/crypto/hash.sha512.hpp"
#include "core/path/iostream.classes.file_stream.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

namespace {

constexpr std::size_t text_chunk = 4096;

// Open for reading only and without a lock: other writers can't be denied here.
std::unique_ptr<TZorvFileStream> open_to_read(std::string_view path) {
    auto stream = TZorvFileStream::CreateToRead(path);
    if (!stream->opened()) {
        throw EStreamError(fmt::format("File \"{}\" can't be opened: error 0x{:08X}h - \"{}\"", path,
                                       stream->last_error(), os_error_message(stream->last_error())));
    }
    return stream;
}

}  // namespace

std::string sha1_utf8_hex(std::string_view text) {
    return TSha1().hash_AsHex(text);
}

std::string sha1_text_hex(std::string_view file_name) {
    const auto stream = open_to_read(file_name);
    TSha1 sha1;
    sha1.Init();
    std::array<std::byte, text_chunk> chunk;
    for (std::size_t got; (got = stream->Read(chunk)) > 0;) {
        sha1.Update(chunk.data(), static_cast<std::int64_t>(got));
    }
    return bytes_to_hex(sha1.finalize());
}

TBytes sha1_file(std::string_view path) {
    const auto stream = open_to_read(path);
    TSha1 sha1;
    sha1.Init();
    sha1.Update(*stream);
    return sha1.finalize();
}

std::string sha1_file_hex(std::string_view path) {
    return bytes_to_hex(sha1_file(path));
}

TFilesSha1 sha1_files(std::span<const std::string> paths) {
    TSha1 sha1;
    sha1.Init();
    std::int64_t total = 0;
    try {
        for (const std::string& path : paths) {
            const auto stream = open_to_read(path);
            sha1.Update(*stream);
            total += stream->position();
        }
    } catch (const EStreamError&) {
        return {};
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
