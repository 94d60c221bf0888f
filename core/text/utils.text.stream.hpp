#pragma once

// A stream over one UTF-8 byte string, as request bodies are built and answers read.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/stream.hpp"

namespace zorv {

struct TUTF8NameValue {
    std::string name;   ///< bytes, taken as they are
    std::string value;  ///< UTF-8 text
};
using TUTF8NameValueList = std::vector<TUTF8NameValue>;

/// Unlike `TMemoryStream`, the position never passes the end: a seek beyond it stops there.
class TUtf8StringStream : public TStream {
public:
    TUtf8StringStream() = default;
    explicit TUtf8StringStream(std::string content) : FStr(std::move(content)) {}

    std::size_t Read(std::span<std::byte> buffer) override;
    std::size_t Write(ByteView bytes) override;
    /// Clamps the new position to 0 ... size.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    [[nodiscard]] std::int64_t GetSize() override { return std::ssize(FStr); }
    /// Resizes the content and leaves the position alone.
    void SetSize(std::int64_t size) override;

    void Clear() noexcept;
    [[nodiscard]] const std::string& DataString() const noexcept { return FStr; }

    // Each of these replaces the content and leaves the position alone.
    void SetString(std::string content) { FStr = std::move(content); }
    /// One LF after every line.
    void SetString(const std::vector<std::string>& lines);
    /// One line "NAME=VALUE" and LF per entry.
    void SetString(const TUTF8NameValueList& list);
    /// "NAME=" and the converted value per entry, with "&" between entries: with `url_encode_ansi`, a form body.
    void SetString(const TUTF8NameValueList& list, const std::function<std::string(std::string_view)>& convert);
    void AddString(std::string_view content) { FStr += content; }

    /// False when the file does not exist; raises `EReadError` when it exists but cannot be read. The position is 0.
    bool LoadFromFile(std::string_view path);
    /// Replaces the file in one step, creating its folder when it is missing; false on failure.
    bool SaveToFile(std::string_view path) const;

private:
    std::string FStr;
    std::int64_t FPos = 0;
};

}  // namespace zorv
