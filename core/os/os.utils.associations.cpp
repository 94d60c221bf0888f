#include "core/os/os.utils.associations.hpp"

#include <cstdlib>
#include <optional>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.shell.hpp"
#include "core/os/os.utils.shell.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/spawn.hpp"
#include "core/platform/whole_file.hpp"
#include "core/text/html.utils.hpp"

namespace zorv {

namespace {

// The XDG data folders, the user's first.
std::vector<std::string> data_folders() {
    std::vector<std::string> folders;
    if (std::string own = known_folder_path(Tknown_folder::KF_USER_LOCAL_APPDATA); !own.empty()) {
        folders.push_back(std::move(own));
    }
    const char* list = std::getenv("XDG_DATA_DIRS");
    for (const std::string_view entry :
         split(list != nullptr && *list != '\0' ? list : "/usr/local/share:/usr/share", ":", EmptyPieces::drop)) {
        if (entry.starts_with('/')) {
            folders.emplace_back(entry);
        }
    }
    return folders;
}

// The type that the shared MIME globs give a file name, by weight and then by the longer pattern.
std::string mime_type_of(std::string_view extension) {
    const std::string name = "x" + std::string(extension);
    std::string best;
    int best_weight = -1;
    std::size_t best_length = 0;
    for (const std::string& folder : data_folders()) {
        const std::optional<std::string> globs = read_file(folder + "/mime/globs2");
        if (!globs) {
            continue;
        }
        for (const std::string_view line : split_lines(*globs)) {
            const std::vector<std::string_view> parts = split(line, ":");
            if (line.starts_with('#') || parts.size() < 3 || !parts[2].starts_with("*.")) {
                continue;
            }
            const bool case_sensitive = parts.size() > 3 && contains(parts[3], "cs");
            const std::string_view suffix = parts[2].substr(1);
            const bool matches =
                case_sensitive ? std::string_view(name).ends_with(suffix) : ends_with_nocase(name, suffix);
            const int weight = parse_integer<int>(parts[0]).value_or(50);
            if (matches && (weight > best_weight || (weight == best_weight && suffix.size() > best_length))) {
                best = parts[1];
                best_weight = weight;
                best_length = suffix.size();
            }
        }
    }
    return best;
}

// The type's friendly name: the untranslated comment of its entry in the shared MIME database.
std::string friendly_name_of(std::string_view type) {
    if (type.empty() || contains(type, "..")) {
        return {};
    }
    for (const std::string& folder : data_folders()) {
        const std::optional<std::string> xml = read_file(folder + "/mime/" + std::string(type) + ".xml");
        if (!xml) {
            continue;
        }
        constexpr std::string_view open = "<comment>";
        const std::size_t start = xml->find(open);
        const std::size_t end = start == std::string::npos ? start : xml->find("</comment>", start);
        if (end != std::string::npos) {
            return decode_entities(std::string_view(*xml).substr(start + open.size(), end - start - open.size()),
                                   EHtmlDecodeMode::hdm_keep)
                .value;
        }
    }
    return {};
}

struct DesktopEntry {
    std::string name;
    std::string exec;
};

std::optional<DesktopEntry> read_desktop_entry(std::string_view id) {
    if (id.empty() || id.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    for (const std::string& folder : data_folders()) {
        const std::optional<std::string> text = read_file(folder + "/applications/" + std::string(id));
        if (!text) {
            continue;
        }
        DesktopEntry entry;
        bool in_entry = false;
        for (const std::string_view raw : split_lines(*text)) {
            const std::string_view line = trim(raw);
            if (line.starts_with('[')) {
                in_entry = line == "[Desktop Entry]";
            } else if (in_entry && line.starts_with("Exec=")) {
                entry.exec = line.substr(5);
            } else if (in_entry && line.starts_with("Name=")) {
                entry.name = line.substr(5);
            }
        }
        if (!entry.exec.empty()) {
            return entry;
        }
    }
    return std::nullopt;
}

// The Exec line with the file's codes as "%1" and the others dropped.
std::string command_of_exec(std::string_view exec) {
    std::string command;
    for (std::size_t index = 0; index < exec.size(); ++index) {
        if (exec[index] != '%' || index + 1 == exec.size()) {
            command.push_back(exec[index]);
            continue;
        }
        const char code = exec[++index];
        if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
            command += "%1";
        } else if (code == '%') {
            command.push_back('%');
        }
    }
    return command;
}

// Cuts a command as a desktop file's Exec line is cut: blanks separate, double quotes group, and inside them a
// backslash takes the next character literally.
std::vector<std::string> split_exec(std::string_view command) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false;
    bool have = false;
    for (std::size_t index = 0; index < command.size(); ++index) {
        const char c = command[index];
        if (quoted && c == '\\' && index + 1 < command.size()) {
            current.push_back(command[++index]);
        } else if (c == '"') {
            quoted = !quoted;
            have = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (have) {
                args.push_back(std::move(current));
                current.clear();
                have = false;
            }
        } else {
            current.push_back(c);
            have = true;
        }
    }
    if (have) {
        args.push_back(std::move(current));
    }
    return args;
}

}  // namespace

