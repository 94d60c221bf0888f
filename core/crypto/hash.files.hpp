#pragma once

// SHA-1 shortcuts over texts and whole files. Files are read in constant memory, open for reading only and without
// a lock, so a file that another process is writing is hashed as it stands. These verify downloads and programs;
// `THash::hash_file` only samples large files and must not.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace zorv {

/// Whether `hash` is a SHA-1 in hexadecimal: 40 digits of either case.
[[nodiscard]] bool is_sha1_text(std::string_view hash) noexcept;

/// The SHA-1 of the UTF-8 bytes of `text`, as 40 lower-case hexadecimal digits.
[[nodiscard]] std::string sha1_utf8_hex(std::string_view text);

/// The SHA-1 of the named file's contents, as 40 lower-case hexadecimal digits. Raises `EStreamError` when the file
/// can't be opened or read.
[[nodiscard]] std::string sha1_text_hex(std::string_view file_name);
/// The 20-byte SHA-1 of the file's contents. Raises `EStreamError` when the file can't be opened or read.
[[nodiscard]] TBytes sha1_file(std::string_view path);
[[nodiscard]] std::string sha1_file_hex(std::string_view path);

struct TFilesSha1 {
    std::int64_t total = -1;  ///< bytes hashed, or -1 when a file couldn't be read
    TBytes digest;            ///< of all files one after the other; empty after a failure
};
/// One SHA-1 over the files in list order, with nothing between them. Never raises for an unreadable file.
[[nodiscard]] TFilesSha1 sha1_files(std::span<const std::string> paths);

}  // namespace zorv
