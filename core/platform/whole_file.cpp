#include "core/platform/whole_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "core/base/scope_exit.hpp"
#include "core/base/system_random.hpp"
#include "core/platform/descriptor.hpp"

namespace zorv {
namespace {

using Publish = int (*)(const char* temporary, const char* target);

constexpr std::string_view temporary_prefix = ".zorv-";
constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t temporary_digits = 16;

bool is_temporary_name(std::string_view name) {
    if (name.size() != temporary_prefix.size() + temporary_digits + temporary_suffix.size() ||
        !name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(temporary_prefix.size(), temporary_digits);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

int rename_without_replacing(const char* temporary, const char* target) {
    const int result = ::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE);
    // Network file systems lack the flag, but have links.
    return result != 0 && errno == EINVAL ? ::link(temporary, target) : result;
}

OsError write_beside(std::string_view target, ByteView content, mode_t mode, Publish publish) {
    if (target.find('\0') != std::string_view::npos) {
        return os_error::invalid_name;
    }
    const std::string folder(target.substr(0, target.rfind('/') + 1));
    std::uint64_t unique = 0;
    fill_system_random(std::as_writable_bytes(std::span(&unique, 1)));
    const std::string temporary =
        fmt::format("{}{}{:0{}x}{}", folder, temporary_prefix, unique, temporary_digits, temporary_suffix);

    const Descriptor file = Descriptor::open(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file) {
        return last_os_error();
    }
    const ScopeExit remove_temporary([&] { ::unlink(temporary.c_str()); });
    if (const OsError error = write_all(file.get(), content)) {
        return error;
    }
    if (::fsync(file.get()) != 0 || publish(temporary.c_str(), std::string(target).c_str()) != 0) {
        return os_error_from_errno(errno, Transfer::write);
    }
    // The new name is only safe from a power cut once its folder is on disk too.
    if (const Descriptor parent = Descriptor::open(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY)) {
        ::fsync(parent.get());
    }
    return os_error::success;
}

}  // namespace

std::optional<std::string> read_file(std::string_view path) {
    const Descriptor file = Descriptor::open(path, O_RDONLY);
    if (!file) {
        return std::nullopt;
    }
    std::string content;
    std::array<char, 64 * 1024> block;
    while (const ssize_t count = retry_on_interrupt([&] { return ::read(file.get(), block.data(), block.size()); })) {
        if (count < 0) {
            set_last_os_error(os_error_from_errno());
            return std::nullopt;
        }
        content.append(block.data(), static_cast<std::size_t>(count));
    }
    return content;
}

OsError replace_file(std::string_view target, ByteView content, mode_t mode) {
    return write_beside(target, content, mode, ::rename);
}

OsError create_file_once(std::string_view target, ByteView content, mode_t mode) {
    return write_beside(target, content, mode, rename_without_replacing);
}

std::size_t remove_interrupted_writes(std::string_view folder) {
    const std::string path(folder.empty() ? "." : folder);
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) {
        return 0;
    }
    const ScopeExit close_listing([&] { ::closedir(listing); });
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (is_temporary_name(entry->d_name) && ::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace zorv
