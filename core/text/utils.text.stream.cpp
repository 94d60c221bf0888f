#include "core/text/utils.text.stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/base/exception.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

std::size_t TUtf8StringStream::Read(std::span<std::byte> buffer) {
    const std::int64_t available = std::max<std::int64_t>(0, std::ssize(FStr) - FPos);
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(available, std::ssize(buffer)));
    if (count > 0) {
        std::memcpy(buffer.data(), FStr.data() + FPos, count);
        FPos += static_cast<std::int64_t>(count);
    }
    return count;
}

std::size_t TUtf8StringStream::Write(ByteView bytes) {
    const auto position = static_cast<std::size_t>(FPos);
    if (position + bytes.size() > FStr.size()) {
        FStr.resize(position + bytes.size());
    }
    if (!bytes.empty()) {
        std::memcpy(FStr.data() + position, bytes.data(), bytes.size());
    }
    FPos += std::ssize(bytes);
    return bytes.size();
}

std::int64_t TUtf8StringStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    FPos = std::clamp<std::int64_t>(seek_target(offset, origin, FPos, std::ssize(FStr)), 0, std::ssize(FStr));
    return FPos;
}

void TUtf8StringStream::SetSize(std::int64_t size) {
    FStr.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    // The position stays, though reading from past the new end gives nothing and a write fills the gap.
}

void TUtf8StringStream::Clear() noexcept {
    FStr.clear();
    FPos = 0;
}

void TUtf8StringStream::SetString(const std::vector<std::string>& lines) {
    FStr.clear();
    for (const std::string& line : lines) {
        FStr.append(line).append("\n");
    }
}

void TUtf8StringStream::SetString(const TUTF8NameValueList& list) {
    FStr.clear();
    for (const TUTF8NameValue& entry : list) {
        FStr.append(entry.name).append("=").append(entry.value).append("\n");
    }
}

void TUtf8StringStream::SetString(const TUTF8NameValueList& list,
                                  const std::function<std::string(std::string_view)>& convert) {
    FStr.clear();
    for (const TUTF8NameValue& entry : list) {
        if (&entry != list.data()) {
            FStr += '&';
        }
        FStr.append(entry.name).append("=").append(convert(entry.value));
    }
}

bool TUtf8StringStream::LoadFromFile(std::string_view path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(path), error)) {
        return false;
    }
    std::optional<std::string> content = read_file(path);
    if (!content) {
        throw EReadError(fmt::format("Cannot open file \"{}\". {}", path, os_error_message(last_os_error())));
    }
    FStr = std::move(*content);
    FPos = 0;
    return true;
}

bool TUtf8StringStream::SaveToFile(std::string_view path) const {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error) &&
        !std::filesystem::create_directories(folder, error)) {
        return false;
    }
    return replace_file(path, bytes_of(FStr), 0666) == os_error::success;
}

}  // namespace zorv
