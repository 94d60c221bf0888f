#include "core/path/path.utils.texts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "core/base/strings.hpp"
#include "core/path/path.utils.attributes.hpp"

namespace zorv {
namespace {

std::string join_two(std::string_view base, std::string_view name) {
    if (base.empty()) {
        return std::string(name);
    }
    if (name.empty()) {
        return std::string(base);
    }
    if (is_absolute_path(name)) {
        return std::string(name);
    }
    std::string joined(base);
    if (!base.ends_with('/')) {
        joined += '/';
    }
    return joined.append(name);
}

/// The pieces of a ";" list, or nothing when the text is no list (a ";" only as its first character).
std::optional<std::vector<std::string_view>> list_pieces(std::string_view text) {
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos || semicolon == 0) {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    for (const std::string_view piece : split(text, ";", EmptyPieces::drop)) {
        if (const std::string_view trimmed = trim(piece); !trimmed.empty()) {
            pieces.push_back(trimmed);
        }
    }
    return pieces;
}

std::optional<std::size_t> extension_dot(std::string_view path, ExtensionStart start) noexcept {
    std::optional<std::size_t> dot;
    for (std::size_t i = path.size(); i-- > 0 && path[i] != '/';) {
        if (path[i] == '.') {
            dot = i;
            if (start == ExtensionStart::last_dot) {
                break;
            }
        }
    }
    return dot;
}

std::size_t name_start(std::string_view path) noexcept {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// The executable `name` in the absolute folders of PATH; a relative entry would make the current folder count.
std::string find_on_path_variable(std::string_view name) {
    const char* variable = std::getenv("PATH");
    for (const std::string_view folder : split(variable != nullptr ? variable : "", ":", EmptyPieces::drop)) {
        if (is_absolute_path(folder)) {
            if (std::string candidate = join_two(folder, name); is_executable_file(candidate)) {
                return normalize_path(candidate);
            }
        }
    }
    return {};
}

}  // namespace

bool has_wildcards(std::string_view text) noexcept {
    return text.find_first_of("*?") != std::string_view::npos;
}

std::string current_folder() {
    std::string folder(256, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(folder.find('\0'));
    return folder;
}

std::string path_combine(std::string_view base, std::string_view name, bool check_exists, bool name_is_list) {
    if (name_is_list) {
        if (const auto pieces = list_pieces(name)) {
            for (const std::string_view piece : *pieces) {
                if (std::string result = path_combine(base, piece, check_exists, false); !result.empty()) {
                    return result;
                }
            }
            return {};
        }
    }
    std::string result = join_two(base, name);
    if (check_exists && !path_exists(result, true)) {
        return {};
    }
    return result;
}

std::string path_combine3(std::string_view base, std::string_view folder, std::string_view name, bool check_exists,
                          bool folder_is_list) {
    if (folder_is_list) {
        if (const auto pieces = list_pieces(folder)) {
            for (const std::string_view piece : *pieces) {
                if (std::string result = path_combine3(base, piece, name, check_exists, false); !result.empty()) {
                    return result;
                }
            }
            return {};
        }
    }
    std::string result = join_two(base, folder);
    if (!result.empty() && !result.ends_with('/')) {
        result += '/';
    }
    result.append(name);
    if (check_exists && !file_exists(result, true)) {
        return {};
    }
    return result;
}

std::string include_trailing_delimiter(std::string_view path) {
    std::string result(path);
    if (!result.empty() && !result.ends_with('/')) {
        result += '/';
    }
    return result;
}

std::string exclude_trailing_delimiter(std::string_view path) {
    const std::size_t last = path.find_last_not_of('/');
    if (last == std::string_view::npos) {
        return path.empty() ? std::string() : std::string("/");
    }
    return std::string(path.substr(0, last + 1));
}

std::string extract_dir(std::string_view path, bool with_delimiter) {
    std::size_t end = path.rfind('/');
    if (end == std::string_view::npos) {
        return {};
    }
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    if (end == 0) {
        return "/";
    }
    std::string dir(path.substr(0, end));
    if (with_delimiter) {
        dir += '/';
    }
    return dir;
}

SplitPath split_path(std::string_view path, bool with_delimiter) {
    return {extract_dir(path, with_delimiter), std::string(path.substr(name_start(path)))};
}

std::string extract_filename(std::string_view path) {
    return std::string(path.substr(name_start(path)));
}

std::string extract_ext(std::string_view path, ExtensionDot dot, ExtensionStart start) {
    const auto at = extension_dot(path, start);
    return at ? std::string(path.substr(*at + (dot == ExtensionDot::without_dot ? 1 : 0))) : std::string();
}

std::string extract_name_no_ext(std::string_view path, ExtensionStart start) {
    const std::size_t begin = name_start(path);
    const auto at = extension_dot(path, start);
    return std::string(path.substr(begin, at.value_or(path.size()) - begin));
}

std::string change_ext(std::string_view path, std::string_view new_ext, ExtensionStart start) {
    const auto at = extension_dot(path, start);
    return std::string(path.substr(0, at.value_or(path.size()))).append(new_ext);
}

std::string change_file_name(std::string_view path, std::string_view new_name, ExtensionStart start) {
    return extract_dir(path, true).append(new_name).append(extract_ext(path, ExtensionDot::with_dot, start));
}

std::string insert_before_ext(std::string_view path, std::string_view text, ExtensionStart start) {
    const std::size_t at = extension_dot(path, start).value_or(path.size());
    return std::string(path.substr(0, at)).append(text).append(path.substr(at));
}

std::string path_root(std::string_view /*path*/) {
    return "/";
}

EPathKind split_path_components(std::string_view path, std::vector<std::string>& components, ComponentList list) {
    const EPathKind kind = classify_path(path);
    if (list == ComponentList::clear_first) {
        components.clear();
    }
    for (const std::string_view component : split(path, "/", EmptyPieces::drop)) {
        if (component == ".") {
            continue;
        }
        if (component == "..") {
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
                continue;
            }
            if (kind == EPathKind::pk_rooted && components.empty()) {
                continue;
            }
        }
        components.emplace_back(component);
    }
    return kind;
}

std::string join_path_components(std::span<const std::string> components, EPathKind kind) {
    if (kind != EPathKind::pk_relative && kind != EPathKind::pk_rooted) {
        return {};
    }
    std::string result = kind == EPathKind::pk_rooted ? "/" : "";
    std::string_view before;
    for (const std::string& component : components) {
        result.append(before).append(component);
        before = "/";
    }
    return result;
}

std::string normalize_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    const bool rooted = path.starts_with('/');
    if (rooted) {
        out = '/';
    }
    // Below the floor lies what no ".." may take away: the root, or leading ".." of a relative path.
    std::size_t floor = out.size();
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') {
            ++i;
        }
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view component = path.substr(i, end - i);
        i = end;
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            if (out.size() > floor) {
                const std::size_t slash = out.rfind('/');
                out.resize(slash == std::string::npos ? 0 : std::max(slash, floor));
                continue;
            }
            if (rooted) {
                continue;
            }
        }
        if (!out.empty() && out.back() != '/') {
            out += '/';
        }
        out.append(component);
        if (component == "..") {
            floor = out.size();
        }
    }
    if (path.ends_with('/') && !out.empty() && out.back() != '/') {
        out += '/';
    }
    return out;
}

