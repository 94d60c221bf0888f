#pragma once

// The frames of the proxy's control connection: an 80-byte little-endian header, optionally followed by
// `data_length` bytes of data. Both sides sign what they send with HMAC-MD5 under the user's API key, and check
// what they receive; every comparison of signatures takes the same time whatever the bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/describe.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

ZORV_ENUM(eproxy_command_op, std::uint8_t, "proxy.base", proxy_command_ping, proxy_command_shutdown,
          proxy_command_startstop, proxy_command_settings, proxy_command_get_clients_list,
          proxy_command_peek_client_data, proxy_command_purge_clients_list, proxy_command_runtime_state,
          proxy_command_find_client_infos, proxy_command_CA_install);
ZORV_ENUM(eproxy_api_result, std::uint8_t, "proxy.base", proxy_api_unsupported, proxy_api_success,
          proxy_api_disconnected, proxy_api_invalid_parameter, proxy_api_invalid_data, proxy_api_invalid_signature,
          proxy_api_resource_not_found, proxy_api_operation_failed);

inline constexpr std::size_t proxy_command_header_size = 80;
/// More data than this after a valid header marks the peer as rogue.
inline constexpr std::uint32_t max_proxy_command_data = 16U * 1024 * 1024;

using TProxyApiKey = std::array<std::byte, 16>;
using TSignature = std::array<std::byte, 16>;

struct tproxy_command_header {
    std::uint64_t timestamp = 0;  ///< monotonic ticks at signing; not checked
    std::uint64_t tag = 0;        ///< echoed in the reply
    std::uint8_t opcode = 0;      ///< an `eproxy_command_op`, or any other value from a peer
    std::uint8_t op_result = 0;   ///< an `eproxy_api_result` in a reply
    std::uint8_t api_version = 0;
    std::uint8_t proxy_version = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    std::uint32_t param3 = 0;
    std::uint32_t param4 = 0;
    std::uint32_t param5 = 0;
    std::uint32_t param6 = 0;
    std::uint32_t data_length = 0;
    TSignature header_signature{};
    TSignature data_signature{};

    /// All zero but the opcode.
    void init(eproxy_command_op op);
    /// Stamps `timestamp` and signs bytes 0 to 47; call it when every other field is final.
    void sign(const TProxyApiKey& key);
    /// Signs the first `data_length` bytes of `data`; with `data_length` 0 nothing changes.
    void sign_data(const TProxyApiKey& key, ByteView data);
    [[nodiscard]] bool check_signature(const TProxyApiKey& key) const;
    /// True for `data_length` 0; else the signature must match the first `data_length` bytes, which must exist.
    [[nodiscard]] bool check_data_signature(const TProxyApiKey& key, ByteView data) const;

    /// The 80 bytes on the wire.
    [[nodiscard]] std::array<std::byte, proxy_command_header_size> to_bytes() const;
    [[nodiscard]] static tproxy_command_header from_bytes(std::span<const std::byte, proxy_command_header_size> bytes);

    /// Two adjacent parameters as one value, the lower-numbered one holding the low half (`first` is 1 to 5).
    [[nodiscard]] std::uint64_t param64(int first) const noexcept;
    void set_param64(int first, std::uint64_t value) noexcept;
};

/// HMAC-MD5 of RFC 2104 under the 16-byte key.
[[nodiscard]] TSignature proxy_api_sign(const TProxyApiKey& key, ByteView data);
/// Compares in constant time.
[[nodiscard]] bool signatures_equal(const TSignature& a, const TSignature& b) noexcept;

/// The user's proxy folder (the XDG data folder's "Zorv/Zorv Downloader/6/proxy"), whatever a configuration names.
[[nodiscard]] std::string default_proxy_folder();
/// "api.key" in the proxy folder.
[[nodiscard]] std::string proxy_api_key_file();
/// The key of the file, created with 16 random bytes, mode 0600, in one step when it is missing; the folder is
/// made 0700. Nothing when the file cannot be made or read, or does not hold exactly 16 bytes.
[[nodiscard]] std::optional<TProxyApiKey> load_or_create_proxy_api_key(const std::string& file = proxy_api_key_file());

}  // namespace zorv
