#pragma once

// The one way the engine reaches a path that a request names. A path is root-only when every folder on the way that
// exists, links followed one step at a time, is root's and writable by nobody else: only root could have changed it,
// so the engine works on it as root. Any other path is reached with the caller's rights on the working thread
// (file-system ids and groups), so that a planted link gains nothing. The work then goes through the parent folder's
// descriptor, and the last component is never followed when it is a link.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/descriptor.hpp"
#include "core/platform/os_error.hpp"

namespace zorv {

struct TEngineCaller;

namespace install_engine {

/// The caller's supplementary groups, its own group among them.
[[nodiscard]] std::vector<gid_t> caller_groups(const TEngineCaller& caller);

/// Takes the caller's file-system ids and groups on this thread while it lives; nothing when the engine isn't root
/// or the caller is root.
class TCallerRights {
public:
    explicit TCallerRights(const TEngineCaller& caller, bool active = true);
    ~TCallerRights();
    TCallerRights(const TCallerRights&) = delete;
    TCallerRights& operator=(const TCallerRights&) = delete;

    [[nodiscard]] bool ok() const noexcept { return Fok; }

private:
    bool Factive = false;
    bool Fok = true;
};

struct TEnginePath {
    std::string path;
    bool root_only = false;
    /// The parent folder, opened with the rights that the path calls for.
    Descriptor parent;
    /// The last component.
    std::string name;
};

/// Whether every existing folder of `path` is root's alone; false also for a loop of links.
[[nodiscard]] bool is_root_only(std::string_view path);

/// The parent folder of an absolute path, opened with the rights it calls for; with `create_folders` the missing
/// folders on the way are made (0755, by whoever the rights say). 87 for a relative path or one ending in "/", "."
/// or "..", else the system's error.
[[nodiscard]] OsError open_engine_path(std::string_view path, const TEngineCaller& caller, bool create_folders,
                                       TEnginePath& result);

/// Opens the regular file that `source` names for reading, with the rights it calls for and never through a link in
/// its last component; 5 for a link or anything that is not a regular file.
[[nodiscard]] OsError open_engine_source(const TEnginePath& source, const TEngineCaller& caller, Descriptor& file,
                                         struct stat& status);

/// The mode of a new installed file: 0755 for a program (ELF or "#!"), else 0644.
[[nodiscard]] mode_t new_file_mode(std::string_view first_bytes);

}  // namespace install_engine

}  // namespace zorv
