#pragma once

// Joining, splitting and folding path texts. "/" is the only separator; every other byte, "\" and ":" included, is
// part of a name. The functions keep no state. A folder that is empty stays empty: it never turns into "/".

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/path/path.utils.kinds.hpp"

namespace zorv {

[[nodiscard]] constexpr bool is_path_delimiter(char c) noexcept {
    return c == '/';
}
/// Whether the text holds "*" or "?".
[[nodiscard]] bool has_wildcards(std::string_view text) noexcept;

/// The process's current folder; empty when the system cannot tell it.
[[nodiscard]] std::string current_folder();

/// Joins with one "/" between. An empty side gives the other side; an absolute `name` ("/x") gives `name` itself, so
/// whoever joins a name from outside (an archive entry, a page) checks it first. With `name_is_list`, a name that holds
/// ";" after its first character is a list: each trimmed piece is tried in order and the first non-empty result wins.
/// With `check_exists`, a result that names no existing file or folder (links followed) is empty.
[[nodiscard]] std::string path_combine(std::string_view base, std::string_view name, bool check_exists = false,
                                       bool name_is_list = false);
/// `base` joined with `folder` as by `path_combine`, then `name` after a "/". With `folder_is_list` the folder text
/// may be a ";" list. With `check_exists`, only an existing file (not a folder) counts.
[[nodiscard]] std::string path_combine3(std::string_view base, std::string_view folder, std::string_view name,
                                        bool check_exists = false, bool folder_is_list = false);

/// The path with a final "/"; the empty path stays empty.
[[nodiscard]] std::string include_trailing_delimiter(std::string_view path);
/// The path without final separators; "/" stays "/".
[[nodiscard]] std::string exclude_trailing_delimiter(std::string_view path);

/// Where an extension begins: at the name's last dot ("a.tar.gz" has ".gz") or at its first (".tar.gz").
enum class ExtensionStart { last_dot, first_dot };
enum class ExtensionDot { with_dot, without_dot };

/// The folder part: empty for a bare name, "/" for a name in the root. With `with_delimiter` any other folder ends
/// with "/".
[[nodiscard]] std::string extract_dir(std::string_view path, bool with_delimiter = false);

struct SplitPath {
    std::string dir;  ///< as `extract_dir` gives it
    std::string name;
};
[[nodiscard]] SplitPath split_path(std::string_view path, bool with_delimiter = false);

/// The text after the last "/", or the whole text.
[[nodiscard]] std::string extract_filename(std::string_view path);
/// Empty when the name has no dot. A leading dot counts: ".profile" is all extension.
[[nodiscard]] std::string extract_ext(std::string_view path, ExtensionDot dot = ExtensionDot::with_dot,
                                      ExtensionStart start = ExtensionStart::last_dot);
/// The name without its folder and without its extension.
[[nodiscard]] std::string extract_name_no_ext(std::string_view path, ExtensionStart start = ExtensionStart::last_dot);
/// `new_ext` replaces the extension with its dot, so it normally begins with one.
[[nodiscard]] std::string change_ext(std::string_view path, std::string_view new_ext,
                                     ExtensionStart start = ExtensionStart::last_dot);
/// The folder, `new_name`, and the old extension.
[[nodiscard]] std::string change_file_name(std::string_view path, std::string_view new_name,
                                           ExtensionStart start = ExtensionStart::last_dot);
/// `text` before the extension, or at the end.
[[nodiscard]] std::string insert_before_ext(std::string_view path, std::string_view text,
                                            ExtensionStart start = ExtensionStart::last_dot);
/// The root folder that every path lies under: "/".
[[nodiscard]] std::string path_root(std::string_view path);

enum class ComponentList { append, clear_first };
/// Adds the names between separators to `components`, folding "." and "..": a ".." removes the last element unless
/// that is a "..", and above the root it is dropped. Earlier elements of the list can be removed. Gives the path's
/// kind.
EPathKind split_path_components(std::string_view path, std::vector<std::string>& components,
                                ComponentList list = ComponentList::append);
/// The inverse: a `pk_rooted` list begins with "/" (and is "/" when empty), a `pk_relative` one does not.
[[nodiscard]] std::string join_path_components(std::span<const std::string> components, EPathKind kind);

/// Folds "." and ".." and runs of "/" in one pass, without looking at the disk. Leading ".." of a relative path stay,
/// ".." above "/" is dropped, a final "." or ".." is folded too, and a final "/" stays. A relative path that folds
/// away entirely gives the empty text.
[[nodiscard]] std::string normalize_path(std::string_view path);
/// The current folder joined with a relative path, then `normalize_path`; links are not resolved. Empty for the empty
/// path or when the current folder is unknown.
[[nodiscard]] std::string expand_full_path(std::string_view path);
/// Network names are paths like any other here: leaves `path` as it is and answers false.
[[nodiscard]] bool to_unc_name(std::string& path);
/// The way from the folder `base` to `target`: "../c/d.txt", "./c", or empty for the folder itself. A relative target
/// is given back unchanged; a relative base starts at the current folder. The root counts as shared.
[[nodiscard]] std::string extract_relative_path(std::string_view base, std::string_view target);

/// The path of the file that a descriptor has open; empty for an invalid descriptor, a pipe or a socket.
[[nodiscard]] std::string path_from_handle(int descriptor);
/// What the system calls the open object ("/dir/file", "pipe:[1234]"); empty for an invalid descriptor.
[[nodiscard]] std::string handle_object_name(int descriptor);
/// Gives the text back: device names need no translation here.
[[nodiscard]] std::string device_path_to_drive_path(std::string_view text);

/// The executable named by the last component of `path`: first in the path's own folder when it has one, then in the
/// absolute folders of PATH. Never in the current folder by chance. The full path, or empty.
[[nodiscard]] std::string find_on_search_path(std::string_view path);
/// A file `name` in the given folders (made absolute), else an executable of that name on PATH. Empty when none.
[[nodiscard]] std::string find_on_folders(std::string_view name, std::span<const std::string> folders);

}  // namespace zorv
