#include "core/crypto/cipher.credential_key.hpp"

#include <fmt/format.h>

#include <cstring>

#include "core/base/guid.hpp"
#include "core/crypto/random.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

namespace {

constexpr std::size_t salt_size = 16;
constexpr std::size_t vector_size = 8;
constexpr std::string_view settings_folder = "Zorv/Zorv Downloader/6";

SecretBytes random_secret(TSecure_Rng& rng, std::size_t size) {
    SecretBytes bytes(size);
    rng.get_buffer(bytes.data(), static_cast<std::int32_t>(size), ZeroBytes::allowed);
    return bytes;
}

/// The value of line `name`=, which must be the next line of `text`.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view name) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (!line.starts_with(name) || line.substr(name.size(), 1) != "=") {
        return std::nullopt;
    }
    return line.substr(name.size() + 1);
}

std::optional<SecretBytes> secret_of_hex(std::string_view hex, std::size_t size) {
    DecodedBytes decoded = hex_to_bytes(hex);
    const bool fits = decoded.valid && decoded.value.size() == size && hex.size() == 2 * size;
    std::optional<SecretBytes> bytes;
    if (fits) {
        bytes.emplace(decoded.value.begin(), decoded.value.end());
    }
    explicit_bzero(decoded.value.data(), decoded.value.size());
    return bytes;
}

std::string wiped_text_error(std::string& text, std::string message) {
    explicit_bzero(text.data(), text.size());
    return message;
}

}  // namespace

TCredentialKey::~TCredentialKey() {
    explicit_bzero(key_text.data(), key_text.size());
}

TCredentialKey new_credential_key() {
    TSecure_Rng rng;
    TGUID guid;
    rng.get_buffer(&guid, sizeof guid, ZeroBytes::allowed);
    guid.D3 = (guid.D3 & 0x0FFF) | 0x4000;
    guid.D4[0] = (guid.D4[0] & 0x3F) | 0x80;
    TCredentialKey key;
    key.key_text = guid_to_text(guid);
    explicit_bzero(&guid, sizeof guid);
    key.salt = random_secret(rng, salt_size);
    key.ivector = random_secret(rng, vector_size);
    return key;
}

std::string credential_key_text(const TCredentialKey& key) {
    return fmt::format("key={}\nsalt={}\nvector={}\n", key.key_text, bytes_to_hex(ByteView(key.salt)),
                       bytes_to_hex(ByteView(key.ivector)));
}

std::optional<TCredentialKey> parse_credential_key(std::string_view text) {
    const auto key_text = take_line(text, "key");
    const auto salt = take_line(text, "salt");
    const auto ivector = take_line(text, "vector");
    if (!key_text || !salt || !ivector || !text.empty() || key_text->size() != 38 || !parse_guid(*key_text)) {
        return std::nullopt;
    }
    auto salt_bytes = secret_of_hex(*salt, salt_size);
    auto vector_bytes = secret_of_hex(*ivector, vector_size);
    if (!salt_bytes || !vector_bytes) {
        return std::nullopt;
    }
    TCredentialKey key;
    key.key_text = *key_text;
    key.salt = std::move(*salt_bytes);
    key.ivector = std::move(*vector_bytes);
    return key;
}

std::string credential_key_path(std::string_view settings_file) {
    if (settings_file.empty()) {
        return known_folder_combine3(Tknown_folder::KF_USER_APPDATA, settings_folder, credential_key_file_name);
    }
    return path_combine(extract_dir(settings_file), credential_key_file_name);
}

std::optional<TCredentialKey> load_or_create_credential_key(std::string_view path, std::string& error) {
    error.clear();
    if (path.empty()) {
        error = "The folder for the credential key is unknown";
        return std::nullopt;
    }
    // Two tries: when another process creates the file between our read and our write, its key is the one to use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::optional<std::string> text = read_file(path)) {
            std::optional<TCredentialKey> key = parse_credential_key(*text);
            if (!key) {
                error = wiped_text_error(*text, fmt::format("The credential key \"{}\" is damaged", path));
                return std::nullopt;
            }
            explicit_bzero(text->data(), text->size());
            return key;
        }
        const OsError read_error = last_os_error();
        if (read_error != os_error::file_not_found && read_error != os_error::path_not_found) {
            error = fmt::format("The credential key \"{}\" can't be read: {}", path, os_error_message(read_error));
            return std::nullopt;
        }
        if (!force_file_directory(path)) {
            error = fmt::format("The folder of the credential key \"{}\" can't be made: {}", path,
                                os_error_message(last_os_error()));
            return std::nullopt;
        }
        TCredentialKey key = new_credential_key();
        std::string text = credential_key_text(key);
        const OsError written = create_file_once(path, bytes_of(text), 0600);
        explicit_bzero(text.data(), text.size());
        if (written == os_error::success) {
            return key;
        }
        if (written != os_error::file_exists) {
            error = fmt::format("The credential key \"{}\" can't be written: {}", path, os_error_message(written));
            return std::nullopt;
        }
    }
    error = fmt::format("The credential key \"{}\" can't be read", path);
    return std::nullopt;
}

std::shared_ptr<ISimpleCipherEngine> open_credential_cipher(std::string_view path,
                                                            const CredentialErrorReport& report_error) {
    std::string error;
    const std::optional<TCredentialKey> key = load_or_create_credential_key(path, error);
    if (!key) {
        report_error(error + "; site passwords will not be saved");
        return nullptr;
    }
    auto engine = create_cipher_engine(ByteView(key->salt));
    if (!engine->init(key->key_text, ByteView(key->ivector)) || !engine->test()) {
        report_error("The password cipher failed its self-test; site passwords will not be saved");
        return nullptr;
    }
    return engine;
}

}  // namespace zorv
