#pragma once

// Where the known folders lie for the user who runs the program. The environment is read on every call: HOME (else
// the account's home; under pkexec the home of the user who asked), XDG_CONFIG_HOME, XDG_DATA_HOME and the user
// folders of user-dirs.dirs. Only the temporary folder is ever created. Every path that a known folder gives is
// absolute.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/path/path.types.known_folders.hpp"

namespace zorv {

/// How a row of the folder table is placed.
enum class FolderBase : std::uint8_t {
    fixed,         ///< the row's `pfx` is the whole path
    home,          ///< HOME
    config,        ///< the XDG config folder: settings, logs, translations
    data,          ///< the XDG data folder: partial downloads, engines, the proxy's files
    user_dir,      ///< a user folder of user-dirs.dirs (`xdg_key`), else HOME + `fallback`
    public_share,  ///< the user folder PUBLICSHARE, else HOME/Public
};

/// One row of the folder table: the location is `base`, then `pfx` under it.
struct TWinOSFolderRec {
    Tknown_folder ID = Tknown_folder::KF_LAST_ENUM;
    FolderBase base = FolderBase::fixed;
    std::string_view xdg_key;   ///< for `user_dir` and a sub-folder of one
    std::string_view fallback;  ///< for `user_dir`
    std::string_view pfx;
};

/// The row of every folder from `KF_ROOT` to `KF_COMMON_APPS`; nothing for the others.
[[nodiscard]] std::optional<TWinOSFolderRec> find_folder_row(Tknown_folder kf);

/// The folder's path; empty when it has none or cannot be told. `KF_EXECUTABLE` and `KF_TEMP` end with "/", no other
/// does. `KF_SEARCH_PATH` gives PATH. `KF_TEMP` is "zorv-" and the user id under TMPDIR, made 0700 on demand, and empty
/// when a link or another user's folder stands there.
[[nodiscard]] std::string known_folder_path(Tknown_folder kf);
/// `path_combine` under the folder. Under `KF_SEARCH_PATH` the name is looked for on PATH instead (a ";" list with
/// `name_is_list`). Empty when nothing is found.
[[nodiscard]] std::string known_folder_combine(Tknown_folder kf, std::string_view name, bool check_exists = false,
                                               bool name_is_list = false);
[[nodiscard]] std::string known_folder_combine3(Tknown_folder kf, std::string_view folder, std::string_view name,
                                                bool check_exists = false, bool folder_is_list = false);
/// The full paths of the existing files `name` in the folders, in order; an element with sub-folders tries each one.
[[nodiscard]] std::vector<std::string> expand_known_folder_paths(std::span<const TKnownFolderWithSubPathes> folders,
                                                                 std::string_view name);

/// "KF_USER_APPDATA"; empty for `KF_LAST_ENUM`.
[[nodiscard]] std::string known_folder_name(Tknown_folder kf);
/// Any letter case, the aliases too.
[[nodiscard]] std::optional<Tknown_folder> known_folder_from_name(std::string_view name);

/// Expands "~" (alone or before a separator) and %NAME%. A name is looked for among the known folders' names (when
/// `allow_known_folders`), then among the built-in ones in any letter case ("appdata", "temp", "userprofile"...), then
/// in the environment (exactly, then in upper case); an unknown one and "%%" give nothing. A "%" that is not closed or
/// encloses no name ("100% clips") stays. When the text begins with a %NAME% or "~\", backslashes in its own text
/// (never in values) become "/", so that "%appdata%\Zorv\x" works. Values are not expanded again.
[[nodiscard]] std::string expand_path_variables(std::string_view text, bool allow_known_folders = true);

/// Creates a new empty file `prefix` + 16 random hexadecimal digits + ".tmp" (0600, never an existing one) in
/// `folder`, or in the temporary folder when `folder` is empty, and gives its path; with `delete_after` the file is
/// removed again. Empty when no file could be made, and `last_os_error` says why. Raises the path errors of
/// `TPlatformMarshall` for an invalid folder.
[[nodiscard]] std::string get_temp_file_name(std::string_view prefix, bool delete_after = false,
                                             std::string_view folder = {});

}  // namespace zorv
