#include "core/path/utils.text.platform_marshall.hpp"

#include <algorithm>
#include <cstring>

#include "core/path/path.utils.kinds.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {
namespace {

constexpr std::int32_t max_path_length = 32766;

}  // namespace

TPlatformMarshall TPlatformMarshall::PathCreate(std::string_view path) {
    TPlatformMarshall record;
    record.Build_Path(path);
    return record;
}

const char* TPlatformMarshall::Build_Path(std::string_view path) {
    Str = long_path_form(path, true);
    m_len = static_cast<std::int32_t>(std::min<std::size_t>(Str.size(), INT32_MAX));
    // A zero byte would silently cut the path that the system sees.
    if (Str.empty() || Str.find('\0') != std::string::npos) {
        throw EPathException::CreateFmtWithError(static_cast<std::int32_t>(os_error::invalid_name),
                                                 "Path \"%s\" is invalid or incorrectly formed", std::string(path));
    }
    if (m_len > max_path_length) {
        throw EPathTooLongException("Passed path is too long (must be < 32767).");
    }
    return Str.c_str();
}

const char* TPlatformMarshall::Build(std::string_view text) {
    Str.assign(text);
    m_len = static_cast<std::int32_t>(std::min<std::size_t>(Str.size(), INT32_MAX));
    return Str.c_str();
}

std::int32_t TPlatformMarshall::get_len() {
    if (m_len >= 0) {
        return m_len;
    }
    if (Str.empty()) {
        return 0;
    }
    return m_len = static_cast<std::int32_t>(std::strlen(Str.c_str()));
}

char* TPlatformMarshall::Alloc(std::int32_t max_size) {
    Str.clear();
    Allocate(max_size > 0 ? max_size : 260);
    return Str.data();
}

char* TPlatformMarshall::Allocz(std::int32_t max_size) {
    char* buffer = Alloc(max_size);
    ZeroAll();
    return buffer;
}

void TPlatformMarshall::Allocate(std::int32_t maxlen) {
    Str.resize(static_cast<std::size_t>(maxlen > 0 ? maxlen : 261));
    m_len = -1;
}

std::int32_t TPlatformMarshall::adjustsize(std::int32_t len) {
    if (len < 0) {
        len = static_cast<std::int32_t>(std::strlen(Str.c_str()));
    }
    Str.resize(std::min(static_cast<std::size_t>(len), Str.size()));
    return m_len = static_cast<std::int32_t>(Str.size());
}

std::size_t TPlatformMarshall::Copy(char* dest) {
    const auto length = static_cast<std::size_t>(get_len());
    if (length > 0) {
        std::memcpy(dest, Str.data(), length);
    }
    return length;
}

std::string TPlatformMarshall::ZTToString() const {
    return Str.substr(0, std::strlen(Str.c_str()));
}

}  // namespace zorv
