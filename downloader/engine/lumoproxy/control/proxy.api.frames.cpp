#include "downloader/engine/lumoproxy/control/proxy.api.frames.hpp"

#include <cstring>

#include "core/base/utils.highres_time.hpp"
#include "core/crypto/hash.hmac.hpp"
#include "core/crypto/random.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

namespace {

constexpr std::size_t signed_part = 48;

template <class T>
void put(std::byte* at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        at[i] = static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    }
}

template <class T>
T get(const std::byte* at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    }
    return static_cast<T>(value);
}

std::uint32_t* param_at(tproxy_command_header& h, int index) noexcept {
    std::uint32_t* params[] = {&h.param1, &h.param2, &h.param3, &h.param4, &h.param5, &h.param6};
    return index >= 1 && index <= 6 ? params[index - 1] : nullptr;
}

}  // namespace

void tproxy_command_header::init(eproxy_command_op op) {
    *this = {};
    opcode = static_cast<std::uint8_t>(op);
}

std::array<std::byte, proxy_command_header_size> tproxy_command_header::to_bytes() const {
    std::array<std::byte, proxy_command_header_size> bytes{};
    put(&bytes[0], timestamp);
    put(&bytes[8], tag);
    put(&bytes[16], opcode);
    put(&bytes[17], op_result);
    put(&bytes[18], api_version);
    put(&bytes[19], proxy_version);
    const std::uint32_t params[] = {param1, param2, param3, param4, param5, param6, data_length};
    for (std::size_t i = 0; i < 7; ++i) {
        put(&bytes[20 + 4 * i], params[i]);
    }
    std::memcpy(&bytes[48], header_signature.data(), 16);
    std::memcpy(&bytes[64], data_signature.data(), 16);
    return bytes;
}

tproxy_command_header tproxy_command_header::from_bytes(std::span<const std::byte, proxy_command_header_size> b) {
    tproxy_command_header h;
    h.timestamp = get<std::uint64_t>(&b[0]);
    h.tag = get<std::uint64_t>(&b[8]);
    h.opcode = get<std::uint8_t>(&b[16]);
    h.op_result = get<std::uint8_t>(&b[17]);
    h.api_version = get<std::uint8_t>(&b[18]);
    h.proxy_version = get<std::uint8_t>(&b[19]);
    std::uint32_t* params[] = {&h.param1, &h.param2, &h.param3, &h.param4, &h.param5, &h.param6, &h.data_length};
    for (std::size_t i = 0; i < 7; ++i) {
        *params[i] = get<std::uint32_t>(&b[20 + 4 * i]);
    }
    std::memcpy(h.header_signature.data(), &b[48], 16);
    std::memcpy(h.data_signature.data(), &b[64], 16);
    return h;
}

TSignature proxy_api_sign(const TProxyApiKey& key, ByteView data) {
    const TBytes mac = hmac("md5", key, data);
    TSignature signature{};
    std::memcpy(signature.data(), mac.data(), std::min(mac.size(), signature.size()));
    return signature;
}

bool signatures_equal(const TSignature& a, const TSignature& b) noexcept {
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned>(a[i] ^ b[i]);
    }
    return difference == 0;
}

void tproxy_command_header::sign(const TProxyApiKey& key) {
    timestamp = static_cast<std::uint64_t>(THRTimeStamp::GetTimeStamp());
    const auto bytes = to_bytes();
    header_signature = proxy_api_sign(key, ByteView(bytes).first(signed_part));
}

void tproxy_command_header::sign_data(const TProxyApiKey& key, ByteView data) {
    if (data_length != 0) {
        data_signature = proxy_api_sign(key, data.first(std::min<std::size_t>(data_length, data.size())));
    }
}

bool tproxy_command_header::check_signature(const TProxyApiKey& key) const {
    const auto bytes = to_bytes();
    return signatures_equal(proxy_api_sign(key, ByteView(bytes).first(signed_part)), header_signature);
}

bool tproxy_command_header::check_data_signature(const TProxyApiKey& key, ByteView data) const {
    if (data_length == 0) {
        return true;
    }
    return data.size() >= data_length && signatures_equal(proxy_api_sign(key, data.first(data_length)), data_signature);
}

std::uint64_t tproxy_command_header::param64(int first) const noexcept {
    auto& self = const_cast<tproxy_command_header&>(*this);
    const std::uint32_t* low = param_at(self, first);
    const std::uint32_t* high = param_at(self, first + 1);
    return low == nullptr || high == nullptr ? 0 : (static_cast<std::uint64_t>(*high) << 32) | *low;
}

void tproxy_command_header::set_param64(int first, std::uint64_t value) noexcept {
    std::uint32_t* low = param_at(*this, first);
    std::uint32_t* high = param_at(*this, first + 1);
    if (low != nullptr && high != nullptr) {
        *low = static_cast<std::uint32_t>(value);
        *high = static_cast<std::uint32_t>(value >> 32);
    }
}

std::string default_proxy_folder() {
    return known_folder_combine(Tknown_folder::KF_COMMON_APPDATA, "Zorv/Zorv Downloader/6/proxy");
}

std::string proxy_api_key_file() {
    return path_combine(default_proxy_folder(), "api.key");
}

std::optional<TProxyApiKey> load_or_create_proxy_api_key(const std::string& file) {
    if (!force_file_directory(file)) {
        return std::nullopt;
    }
    TProxyApiKey fresh{};
    TSecure_Rng().get_buffer(fresh.data(), static_cast<std::int32_t>(fresh.size()), ZeroBytes::allowed);
    // Whoever comes first writes the key; everybody else reads that one.
    const OsError created = create_file_once(file, fresh, 0600);
    if (created != os_error::success && created != os_error::file_exists) {
        return std::nullopt;
    }
    const std::optional<std::string> text = read_file(file);
    if (!text || text->size() != fresh.size()) {
        return std::nullopt;
    }
    TProxyApiKey key{};
    std::memcpy(key.data(), text->data(), key.size());
    return key;
}

}  // namespace zorv