bool TFileOpener::find_system_assoc(TFileAssociation& assoc) {
    const std::string extension = ascii_lower(assoc.assoc_extension);
    assoc.command.clear();
    assoc.executable.clear();
    const std::string type = mime_type_of(extension);
    if (extension.empty() || type.empty()) {
        return false;
    }
    SpawnRequest request;
    request.arguments = {"xdg-mime", "query", "default", type};
    const ProgramResult answer = run_program(request, {}, std::chrono::seconds(10));
    if (!answer.succeeded()) {
        return false;
    }
    const std::optional<DesktopEntry> entry = read_desktop_entry(trim(answer.output));
    if (!entry) {
        return false;
    }
    assoc.command = command_of_exec(entry->exec);
    const std::vector<std::string> args = split_exec(assoc.command);
    assoc.executable = args.empty() ? std::string() : args.front();
    assoc.name = friendly_name_of(type);
    if (assoc.name.empty()) {
        assoc.name = type;
    }
    assoc.app_name = entry->name;
    return true;
}

bool TFileOpener::associate(const TFileAssociation& assoc) {
    TFileAssociation copy = assoc;
    if (!copy.assoc_extension.empty()) {
        if (!find_system_assoc(copy)) {
            return false;
        }
        if (!assoc.name.empty()) {
            copy.name = assoc.name;
        }
    }
    const std::string key = ascii_lower(copy.extension);
    if (key.empty()) {
        return false;
    }
    FDict.insert_or_assign(key, std::move(copy));
    return true;
}

std::vector<std::string> TFileOpener::arguments_for(const TFileAssociation& assoc, std::string_view file_path) {
    if (!assoc.command.empty()) {
        std::vector<std::string> args = split_exec(assoc.command);
        bool placed = false;
        for (std::string& arg : args) {
            if (contains(arg, "%1")) {
                arg = replace_all(arg, "%1", file_path);
                placed = true;
            }
        }
        if (!placed) {
            args.emplace_back(file_path);
        }
        return args;
    }
    if (!assoc.executable.empty()) {
        return {assoc.executable, std::string(file_path)};
    }
    return {"xdg-open", std::string(file_path)};
}

bool TFileOpener::open(std::string_view file_path) {
    if (!file_exists(file_path)) {
        return false;
    }
    const std::string path = expand_full_path(file_path);
    const std::string key = ascii_lower(extract_ext(path));
    const auto found = FDict.find(key);
    if (found == FDict.end()) {
        shell_open_document(path);
        return true;
    }
    std::shared_ptr<IRunWait> wait;
    static_cast<void>(shell_execute_args(wait, arguments_for(found->second, path), {}, false, false, false));
    return true;
}

std::shared_ptr<IFileOpener> new_file_opener() {
    return std::make_shared<TFileOpener>();
}

}  // namespace zorv
