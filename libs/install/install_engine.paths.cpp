#include "libs/install/install_engine.paths.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>

#include "core/base/strings.hpp"
#include "libs/install/install_engine.hpp"

namespace zorv::install_engine {

namespace {

constexpr int max_links = 40;

std::deque<std::string> components(std::string_view path) {
    std::deque<std::string> parts;
    for (const auto& part : split(path, "/")) {
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
    }
    return parts;
}

bool trusted_folder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::vector<gid_t> caller_groups(const TEngineCaller& caller) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(caller.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {caller.gid};
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(found->pw_name, caller.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

TCallerRights::TCallerRights(const TEngineCaller& caller, bool active)
    : Factive(active && ::geteuid() == 0 && caller.uid != 0) {
    if (!Factive) {
        return;
    }
    // The raw calls change this thread only; the library's wrappers would change every thread of the engine.
    const std::vector<gid_t> groups = caller_groups(caller);
    Fok = ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
    ::syscall(SYS_setfsgid, caller.gid);
    ::syscall(SYS_setfsuid, caller.uid);
    Fok = Fok && static_cast<uid_t>(::syscall(SYS_setfsuid, -1)) == caller.uid &&
          static_cast<gid_t>(::syscall(SYS_setfsgid, -1)) == caller.gid;
}

TCallerRights::~TCallerRights() {
    if (Factive) {
        ::syscall(SYS_setfsuid, 0);
        ::syscall(SYS_setfsgid, 0);
        ::syscall(SYS_setgroups, 0, nullptr);
    }
}

bool is_root_only(std::string_view path) {
    std::deque<std::string> rest = components(path);
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0 || !trusted_folder(status)) {
        return false;
    }
    std::vector<std::string> walked;
    int links = 0;
    // The last component is the file itself, not a folder on the way.
    while (rest.size() > 1) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == "..") {
            if (!walked.empty()) {
                walked.pop_back();
            }
            std::string again = "/";
            for (const auto& each : walked) {
                again += each + "/";
            }
            folder = Descriptor(::open(again.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder) {
                return false;
            }
            continue;
        }
        if (::fstatat(folder.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT;
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > max_links) {
                return false;
            }
            std::string target(4096, '\0');
            const ssize_t size = ::readlinkat(folder.get(), part.c_str(), target.data(), target.size());
            if (size <= 0) {
                return false;
            }
            target.resize(static_cast<std::size_t>(size));
            std::deque<std::string> more = components(target);
            rest.insert(rest.begin(), more.begin(), more.end());
            if (target.starts_with('/')) {
                walked.clear();
                folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            }
            continue;
        }
        if (!trusted_folder(status)) {
            return false;
        }
        folder = Descriptor(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            return false;
        }
        walked.push_back(part);
    }
    return true;
}

OsError open_engine_path(std::string_view path, const TEngineCaller& caller, bool create_folders, TEnginePath& result) {
    result = TEnginePath{};
    result.path = path;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!path.starts_with('/') || name.empty() || name == "." || name == "..") {
        return os_error::invalid_parameter;
    }
    result.name = name;
    result.root_only = is_root_only(path);
    const TCallerRights rights(caller, !result.root_only);
    if (!rights.ok()) {
        return os_error::access_denied;
    }
    const std::string parent(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    if (create_folders) {
        std::string made;
        for (const auto& part : components(parent)) {
            made += "/" + part;
            if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) {
                return os_error_for_path(made);
            }
        }
    }
    result.parent = Descriptor(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!result.parent) {
        return os_error_for_path(parent);
    }
    return os_error::success;
}

mode_t new_file_mode(std::string_view first_bytes) {
    return first_bytes.starts_with(
               "\x7F"
               "ELF") ||
                   first_bytes.starts_with("#!")
               ? 0755
               : 0644;
}

OsError open_engine_source(const TEnginePath& source, const TEngineCaller& caller, Descriptor& file,
                           struct stat& status) {
    const TCallerRights rights(caller, !source.root_only);
    file = Descriptor(::openat(source.parent.get(), source.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        return errno == ELOOP ? os_error::access_denied : os_error_for_path(source.path);
    }
    if (::fstat(file.get(), &status) != 0) {
        return os_error_from_errno();
    }
    return S_ISREG(status.st_mode) ? os_error::success : os_error::access_denied;
}

}  // namespace zorv::install_engine
