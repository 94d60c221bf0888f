#include "libs/install/install_engine.messages.hpp"

#include <algorithm>

#include "core/base/stream.hpp"

namespace zorv {

void TInstallerMessage::init() {
    command = EOperation_code::opcode_nop;
    response = EOperation_result::opres_pending;
    init_response();
}

void TInstallerMessage::init_response() {
    std::copy(install_engine::message_header.begin(), install_engine::message_header.end(), HDR.bytes.begin());
    infos.clear();
    params.clear();
    blob.clear();
}

std::optional<std::string> TInstallerMessage::param(std::string_view name) const {
    const auto found =
        std::find_if(params.rbegin(), params.rend(), [name](const auto& pair) { return pair.first == name; });
    if (found == params.rend()) {
        return std::nullopt;
    }
    return found->second;
}

void TInstallerMessage::add_param(std::string_view name, std::string_view value) {
    params.emplace_back(std::string(name), std::string(value));
}

namespace install_engine {

TBytes installer_message_to_bytes(const TInstallerMessage& message) {
    TMemoryStream stream;
    save_record(message, stream, message_flags);
    return stream.take();
}

bool installer_message_from_bytes(ByteView bytes, TInstallerMessage& message) {
    message = TInstallerMessage{};
    TMemoryStream stream(bytes);
    load_record(message, stream, message_flags);
    return message.HDR.text() == message_header;
}

TBytes install_items_to_bytes(const TInstallItems& items) {
    TMemoryStream stream;
    save_record(items, stream, message_flags);
    return stream.take();
}

TInstallItems install_items_from_bytes(ByteView bytes) {
    TInstallItems items;
    TMemoryStream stream(bytes);
    load_record(items, stream, message_flags);
    return items;
}

TBytes shutdown_reply() {
    return {std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}};
}

std::string_view operation_name(EOperation_code code) noexcept {
    return enum_name(code);
}

std::string_view result_name(EOperation_result result) noexcept {
    return enum_name(result);
}

}  // namespace install_engine

}  // namespace zorv
