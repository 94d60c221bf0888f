#include "core/path/path.utils.attributes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/path/utils.text.platform_marshall.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {
namespace {

using enum TFileAttribute;

constexpr unsigned wanted_items = STATX_TYPE | STATX_MODE;

bool is_hidden_name(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) {
        return false;
    }
    const std::size_t slash = path.rfind('/', end);
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1, end + 1 - (slash + 1));
    return name.starts_with('.') && name != "." && name != "..";
}

template <class Answer>
Answer never_raising(std::string_view path, Answer fallback, const auto& question) {
    if (path.empty()) {
        return fallback;
    }
    try {
        return question();
    } catch (const std::exception&) {
        set_last_os_error(os_error::invalid_name);
        return fallback;
    }
}

}  // namespace

TFileAttributes attributes_from_statx(const struct statx& info, std::string_view path, bool with_rights) {
    TFileAttributes attributes;
    switch (info.stx_mode & S_IFMT) {
        case S_IFREG:
            attributes.insert(faNormal);
            break;
        case S_IFDIR:
            attributes.insert(faDirectory);
            break;
        case S_IFLNK:
            attributes.insert(faSymLink);
            break;
        default:
            attributes.insert(faDevice);
            break;
    }
    attributes.set(faHidden, is_hidden_name(path));
    attributes.set(faReadOnly, !S_ISLNK(info.stx_mode) && (info.stx_mode & S_IWUSR) == 0);
    if (with_rights) {
        attributes |= rights_from_unix_mode(info.stx_mode);
    }
    return attributes;
}

std::optional<TFileAttributes> path_attributes(std::string_view path, bool follow_links, bool with_rights) {
    TPlatformMarshall prepared;
    prepared.Build_Path(path);
    struct statx own {};
    if (::statx(AT_FDCWD, prepared, AT_SYMLINK_NOFOLLOW, wanted_items, &own) != 0) {
        set_last_os_error(os_error_for_path(path));
        return std::nullopt;
    }
    if (!S_ISLNK(own.stx_mode)) {
        return attributes_from_statx(own, path, with_rights);
    }
    struct statx target {};
    const bool reachable = ::statx(AT_FDCWD, prepared, 0, wanted_items, &target) == 0;
    if (follow_links) {
        return reachable ? attributes_from_statx(target, path, with_rights) : TFileAttributes{faInvalid};
    }
    TFileAttributes attributes = attributes_from_statx(own, path, with_rights);
    attributes.set(faDirectory, reachable && S_ISDIR(target.stx_mode));
    return attributes;
}

TFileAttributes attributes_of(std::string_view path, bool follow_links, bool with_rights) {
    return never_raising(path, TFileAttributes{},
                         [&] { return path_attributes(path, follow_links, with_rights).value_or(TFileAttributes{}); });
}

std::uint32_t find_first_attributes(std::string_view path) {
    return never_raising(path, std::uint32_t{0xFFFF'FFFF}, [&] {
        const auto attributes = path_attributes(path, false);
        return attributes ? attributes_to_win32(*attributes) : 0xFFFF'FFFF;
    });
}

bool file_exists(std::string_view path, bool follow_links) {
    return is_file_attr(attributes_of(path, follow_links));
}

bool directory_exists(std::string_view path, bool follow_links) {
    return is_directory_attr(attributes_of(path, follow_links));
}

bool path_exists(std::string_view path, bool follow_links) {
    const TFileAttributes attributes = attributes_of(path, follow_links);
    return is_file_attr(attributes) || is_directory_attr(attributes);
}

int path_kind(std::string_view path, bool follow_links) {
    const TFileAttributes attributes = attributes_of(path, follow_links);
    return attributes.empty() ? 0 : is_directory_attr(attributes) ? 2 : is_file_attr(attributes) ? 1 : 3;
}

bool file_readable(std::string_view path) {
    return never_raising(path, false, [&] {
        // Without O_NONBLOCK a FIFO would wait here for a writer.
        const Descriptor file = Descriptor::open(TPlatformMarshall::PathCreate(path).Str, O_RDONLY | O_NONBLOCK);
        struct stat info {};
        return file && ::fstat(file.get(), &info) == 0 && !S_ISDIR(info.st_mode);
    });
}

}  // namespace zorv
