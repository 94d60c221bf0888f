#pragma once

// The per-user secrets of the text cipher that protects stored site passwords. They live in "credential.key" beside
// settings.json, mode 0600, and are drawn once from the kernel's generator: a GUID key text, 16 salt bytes and 8
// vector bytes. The file is created exclusively and never replaced while it exists, since every stored password
// depends on it; when two processes start at once, both end up with the key of the one that wrote first.
//
// The file holds three lines, each ending in LF:
//     key={0A1B2C3D-...}
//     salt=32 hexadecimal digits
//     vector=16 hexadecimal digits

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/cipher.hpp"

namespace zorv {

inline constexpr std::string_view credential_key_file_name = "credential.key";

struct TCredentialKey {
    std::string key_text;  ///< 38 characters, braces included
    SecretBytes salt;      ///< 16 bytes
    SecretBytes ivector;   ///< 8 bytes

    TCredentialKey() = default;
    TCredentialKey(const TCredentialKey&) = default;
    TCredentialKey(TCredentialKey&&) noexcept = default;
    TCredentialKey& operator=(const TCredentialKey&) = default;
    TCredentialKey& operator=(TCredentialKey&&) noexcept = default;
    ~TCredentialKey();
};

/// A fresh key from `TSecure_Rng`.
[[nodiscard]] TCredentialKey new_credential_key();
/// The file's text, and the key that a text holds; nothing for a text of another shape.
[[nodiscard]] std::string credential_key_text(const TCredentialKey& key);
[[nodiscard]] std::optional<TCredentialKey> parse_credential_key(std::string_view text);

/// "credential.key" in the folder of `settings_file`; for an empty one, in the program's settings folder under the
/// user's config folder ("Zorv/Zorv Downloader/6").
[[nodiscard]] std::string credential_key_path(std::string_view settings_file = {});

/// Reads the key at `path`, or when there is no file there creates its folder and the file with a new key. Nothing
/// when the file can't be read, is damaged or can't be made, with the reason in `error`; a damaged file stays as it
/// is.
[[nodiscard]] std::optional<TCredentialKey> load_or_create_credential_key(std::string_view path, std::string& error);

/// Receives the reason why there is no engine; the caller logs it as an error.
using CredentialErrorReport = std::function<void(std::string_view message)>;

/// The engine for the user's stored passwords: initialised with the key of `path` and its self-test passed. Nothing
/// otherwise, after `report_error` was told why; then no secret may be saved, neither encrypted nor in the clear.
[[nodiscard]] std::shared_ptr<ISimpleCipherEngine> open_credential_cipher(std::string_view path,
                                                                          const CredentialErrorReport& report_error);

}  // namespace zorv
