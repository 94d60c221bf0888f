#pragma once

// The browsers whose login cookies the program can use: their executables, profile folders and debugging ports, and
// which of them the current user has. Nothing is cached: every call looks at the file system again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct Tydl_browser_item {
    bool available = false;        ///< the profile folder exists and is not empty
    std::int64_t last_active = 0;  ///< Unix seconds of the newest change among the folder's entries
    std::string browser_name;      ///< the key stored in settings and credentials
    std::string display_name;      ///< translated
    std::string display_hint;      ///< translated
    /// A pattern with %NAME%, "~" and wildcards in the table; the folder found after a successful probe.
    std::string default_data_dir;
    std::string user_data_dir;  ///< the profile that the program uses when it starts the browser itself
    std::vector<std::string> browser_path_list;
    bool use_remote = false;  ///< can be started with a debugging port to read its cookies
    std::int32_t remote_debug_port = 0;
    std::string remote_debug_url;  ///< "%d" takes the port
    std::string request_url;       ///< left empty here
};

namespace ydl_interfaces {

/// The table's browsers in order: those found, or all with `include_missing`; only those with a debugging port with
/// `only_remote`.
[[nodiscard]] std::vector<Tydl_browser_item> get_browser_list(bool include_missing, bool only_remote);
/// The first present browser of that name (exact).
[[nodiscard]] bool find_browser_item(std::string_view name, Tydl_browser_item& item);
/// Resolves the profile folder and fills `available` and `last_active`; answers `available`.
bool probe_browser_data(Tydl_browser_item& item);

}  // namespace ydl_interfaces

}  // namespace zorv
