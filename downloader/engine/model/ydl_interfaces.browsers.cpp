#include "downloader/engine/model/ydl_interfaces.browsers.hpp"

#include <array>
#include <cmath>

#include "core/base/core_interfaces.hpp"
#include "core/base/date_time.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.walk.hpp"
#include "downloader/engine/model/ydl_interfaces.values.hpp"

namespace zorv::ydl_interfaces {

namespace {

struct BrowserRow {
    std::string_view name;
    std::string_view display;
    std::string_view hint;
    std::array<std::string_view, 2> executables;
    std::string_view data_dir;  // "%appdata%" is the XDG configuration folder
    std::int32_t port;
    std::string_view user_data_dir;
};

// The order, names, hints and ports are the same on every system; only the folders are this system's own.
constexpr std::array<BrowserRow, 10> browser_table{{
    {"brave",
     ZORV_TX("brave"),
     ZORV_TX("Use brave browser authentication data"),
     {"/opt/brave.com/brave/brave", "/usr/bin/brave-browser"},
     "%appdata%/BraveSoftware/Brave-Browser",
     9226,
     ""},
    {"chrome",
     ZORV_TX("chrome"),
     ZORV_TX("Use cookie data from Google chrome browser"),
     {"/opt/google/chrome/chrome", "/usr/bin/google-chrome"},
     "%appdata%/google-chrome",
     9224,
     "%appdata%/Zorv/Zorv Downloader/6/Browser Data/Chrome"},
    {"chromium",
     ZORV_TX("chromium"),
     ZORV_TX("Use cookie data from chromium browser"),
     {},
     "%appdata%/chromium",
     0,
     ""},
    {"edge",
     ZORV_TX("edge"),
     ZORV_TX("Use cookie data from Microsoft edge browser"),
     {"/opt/microsoft/msedge/msedge", "/usr/bin/microsoft-edge"},
     "%appdata%/microsoft-edge",
     9228,
     ""},
    {"opera", ZORV_TX("opera"), ZORV_TX("Use cookie data from opera browser"), {}, "%appdata%/opera", 0, ""},
    {"vivaldi", ZORV_TX("vivaldi"), ZORV_TX("Use cookie data from vivaldi browser"), {}, "%appdata%/vivaldi", 0, ""},
    {"whale", ZORV_TX("whale"), ZORV_TX("Use cookie data from whale browser"), {}, "%appdata%/naver-whale", 0, ""},
    {"yandex",
     ZORV_TX("yandex"),
     ZORV_TX("Use cookie data from yandex browser"),
     {},
     "%appdata%/yandex-browser",
     0,
     ""},
    {"firefox", ZORV_TX("firefox"), ZORV_TX("Use cookie data from firefox browser"), {}, "~/.mozilla/firefox", 0, ""},
    {"firefox",
     ZORV_TX("firefox (Snap)"),
     ZORV_TX("Use cookie data from firefox browser (Snap)"),
     {},
     "~/snap/firefox/common/.mozilla/firefox",
     0,
     ""},
}};

Tydl_browser_item item_of(const BrowserRow& row) {
    Tydl_browser_item item;
    item.browser_name = row.name;
    item.display_name = translate(row.display);
    item.display_hint = translate(row.hint);
    item.default_data_dir = row.data_dir;
    item.user_data_dir = row.user_data_dir;
    for (const std::string_view executable : row.executables) {
        if (!executable.empty()) {
            item.browser_path_list.emplace_back(executable);
        }
    }
    item.use_remote = row.port != 0;
    item.remote_debug_port = row.port;
    if (item.use_remote) {
        item.remote_debug_url = "http://localhost:%d/json/version";
    }
    return item;
}

}  // namespace

bool probe_browser_data(Tydl_browser_item& item) {
    std::string folder = expand_path_variables(item.default_data_dir, false);
    if (folder.empty() || !resolve_wildcard_directory(folder, true)) {
        return false;
    }
    item.default_data_dir = folder;
    TDirectoryStats stats;
    TDirectory::Size(stats, folder, "*", {EWalkThroughParsingOption::include_normal}, {});
    item.available = stats.files + stats.dirs > 0;
    if (item.available && stats.have_times) {
        item.last_active = ydl::truncate_to_int64(std::floor(date_time_to_unix(stats.newest_change)));
    }
    return item.available;
}

std::vector<Tydl_browser_item> get_browser_list(bool include_missing, bool only_remote) {
    std::vector<Tydl_browser_item> result;
    for (const BrowserRow& row : browser_table) {
        if (only_remote && row.port == 0) {
            continue;
        }
        Tydl_browser_item item = item_of(row);
        if (probe_browser_data(item) || include_missing) {
            result.push_back(std::move(item));
        }
    }
    return result;
}

bool find_browser_item(std::string_view name, Tydl_browser_item& item) {
    for (Tydl_browser_item& candidate : get_browser_list(false, false)) {
        if (candidate.browser_name == name) {
            item = std::move(candidate);
            return true;
        }
    }
    return false;
}

}  // namespace zorv::ydl_interfaces