std::string expand_full_path(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    if (is_absolute_path(path)) {
        return normalize_path(path);
    }
    const std::string folder = current_folder();
    return folder.empty() ? std::string() : normalize_path(join_two(folder, path));
}

bool to_unc_name(std::string& /*path*/) {
    return false;
}

std::string extract_relative_path(std::string_view base, std::string_view target) {
    if (!is_absolute_path(target)) {
        return std::string(target);
    }
    const std::string absolute_base = is_absolute_path(base) ? std::string(base) : path_combine(current_folder(), base);
    if (!is_absolute_path(absolute_base)) {
        return std::string(target);
    }
    std::vector<std::string> from;
    std::vector<std::string> to;
    split_path_components(absolute_base, from, ComponentList::clear_first);
    split_path_components(target, to, ComponentList::clear_first);
    std::size_t shared = 0;
    while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) {
        ++shared;
    }
    std::string result;
    for (std::size_t i = shared; i < from.size(); ++i) {
        result.append(result.empty() ? ".." : "/..");
    }
    for (std::size_t i = shared; i < to.size(); ++i) {
        result.append(result.empty() ? "./" : "/").append(to[i]);
    }
    return result;
}

std::string handle_object_name(int descriptor) {
    if (descriptor < 0) {
        return {};
    }
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0) {
        return {};
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::string path_from_handle(int descriptor) {
    std::string name = handle_object_name(descriptor);
    // Pipes, sockets and anonymous objects have names such as "pipe:[1234]".
    return is_absolute_path(name) ? name : std::string();
}

std::string device_path_to_drive_path(std::string_view text) {
    return std::string(text);
}

std::string find_on_search_path(std::string_view path) {
    const std::string name = extract_filename(path);
    if (name.empty()) {
        return {};
    }
    if (const std::string folder = exclude_trailing_delimiter(extract_dir(path, true)); !folder.empty()) {
        if (std::string candidate = join_two(folder, name); is_executable_file(candidate)) {
            return expand_full_path(candidate);
        }
    }
    return find_on_path_variable(name);
}

std::string find_on_folders(std::string_view name, std::span<const std::string> folders) {
    if (name.empty()) {
        return {};
    }
    for (const std::string& folder : folders) {
        const std::string full = expand_full_path(folder);
        if (!full.empty()) {
            if (std::string candidate = join_two(full, name); is_regular_file(candidate)) {
                return candidate;
            }
        }
    }
    if (is_absolute_path(name)) {
        return is_regular_file(std::string(name)) ? normalize_path(name) : std::string();
    }
    return find_on_path_variable(name);
}

}  // namespace zorv
