#include "core/path/path.utils.known_folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/base/strings.hpp"
#include "core/base/system_random.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/utils.text.platform_marshall.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/os.utils.environment.hpp"
#include "core/platform/os_error.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {
namespace {

using enum Tknown_folder;
using enum FolderBase;

constexpr auto folder_rows = std::to_array<TWinOSFolderRec>({
    {KF_ROOT, fixed, {}, {}, "/usr"},
    {KF_SYSTEM, fixed, {}, {}, "/usr/bin"},
    {KF_FONTS, fixed, {}, {}, "/usr/share/fonts"},
    {KF_PROGRAMFILES32, fixed, {}, {}, "/opt"},
    {KF_PROGRAMFILES64, fixed, {}, {}, "/opt"},
    {KF_DCIM, user_dir, "PICTURES", "Pictures", "DCIM"},
    {KF_USER_ROOT, home, {}, {}, {}},
    {KF_USER_DOCUMENTS, user_dir, "DOCUMENTS", "Documents", {}},
    {KF_USER_PICTURES, user_dir, "PICTURES", "Pictures", {}},
    {KF_USER_MUSIC, user_dir, "MUSIC", "Music", {}},
    {KF_USER_VIDEOS, user_dir, "VIDEOS", "Videos", {}},
    {KF_USER_DOWNLOADS, user_dir, "DOWNLOAD", "Downloads", {}},
    {KF_USER_RINGTONES, user_dir, "MUSIC", "Music", "Ringtones"},
    {KF_USER_PODCASTS, user_dir, "MUSIC", "Music", "Podcasts"},
    {KF_USER_NOTIFICATIONS, user_dir, "MUSIC", "Music", "Notifications"},
    {KF_USER_ALARMS, user_dir, "MUSIC", "Music", "Alarms"},
    {KF_USER_DESKTOP, user_dir, "DESKTOP", "Desktop", {}},
    {KF_USER_APPDATA, config, {}, {}, {}},
    {KF_USER_LOCAL_APPDATA, data, {}, {}, {}},
    {KF_COMMON_ROOT, public_share, {}, {}, {}},
    {KF_COMMON_DOCUMENTS, public_share, {}, {}, "Documents"},
    {KF_COMMON_PICTURES, public_share, {}, {}, "Pictures"},
    {KF_COMMON_MUSICS, public_share, {}, {}, "Music"},
    {KF_COMMON_VIDEOS, public_share, {}, {}, "Videos"},
    {KF_COMMON_DOWNLOADS, public_share, {}, {}, "Documents"},
    {KF_COMMON_RINGTONES, public_share, {}, {}, "Music/Ringtones"},
    {KF_COMMON_PODCASTS, public_share, {}, {}, "Music/Podcasts"},
    {KF_COMMON_NOTIFICATIONS, public_share, {}, {}, "Music/Notifications"},
    {KF_COMMON_ALARMS, public_share, {}, {}, "Music/Alarms"},
    {KF_COMMON_DESKTOP, public_share, {}, {}, "Desktop"},
    {KF_COMMON_APPDATA, data, {}, {}, {}},
    {KF_USER_START_MENU, data, {}, {}, "applications"},
    {KF_USER_APPS, data, {}, {}, "applications"},
    {KF_COMMON_START_MENU, fixed, {}, {}, "/usr/share/applications"},
    {KF_COMMON_APPS, fixed, {}, {}, "/usr/share/applications"},
});

constexpr auto aliases = std::to_array<std::pair<std::string_view, Tknown_folder>>({
    {"KF_WINDOWS", KF_ROOT},
    {"KF_PROGRAMFILES", KF_PROGRAMFILES64},
    {"KF_DOCUMENTS", KF_USER_DOCUMENTS},
    {"KF_PICTURES", KF_USER_PICTURES},
    {"KF_MUSIC", KF_USER_MUSIC},
    {"KF_VIDEOS", KF_USER_VIDEOS},
    {"KF_RINGTONES", KF_USER_RINGTONES},
    {"KF_DOWNLOADS", KF_USER_DOWNLOADS},
    {"KF_PODCASTS", KF_USER_PODCASTS},
    {"KF_NOTIFICATIONS", KF_USER_NOTIFICATIONS},
    {"KF_ALARMS", KF_USER_ALARMS},
    {"KF_DESKTOP", KF_USER_DESKTOP},
    {"KF_APPDATA", KF_USER_APPDATA},
    {"KF_PUBLIC", KF_COMMON_ROOT},
    {"KF_PUBLIC_DOCUMENTS", KF_COMMON_DOCUMENTS},
    {"KF_PUBLIC_PICTURES", KF_COMMON_PICTURES},
    {"KF_PUBLIC_MUSICS", KF_COMMON_MUSICS},
    {"KF_PUBLIC_VIDEOS", KF_COMMON_VIDEOS},
    {"KF_PUBLIC_DOWNLOADS", KF_COMMON_DOWNLOADS},
    {"KF_PUBLIC_RINGTONES", KF_COMMON_RINGTONES},
    {"KF_PUBLIC_PODCASTS", KF_COMMON_PODCASTS},
    {"KF_PUBLIC_NOTIFICATIONS", KF_COMMON_NOTIFICATIONS},
    {"KF_PUBLIC_ALARMS", KF_COMMON_ALARMS},
    {"KF_PUBLIC_DESKTOP", KF_COMMON_DESKTOP},
    {"KF_PUBLIC_APPDATA", KF_COMMON_APPDATA},
    {"KF_PROGRAMDATA", KF_COMMON_APPDATA},
    {"KF_START_MENU", KF_USER_START_MENU},
    {"KF_PROGRAMS", KF_USER_APPS},
    {"KF_COMMON_PROGRAMS", KF_COMMON_APPS},
});

// The names that settings, update answers and configuration files of the programs' other versions use.
constexpr auto built_in_names = std::to_array<std::pair<std::string_view, Tknown_folder>>({
    {"temp", KF_TEMP},
    {"tmp", KF_TEMP},
    {"windir", KF_ROOT},
    {"systemroot", KF_ROOT},
    {"programfiles", KF_PROGRAMFILES64},
    {"programfiles(x86)", KF_PROGRAMFILES32},
    {"userprofile", KF_USER_ROOT},
    {"appdata", KF_USER_APPDATA},
    {"localappdata", KF_USER_LOCAL_APPDATA},
    {"programdata", KF_COMMON_APPDATA},
    {"allusersprofile", KF_COMMON_APPDATA},
    {"public", KF_COMMON_ROOT},
});

/// An absolute value of the variable; an empty or relative one counts as unset.
std::string absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? exclude_trailing_delimiter(value) : std::string();
}

