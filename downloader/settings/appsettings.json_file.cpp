// Building the store from its declarations and settings.json, and keeping the file up to date.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "core/base/core_interfaces.hpp"
#include "core/base/exception.hpp"
#include "core/base/version.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/settings/appsettings.store.hpp"

namespace zorv {

namespace {

constexpr auto lazy_save_period = std::chrono::milliseconds(10'000);
constexpr auto lazy_stop_wait = std::chrono::milliseconds(11'000);

[[nodiscard]] std::string running_program_path() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    return length > 0 ? path.substr(0, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::string TAppSettings::default_settings_path() {
    return known_folder_combine(Tknown_folder::KF_USER_APPDATA, "Zorv/Zorv Downloader/6/settings.json");
}

void TAppSettings::set_loaded(bool loaded) {
    {
        const std::lock_guard lock(Fevents);
        Floaded = loaded;
    }
    Floaded_changed.notify_all();
}

bool TAppSettings::wait_settings_loaded(std::uint32_t timeout_ms) {
    std::unique_lock lock(Fevents);
    return Floaded_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return Floaded; });
}

void TAppSettings::build_settings(std::string_view settings_filepath, TsettingsBuildCallback callback) {
    const std::string path =
        settings_filepath.empty() ? default_settings_path() : expand_path_variables(settings_filepath, true);
    {
        const std::unique_lock lock(Fmrew);
        if (Fsettings_state != EAppSettingsState::ss_uninitialized) {
            throw Exception("can't build settings now");
        }
        set_loaded(false);
        Fsettings_filepath = path;
        Fsettings_state = EAppSettingsState::ss_build_settings;
    }
    Fbuild_thread = std::jthread([this, callback = std::move(callback)] { run_build(callback); });
}

void TAppSettings::run_build(const TsettingsBuildCallback& callback) {
    try {
        std::int32_t revision = settings_revision();
        callback(shared_from_this(), revision);
        {
            const std::unique_lock lock(Fmrew);
            Fsettings_revision = revision;
        }
        finish_build();
    } catch (...) {
        {
            const std::unique_lock lock(Fmrew);
            Fsettings_state = EAppSettingsState::ss_error;
        }
        set_loaded(true);
    }
}

void TAppSettings::finish_build() {
    (void)load_settings_file();
    {
        // Ready before the loaded event, so that a caller woken by it can commit at once.
        const std::unique_lock lock(Fmrew);
        Fsettings_state = EAppSettingsState::ss_ready;
    }
    set_loaded(true);
}

bool TAppSettings::load_settings_file() {
    const std::vector<IAppSettingRef> settings = all_settings();
    const std::string path = settings_filepath();
    // A save that the end of the last run cut short left its temporary file beside; the store is the folder's only
    // writer, and it writes nothing before it has read.
    (void)remove_interrupted_writes(path.substr(0, path.rfind('/') + 1));
    std::optional<JsonObject> root;
    if (file_exists(path)) {
        const std::optional<std::string> text = read_file(path);
        if (!text) {
            throw EReadError("settings file cannot be read: " + path);
        }
        root = parse_json_object(*text);
        if (root && !JsonView(*root)["zorv_settings"].is_object()) {
            root.reset();
        }
        if (!root) {
            // Kept beside, with its credentials, for the user to look at; the next save writes a new file.
            (void)move_file(path, path + ".bad");
        }
    }
    if (root) {
        const JsonView header = JsonView(*root)["zorv_settings"];
        const std::unique_lock lock(Fmrew);
        Fsettings_timestamp = header["timestamp"].integer();
        Fsettings_revision = header["revision"].int32();
    }
    // Without a usable file every setting still reads an empty one, so that the command line reaches it.
    const JsonObject source = root ? std::move(*root) : JsonObject();
    for (const IAppSettingRef& setting : settings) {
        try {
            setting->LoadFromJson(source);
        } catch (const std::exception&) {
            continue;
        }
    }
    {
        const std::unique_lock lock(Fmrew);
        Fsaved_count = Fchange_count;
    }
    IAppSettingRef expertise;
    if (setting_find("settings_expertise", expertise)) {
        const std::int64_t level = expertise->current_value()->as_integer();
        const auto member = enum_from_ordinal<EAppSettingExpertise>(level);
        if (!member) {
            throw EConvertError("invalid expertise level");
        }
        const std::unique_lock lock(Fmrew);
        Fsettings_expertise = *member;
    }
    return root.has_value();
}

OsError TAppSettings::save_settings_file(bool force) {
    std::vector<IAppSettingRef> settings;
    std::string path;
    std::int32_t revision = 0;
    std::uint64_t written_count = 0;
    {
        const std::shared_lock lock(Fmrew);
        path = Fsettings_filepath;
        revision = Fsettings_revision;
        written_count = Fchange_count;
    }
    settings = all_settings();
    JsonObject header;
    header["timestamp"] = static_cast<std::int64_t>(std::time(nullptr));
    header["revision"] = revision;
    header["exe"] = running_program_path();
    header["exe_version"] = std::string(product_version);
    // The version facts hash the program's file once; later saves take the kept value.
    const std::shared_ptr<IExeVersion> facts = get_exe_version(downloader_product_id, "", current_target());
    header["exe_hash"] = facts ? facts->Hash() : std::string();
    header["zorv_pid"] = downloader_product_id;
    JsonObject root;
    root["zorv_settings"] = std::move(header);
    for (const IAppSettingRef& setting : settings) {
        setting->SaveToJson(root, force);
    }
    if (path.empty()) {
        return os_error::path_not_found;
    }
    const std::string folder = extract_dir(path);
    if (!folder.empty() && !force_directories(folder)) {
        return last_os_error();
    }
    const std::string text = write_json(root, JsonStyle{.ascii = true});
    // The old file stays whole until the new one is: a full disk costs this save, never the settings.
    if (const OsError error = replace_file(path, bytes_of(text), S_IRUSR | S_IWUSR); error != os_error::success) {
        return error;
    }
    const std::unique_lock lock(Fmrew);
    Fsaved_count = std::max(Fsaved_count, written_count);
    return os_error::success;
}

void TAppSettings::set_save_failure_handler(TSaveFailureHandler handler) {
    const std::lock_guard lock(Fevents);
    Fsave_failure = std::move(handler);
}

void TAppSettings::start_lazy_save() {
    const std::lock_guard lock(Fevents);
    if (Flazy_save_thread.joinable() && !Flazy_done) {
        return;
    }
    if (Flazy_save_thread.joinable()) {
        Flazy_save_thread.join();
    }
    Flazy_stop = false;
    Flazy_done = false;
    // Started, and so registered, here: a stop right after this call still finds the saver and its last pass.
    Flazy_save_thread = std::jthread([this] { lazy_save_loop(); });
}

void TAppSettings::lazy_save_loop() {
    bool last = false;
    while (!last) {
        {
            std::unique_lock lock(Fevents);
            last = Flazy_wake.wait_for(lock, lazy_save_period, [&] { return Flazy_stop; });
        }
        bool due = false;
        {
            const std::shared_lock lock(Fmrew);
            due = Fchange_count != Fsaved_count && Fsettings_state == EAppSettingsState::ss_ready;
        }
        if (due) {
            OsError error = os_error::success;
            std::string why;
            try {
                error = save_settings_file(false);
                why = os_error_message(error);
            } catch (const std::exception& raised) {
                // The mark stays: the next pass tries again.
                error = os_error::gen_failure;
                why = raised.what();
            }
            TSaveFailureHandler tell;
            bool first_failure = false;
            {
                const std::lock_guard lock(Fevents);
                if (error == os_error::success) {
                    Fsave_failure_told = false;
                } else if (!Fsave_failure_told) {
                    tell = Fsave_failure;
                    Fsave_failure_told = true;
                    first_failure = true;
                }
            }
            if (first_failure) {
                // Once for a run of failed saves, as the user is told; the next save that succeeds ends the run.
                const std::string path = settings_filepath();
                (void)add_global_log_fmt(LK_ERROR, "The settings could not be saved to %s: %s",
                                         make_format_args(path, why));
            }
            if (tell) {
                tell(settings_filepath(), error);
            }
        }
    }
    {
        const std::lock_guard lock(Fevents);
        Flazy_done = true;
    }
    Flazy_done_changed.notify_all();
}

bool TAppSettings::stop_lazy_save() {
    std::unique_lock lock(Fevents);
    if (!Flazy_save_thread.joinable()) {
        return true;
    }
    Flazy_stop = true;
    Flazy_wake.notify_all();
    if (!Flazy_done_changed.wait_for(lock, lazy_stop_wait, [&] { return Flazy_done; })) {
        return false;
    }
    std::jthread ended = std::move(Flazy_save_thread);
    lock.unlock();
    ended.join();
    return true;
}

}  // namespace zorv
