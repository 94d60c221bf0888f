#pragma once

// The messages between the program and its install engine: each request and each reply is the record image (flags
// 9: UTF-8 texts and a digest) of one `TInstallerMessage`, except the reply to `opcode_shutdown`, which is the four
// bytes of a little-endian 1. The codes and texts below are what both sides and their logs rely on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/describe.hpp"
#include "core/storage/utils.rtti_storage.hpp"
#include "libs/install/install_engine.interfaces.hpp"

namespace zorv {

ZORV_ENUM(EOperation_code, std::uint8_t, "install_engine", opcode_nop, opcode_getversion, opcode_copy, opcode_move,
          opcode_delete, opcode_execute, opcode_download, opcode_install, opcode_update, opcode_getvar, opcode_setvar,
          opcode_getop, opcode_action, opcode_shutdown, opcode_cert_install, opcode_cert_remove);

ZORV_ENUM(EOperation_result, std::uint8_t, "install_engine", opres_pending, opres_success, opres_disconnected,
          opres_invalid_data, opres_action_failed, opres_unknown_opcode, opres_unknown_operation,
          opres_missing_parameter, opres_invalid_parameter);

namespace install_engine {

inline constexpr std::string_view message_header = "ZRVINSTM";
inline constexpr std::uint8_t message_flags = rsf::utf8 | rsf::digest;
/// The engine's own version, answered to `opcode_getversion`.
inline constexpr std::int32_t version_major = 0;
inline constexpr std::int32_t version_minor = 2;

}  // namespace install_engine

using TInstallerParams = std::vector<std::pair<std::string, std::string>>;

struct TInstallerMessage {
    TRawField<8> HDR;
    /// Any byte: a request may carry a code that no member names.
    EOperation_code command = EOperation_code::opcode_nop;
    EOperation_result response = EOperation_result::opres_pending;
    std::string infos;
    TInstallerParams params;
    TBytes blob;

    /// The header, command and result 0, everything else empty.
    void init();
    /// The header set and the rest emptied, keeping `command` and `response`.
    void init_response();
    /// The value of the last pair with that name.
    [[nodiscard]] std::optional<std::string> param(std::string_view name) const;
    void add_param(std::string_view name, std::string_view value);
};
ZORV_DESCRIBE_RECORD(TInstallerMessage, "install_engine", HDR, command, response, infos, params, blob);

namespace install_engine {

/// Exactly the image's bytes.
[[nodiscard]] TBytes installer_message_to_bytes(const TInstallerMessage& message);
/// Resets `message`, reads the image and tells whether the header is "ZRVINSTM". A damaged image raises the
/// record storage's `ERecordLoaderError` or a stream error.
bool installer_message_from_bytes(ByteView bytes, TInstallerMessage& message);

/// The image of an install list, and back (raising as above).
[[nodiscard]] TBytes install_items_to_bytes(const TInstallItems& items);
[[nodiscard]] TInstallItems install_items_from_bytes(ByteView bytes);

/// The four bytes that answer `opcode_shutdown`.
[[nodiscard]] TBytes shutdown_reply();

/// "opcode_download", or empty for a code without a name.
[[nodiscard]] std::string_view operation_name(EOperation_code code) noexcept;
/// "opres_success", or empty.
[[nodiscard]] std::string_view result_name(EOperation_result result) noexcept;

}  // namespace install_engine

}  // namespace zorv