std::string account_home(uid_t user) {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return exclude_trailing_delimiter(found->pw_dir);
}

std::string home_folder() {
    // pkexec leaves root's HOME behind; the folders belong to the user who asked.
    if (::geteuid() == 0) {
        const char* asking_text = std::getenv("PKEXEC_UID");
        if (const auto asking = parse_integer<uid_t>(asking_text != nullptr ? asking_text : "")) {
            if (std::string home = account_home(*asking); !home.empty()) {
                return home;
            }
        }
    }
    std::string home = absolute_variable("HOME");
    return home.empty() ? account_home(::getuid()) : home;
}

std::string config_folder(const std::string& home) {
    std::string folder = absolute_variable("XDG_CONFIG_HOME");
    return !folder.empty() || home.empty() ? folder : home + "/.config";
}

std::string data_folder(const std::string& home) {
    std::string folder = absolute_variable("XDG_DATA_HOME");
    return !folder.empty() || home.empty() ? folder : home + "/.local/share";
}

/// The value of a line of user-dirs.dirs as the shell would read it; only $HOME is expanded there.
std::string user_dirs_value(std::string_view value, const std::string& home) {
    std::string text;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size() &&
                std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
                ++i;
            }
            text += value[i];
        }
    } else {
        text = value;
    }
    for (const std::string_view variable : {"${HOME}", "$HOME"}) {
        if (text.starts_with(variable) && (text.size() == variable.size() || text[variable.size()] == '/')) {
            text.replace(0, variable.size(), home);
            break;
        }
    }
    return is_absolute_path(text) ? exclude_trailing_delimiter(text) : std::string();
}

/// XDG_<key>_DIR of user-dirs.dirs, else HOME/`fallback`.
std::string user_folder(std::string_view key, std::string_view fallback, const std::string& home) {
    std::string found;
    const std::string config = config_folder(home);
    if (!config.empty()) {
        const std::string wanted = "XDG_" + std::string(key) + "_DIR";
        // The lines view the text, so it must outlive the loop.
        const std::string content = read_file(config + "/user-dirs.dirs").value_or("");
        for (const std::string_view line : split_lines(content)) {
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos && trim(line.substr(0, equals)) == wanted) {
                // As in the shell, a later line wins.
                found = user_dirs_value(trim(line.substr(equals + 1)), home);
            }
        }
    }
    return !found.empty() || home.empty() ? found : home + "/" + std::string(fallback);
}

