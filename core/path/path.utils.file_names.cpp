#include "core/path/path.utils.file_names.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/base/exception.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/text/html.utils.hpp"

namespace zorv {
namespace {

// A name holds 255 bytes; the rest is room for the suffixes of partial downloads.
constexpr std::size_t max_name_bytes = 200;

constexpr std::string_view forbidden_printable = "*.\"\\/[]:;|,?><&";

struct LookAlike {
    char32_t character;
    char32_t full_width;
    char32_t small;
};

// Targets may be FAT or SMB volumes, so everything they refuse gets a look-alike too.
constexpr auto look_alikes = std::to_array<LookAlike>({
    {U'"', U'\uFF02', U'\uFF02'},
    {U'&', U'\uFF06', U'\uFF06'},
    {U'*', U'\uFF0A', U'\uFE61'},
    {U',', U'\uFF0C', U'\uFE50'},
    {U'.', U'\uFF0E', U'\uFE52'},
    {U'/', U'\uFF0F', U'\uFF0F'},
    {U':', U'\uFF1A', U'\uFE55'},
    {U';', U'\uFF1B', U'\uFE54'},
    {U'<', U'\uFF1C', U'\uFE64'},
    {U'>', U'\uFF1E', U'\uFE65'},
    {U'?', U'\uFF1F', U'\uFE56'},
    {U'[', U'\uFF3B', U'\uFE5D'},
    {U'\\', U'\uFF3C', U'\uFF3C'},
    {U']', U'\uFF3D', U'\uFE5E'},
    {U'|', U'\uFF5C', U'\uFF5C'},
});

const Regex& numbered_name() {
    static const Regex pattern(R"((^.*?\()(\d+)(\)\..*$))", {RegexOption::dot_all});
    return pattern;
}

}  // namespace

std::optional<std::size_t> find_invalid_file_name_char(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte >= 1 && byte <= 31) || forbidden_printable.find(text[i]) != std::string_view::npos) {
            return i;
        }
    }
    return std::nullopt;
}

char32_t file_name_safe_char(char32_t c, bool full_width) noexcept {
    if (c >= 1 && c <= 31) {
        return U' ';
    }
    for (const LookAlike& row : look_alikes) {
        if (row.character == c) {
            return full_width ? row.full_width : row.small;
        }
    }
    return c;
}

std::string text_to_file_name(std::string_view text, std::size_t max_length, bool full_width) {
    // A zero character would end the decoding, and then the path.
    std::string input(text);
    std::replace(input.begin(), input.end(), '\0', ' ');
    const std::string decoded = decode_entities(input, EHtmlDecodeMode::hdm_keep).value;
    const std::string_view kept = max_length > 0 ? first_code_points(decoded, max_length) : std::string_view(decoded);
    std::string name;
    name.reserve(kept.size());
    for (std::size_t position = 0; position < kept.size();) {
        const char32_t c = next_code_point(kept, position);
        append_utf8(name, c == 0 ? U' ' : file_name_safe_char(c, full_width));
    }
    name.resize(cut_utf8(name, max_name_bytes).size());
    return name;
}

std::string unique_numbered_name(std::string_view path, bool dont_check) {
    const std::size_t name_at = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
    const std::string_view folder = path.substr(0, name_at);
    const std::string_view name = path.substr(name_at);
    const auto taken = [&](const std::string& candidate) { return !dont_check && path_exists(candidate, false); };

    std::string candidate;
    if (const auto match = numbered_name().search(name)) {
        auto number = parse_integer<std::int64_t>(match->group(2));
        if (!number) {
            throw EConvertError("'" + std::string(match->group(2)) + "' is not a valid integer value");
        }
        do {
            if (*number == std::numeric_limits<std::int64_t>::max()) {
                throw EConvertError("No free number for " + std::string(path));
            }
            ++*number;
            candidate =
                std::string(folder).append(match->group(1)).append(std::to_string(*number)).append(match->group(3));
        } while (taken(candidate));
        return candidate;
    }
    std::int64_t number = 0;
    do {
        candidate = insert_before_ext(path, "(" + std::to_string(++number) + ")");
    } while (taken(candidate));
    return candidate;
}

}  // namespace zorv
