#include "core/os/os.utils.shell.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <mutex>
#include <optional>

#include "core/base/strings.hpp"
#include "core/base/task_group.hpp"
#include "core/os/os.runapp.shell.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

namespace {

/// How long the file manager may take to answer before the folder is opened instead.
constexpr std::uint32_t file_manager_answer_ms = 10000;
constexpr std::uint32_t answer_slice_ms = 100;

std::mutex version_lock;
std::mutex shift_lock;
std::function<bool()> shift_hook;

// Threads that report to callbacks; they end with the program.
TaskGroup& background() {
    static TaskGroup tasks;
    return tasks;
}

// os-release's PRETTY_NAME, from the system's own file or the vendor's; empty when neither names one.
std::string pretty_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const std::optional<std::string> release = read_file(path);
        if (!release) {
            continue;
        }
        for (const std::string_view line : split_lines(*release)) {
            if (line.starts_with("PRETTY_NAME=")) {
                const std::string_view value = trim(line.substr(12));
                return unquote_text(value, value.starts_with('\'') ? '\'' : '"');
            }
        }
    }
    return {};
}

// An address goes as it is; a path becomes absolute, so that no program takes it for an option.
std::optional<std::string> target_of(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    if (path.find("://") != std::string_view::npos || path.starts_with("mailto:")) {
        return path.starts_with('-') ? std::nullopt : std::optional(std::string(path));
    }
    return expand_full_path(path);
}

bool run_detached(const std::vector<std::string>& args) {
    std::shared_ptr<IRunWait> wait;
    return shell_execute_args(wait, args, {}, false, false, false);
}

}  // namespace

std::string file_uri(std::string_view path) {
    std::string uri = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri.push_back(c);
        } else {
            uri += fmt::format("%{:02X}", byte);
        }
    }
    return uri;
}

std::string os_description() {
    if (std::string name = pretty_name(); !name.empty()) {
        return name;
    }
    utsname names{};
    return ::uname(&names) == 0 ? std::string(names.sysname) : std::string("Linux");
}

bool get_os_version_text(std::string& text) {
    const std::lock_guard guard(version_lock);
    static std::string cache;
    if (cache.empty()) {
        utsname names{};
        if (::uname(&names) != 0) {
            cache = "?";
        } else {
            const std::string name = pretty_name();
            cache = (name.empty() ? std::string() : name + ", ") + "Linux " + names.release;
        }
    }
    text = cache;
    return cache != "?";
}

void shell_open_document(std::string_view path) {
    static_cast<void>(shell_open(path));
}

bool shell_open(std::string_view path) {
    const std::optional<std::string> target = target_of(path);
    return target && run_detached({"xdg-open", *target});
}

bool show_in_explorer(std::string_view path) {
    const std::optional<std::string> target = target_of(path);
    if (!target) {
        return false;
    }
    if (path.ends_with('/') || !file_exists(*target)) {
        return run_detached({"xdg-open", *target});
    }
    // The file manager's own request, which selects the file; without one the folder opens.
    const std::string folder = extract_dir(*target);
    const std::vector<std::string> call = {"dbus-send",
                                           "--session",
                                           "--print-reply",
                                           "--dest=org.freedesktop.FileManager1",
                                           "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1.ShowItems",
                                           "array:string:" + file_uri(*target),
                                           "string:"};
    std::shared_ptr<IRunWait> wait;
    if (!shell_execute_args(wait, call, {}, false, false, true) || !wait) {
        return run_detached({"xdg-open", folder});
    }
    // Starting the file manager may take seconds, and the caller is often the GUI's main thread: its answer is
    // awaited on a thread of its own.
    return background().run("show in folder", [wait, folder](const std::stop_token& stop) {
        for (std::uint32_t waited = 0; waited < file_manager_answer_ms; waited += answer_slice_ms) {
            if (stop.stop_requested()) {
                return;
            }
            if (wait->wait_for_exit(answer_slice_ms, {}) == 0) {
                if (wait->exit_code() == 0) {
                    return;
                }
                break;
            }
        }
        static_cast<void>(run_detached({"xdg-open", folder}));
    });
}

void set_shift_state_hook(std::function<bool()> hook) {
    const std::lock_guard guard(shift_lock);
    shift_hook = std::move(hook);
}

bool is_shift_pressed() {
    std::function<bool()> hook;
    {
        const std::lock_guard guard(shift_lock);
        hook = shift_hook;
    }
    return hook && hook();
}

void UnlockAccessToControlledFolderAsync(TControlFolderUnlockResultCB completionCB) {
    background().run("folder access", [callback = std::move(completionCB)](const std::stop_token&) {
        if (callback) {
            callback(false, "Not supported on this system");
        }
    });
}

}  // namespace zorv