std::string row_path(const TWinOSFolderRec& row) {
    if (row.base == fixed) {
        return std::string(row.pfx);
    }
    const std::string user_home = home_folder();
    std::string base;
    switch (row.base) {
        case FolderBase::home:
            base = user_home;
            break;
        case config:
            base = config_folder(user_home);
            break;
        case data:
            base = data_folder(user_home);
            break;
        case user_dir:
            base = user_folder(row.xdg_key, row.fallback, user_home);
            break;
        case public_share:
            base = user_folder("PUBLICSHARE", "Public", user_home);
            break;
        case fixed:
            break;
    }
    return base.empty() || row.pfx.empty() ? base : base + "/" + std::string(row.pfx);
}

std::string temporary_folder() {
    std::string base = absolute_variable("TMPDIR");
    if (base.empty()) {
        base = exclude_trailing_delimiter(P_tmpdir);
    }
    const std::string folder = base + "/zorv-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        set_last_os_error(os_error_for_path(folder));
        return {};
    }
    // In a shared folder somebody else may have put a link or a folder of their own there first.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        set_last_os_error(os_error::access_denied);
        return {};
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return {};
    }
    return folder + "/";
}

const std::string& executable_folder() {
    static const std::string folder = [] {
        std::string target(4096, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
        return length > 0 ? extract_dir(target.substr(0, static_cast<std::size_t>(length)), true) : std::string();
    }();
    return folder;
}

// Read at start: the file may be moved or replaced by an update while the program runs.
[[maybe_unused]] const bool executable_folder_read = !executable_folder().empty();

std::string variable(std::string_view name) {
    std::string value;
    (void)get_environment(true)->find_var(name, value);
    return value;
}

bool is_variable_name(std::string_view name) {
    return !name.empty() && !is_ascii_digit(name.front()) && std::ranges::all_of(name, [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '(' || c == ')';
    });
}

std::string variable_value(std::string_view name, bool allow_known_folders) {
    if (allow_known_folders) {
        if (const auto kf = known_folder_from_name(name)) {
            return known_folder_path(*kf);
        }
    }
    const std::string lower = ascii_lower(name);
    for (const auto& [built_in, kf] : built_in_names) {
        if (built_in == lower) {
            return known_folder_path(kf);
        }
    }
    return variable(name);
}

/// The closing "%" of a %NAME% that begins at `open`, or `npos`.
std::size_t closing_percent(std::string_view text, std::size_t open) {
    const std::size_t close = text.find('%', open + 1);
    return close != std::string_view::npos && is_variable_name(text.substr(open + 1, close - open - 1))
               ? close
               : std::string_view::npos;
}

std::string search_path_combine(std::string_view name, bool check_exists) {
    std::string found = find_on_search_path(name);
    return check_exists && !file_exists(found) ? std::string() : found;
}

}  // namespace

void TKnowFolderDict::init() {
    entries_.clear();
    entries_.reserve(68);
    for (const auto& [kf, name] : enum_members<Tknown_folder>) {
        if (kf != KF_LAST_ENUM) {
            entries_.emplace(name, kf);
        }
    }
    for (const auto& [name, kf] : aliases) {
        entries_.emplace(name, kf);
    }
}

std::optional<Tknown_folder> TKnowFolderDict::find(std::string_view upper_name) const {
    const auto found = entries_.find(std::string(upper_name));
    return found != entries_.end() ? std::optional(found->second) : std::nullopt;
}

std::optional<TWinOSFolderRec> find_folder_row(Tknown_folder kf) {
    const auto* row = std::ranges::find(folder_rows, kf, &TWinOSFolderRec::ID);
    return row != folder_rows.end() ? std::optional(*row) : std::nullopt;
}

std::string known_folder_path(Tknown_folder kf) {
    try {
        switch (kf) {
            case KF_SEARCH_PATH:
                return std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
            case KF_CURRENT:
                return current_folder();
            case KF_EXECUTABLE:
                return executable_folder();
            case KF_TEMP:
                return temporary_folder();
            default: {
                const auto row = find_folder_row(kf);
                return row ? row_path(*row) : std::string();
            }
        }
    } catch (const std::exception&) {
        return {};
    }
}

std::string known_folder_combine(Tknown_folder kf, std::string_view name, bool check_exists, bool name_is_list) {
    if (kf != KF_SEARCH_PATH) {
        return path_combine(known_folder_path(kf), name, check_exists, name_is_list);
    }
    if (name_is_list && name.find(';') != std::string_view::npos) {
        for (const std::string_view piece : split(name, ";", EmptyPieces::drop)) {
            if (const std::string_view trimmed = trim(piece); !trimmed.empty()) {
                if (std::string found = search_path_combine(trimmed, check_exists); !found.empty()) {
                    return found;
                }
            }
        }
        return {};
    }
    return search_path_combine(name, check_exists);
}

