#include "core/crypto/hash.files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/base/exception.hpp"
#include "core/crypto/hash.md_family.hpp"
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

bool is_sha1_text(std::string_view hash) noexcept {
    return hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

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

}  // namespace zorv