std::string known_folder_combine3(Tknown_folder kf, std::string_view folder, std::string_view name, bool check_exists,
                                  bool folder_is_list) {
    if (kf != KF_SEARCH_PATH) {
        return path_combine3(known_folder_path(kf), folder, name, check_exists, folder_is_list);
    }
    if (folder_is_list && folder.find(';') != std::string_view::npos) {
        for (const std::string_view piece : split(folder, ";", EmptyPieces::drop)) {
            if (const std::string_view trimmed = trim(piece); !trimmed.empty()) {
                if (std::string found = known_folder_combine3(kf, trimmed, name, check_exists); !found.empty()) {
                    return found;
                }
            }
        }
        return {};
    }
    std::string found = find_on_search_path(name);
    if (found.empty()) {
        found = find_on_folders(include_trailing_delimiter(folder) + std::string(name), {});
    }
    return check_exists && !file_exists(found) ? std::string() : found;
}

std::vector<std::string> expand_known_folder_paths(std::span<const TKnownFolderWithSubPathes> folders,
                                                   std::string_view name) {
    std::vector<std::string> found;
    for (const TKnownFolderWithSubPathes& folder : folders) {
        if (folder.subpathes.empty()) {
            if (const std::string path = known_folder_combine(folder.kf, name, true, true); !path.empty()) {
                found.push_back(expand_full_path(path));
            }
            continue;
        }
        for (const std::string& sub_path : folder.subpathes) {
            if (const std::string path = known_folder_combine3(folder.kf, sub_path, name, true, true); !path.empty()) {
                found.push_back(expand_full_path(path));
            }
        }
    }
    return found;
}

std::string known_folder_name(Tknown_folder kf) {
    return kf == KF_LAST_ENUM ? std::string() : std::string(enum_name(kf));
}

std::optional<Tknown_folder> known_folder_from_name(std::string_view name) {
    static const TKnowFolderDict names = [] {
        TKnowFolderDict dictionary;
        dictionary.init();
        return dictionary;
    }();
    return names.find(ascii_upper(name));
}

std::string expand_path_variables(std::string_view text, bool allow_known_folders) {
    std::string result;
    std::size_t position = 0;
    bool windows_spelling = false;
    if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
        result = known_folder_path(KF_USER_ROOT);
        position = 1;
        windows_spelling = text.starts_with("~\\");
    } else if (text.starts_with('%')) {
        windows_spelling = closing_percent(text, 0) != std::string_view::npos;
    }
    const auto append_literal = [&](std::string_view literal) {
        const std::size_t start = result.size();
        result.append(literal);
        if (windows_spelling) {
            std::replace(result.begin() + static_cast<std::ptrdiff_t>(start), result.end(), '\\', '/');
        }
    };
    while (position < text.size()) {
        const std::size_t open = text.find('%', position);
        if (open == std::string_view::npos) {
            break;
        }
        append_literal(text.substr(position, open - position));
        if (text.substr(open).starts_with("%%")) {
            position = open + 2;
            continue;
        }
        const std::size_t close = closing_percent(text, open);
        if (close == std::string_view::npos) {
            append_literal("%");
            position = open + 1;
            continue;
        }
        result += variable_value(text.substr(open + 1, close - open - 1), allow_known_folders);
        position = close + 1;
        // The temporary and program folders end with "/"; "%temp%/x" should not give two.
        if (result.ends_with('/') && position < text.size() &&
            (text[position] == '/' || (windows_spelling && text[position] == '\\'))) {
            result.pop_back();
        }
    }
    append_literal(text.substr(std::min(position, text.size())));
    return result;
}

std::string get_temp_file_name(std::string_view prefix, bool delete_after, std::string_view folder) {
    set_last_os_error(os_error::success);
    const std::string in = folder.empty() ? known_folder_path(KF_TEMP) : TPlatformMarshall::PathCreate(folder).Str;
    if (in.empty()) {
        return {};
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<std::byte, 8> random{};
        fill_system_random(random);
        std::string path = path_combine(in, std::string(prefix) + bytes_to_hex(random, LetterCase::upper) + ".tmp");
        const Descriptor file = Descriptor::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file) {
            if (delete_after) {
                ::unlink(path.c_str());
            }
            return path;
        }
        if (last_os_error() != os_error::file_exists) {
            return {};
        }
    }
    return {};
}

}  // namespace zorv
