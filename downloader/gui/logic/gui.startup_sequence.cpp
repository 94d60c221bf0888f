#include "downloader/gui/logic/gui.startup_sequence.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/log/log_objects.hpp"
#include "core/log/log_objects.text_file.hpp"
#include "core/net/network.services.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/path/path.utils.touch.hpp"
#include "core/text/html.utils.hpp"
#include "core/text/strings.encoding.html.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"

namespace zorv {

namespace {

using enum ETouchResult;

constexpr std::uint32_t settings_wait_ms = 10'000;
constexpr std::int64_t touch_size = 2048;
constexpr std::chrono::milliseconds progress_interval{100};

void post_later(TMainThreadCall call) {
    if (const std::shared_ptr<IMainThreadExecutor> executor = main_thread()) {
        (void)executor->post_after(progress_interval, std::move(call));
    }
}

constexpr std::array<TStartupFormStep, 10> form_steps{{
    {EStartupForm::main_window, ZORV_TX("loading main form ...")},
    {EStartupForm::settings, ZORV_TX("loading settings form ...")},
    {EStartupForm::upgrade, ZORV_TX("Loading software update form ...")},
    {EStartupForm::log_viewer, ZORV_TX("Load log visualisation form ...")},
    {EStartupForm::media_information, ZORV_TX("Loading media information form ...")},
    {EStartupForm::about, ZORV_TX("Load about form ...")},
    {EStartupForm::credentials, ZORV_TX("Loading user credential form ...")},
    {EStartupForm::advanced_add, ZORV_TX("Loading advanced download add form ...")},
    {EStartupForm::target_file_choice, ZORV_TX("Loading Target file choice form ...")},
    {EStartupForm::redownload, ZORV_TX("Loading redownload request form ...")},
}};

struct TTouchRow {
    ETouchResult result;
    TTouchReport report;
};

constexpr std::string_view cannot_write = ZORV_TX("Cannot write to directory \"%s\"");

constexpr std::array<TTouchRow, 7> touch_rows{{
    {TOUCH_DRIVE_NOT_MOUNTED,
     {cannot_write, ZORV_TX("Reason: DRIVE NOT PRESENT OR MOUNTED"),
      ZORV_TX("Solution: Choose another working directory in the settings")}},
    {TOUCH_ACCESS_DENIED,
     {cannot_write, ZORV_TX("Reason: CANNOT CREATE FILE"),
      ZORV_TX("Solution: Change the authorizations to this directory or change of directory in the settings")}},
    {TOUCH_WRITE_ERROR,
     {ZORV_TX("Write error to directory \"%s\""), ZORV_TX("Reason: WRITE ERROR"),
      ZORV_TX("Solution: Your drive is maybe damaged or a virus is modifying the files. Perform a complete antivirus "
              "check and/or use another drive")}},
    {TOUCH_INSUFFICIENT_SPACE,
     {cannot_write, ZORV_TX("Reason: INSUFFICIENT SPACE"),
      ZORV_TX("Solution: Cleanup your drive to make room or change of directory in the settings")}},
    {TOUCH_NEED_ELEVATION,
     {cannot_write, ZORV_TX("Reason: NEED ELEVATION"),
      ZORV_TX("Solution: Change of directory in the settings or start this software with elevated privileges")}},
    {TOUCH_FILE_BUSY,
     {ZORV_TX("Cannot write to file \"%s\": it is opened elsewhere"), ZORV_TX("Reason: FILE BUSY"),
      ZORV_TX("Solution: Close the other software that is using this file and retry")}},
    {TOUCH_DIR_OBSTRUCTION,
     {ZORV_TX("Cannot create file \"%s\": It is a directory"), ZORV_TX("Reason: FILE OBSTRUCTION"),
      ZORV_TX("Solution: Chose another file name or remove the directory")}},
}};

std::string title_h1(std::string_view text) {
    return "<H1 id=\"diagtitle\">" + std::string(text) + "</h1>";
}

std::string body_p(std::string_view html) {
    return "<p id=\"diagcontent\">" + std::string(html) + "</p>";
}

IAppSettingsRef settings() {
    return get_app_settings();
}

/// The rule stored in the settings; an invalid one means daily.
TAutoUpdateRules stored_update_rule() {
    IAppSettingRef setting;
    const std::int64_t ordinal = settings()->setting_integer_value(
        "update_rule", static_cast<std::int64_t>(TAutoUpdateRules::UpdateRule_Daily), settings_wait_ms);
    if (const auto rule = enum_from_ordinal<TAutoUpdateRules>(ordinal)) {
        return *rule;
    }
    return TAutoUpdateRules::UpdateRule_Daily;
}

/// A missing working or target folder is made, as on a first start or when the command line names a new one, when
/// the nearest folder that exists on its way is the user's to write in. A folder on a drive that is not there lies
/// under a mount point that the user can't write, and the write test reports it.
void make_missing_folder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') {
        return;
    }
    std::string existing = folder;
    struct stat status {};
    while (::stat(existing.c_str(), &status) != 0) {
        const auto slash = existing.find_last_of('/');
        if (slash == std::string::npos || slash == 0) {
            return;
        }
        existing.resize(slash);
    }
    if (existing != folder && S_ISDIR(status.st_mode) && ::access(existing.c_str(), W_OK | X_OK) == 0) {
        (void)force_directories(folder);
    }
}

}  // namespace

std::span<const TStartupFormStep> startup_form_steps() noexcept {
    return form_steps;
}

std::string splash_step_html(std::string_view text) {
    return text.empty() ? std::string() : wrap_in_div(text, "splash-version");
}

std::string splash_status_html(std::string_view text) {
    return text.empty() ? std::string() : wrap_in_div(text, "splash-mesg");
}

std::string shorten_title(std::string_view title) {
    if (count_code_points(title) <= 42) {
        return std::string(title);
    }
    return std::string(first_code_points(title, 36)) + " [...]";
}

bool is_known_theme(std::string_view theme) noexcept {
    return theme == "dark" || theme == "light";
}

float clamp_scale(float scale) noexcept {
    if (!std::isfinite(scale)) {
        return 1.0F;
    }
    return std::clamp(scale, 0.5F, 4.0F);
}

TTouchReport touch_report(ETouchResult result) noexcept {
    for (const TTouchRow& row : touch_rows) {
        if (row.result == result) {
            return row.report;
        }
    }
    return {cannot_write, ZORV_TX("Reason: UNKNOWN ERROR"), ZORV_TX("Solution: Change of directory in the settings")};
}

std::shared_ptr<INotificationInstance> to_notification(TStartupNotice notice) {
    INotificationInstanceRef instance = new_notification(notice.uid, "TGeneralDialog");
    if (notice.scale) {
        instance->set_dialog_parameter("scale_x", *notice.scale);
        instance->set_dialog_parameter("scale_y", *notice.scale);
    }
    instance->set_dialog_parameter("title", notice.title);
    instance->set_dialog_parameter("body", notice.body);
    for (const int button : notice.buttons) {
        (void)instance->add_standard_button(button, notice.button_style);
    }
    SDialogFlags flags;
    if (notice.modal) {
        flags.insert(EDialogFlags::dialogflag_modal);
    }
    if (notice.shutdown_on_close) {
        flags.insert(EDialogFlags::dialogflag_shutdownAppOnClose);
    }
    instance->Setdialog_flags(flags);
    if (notice.on_answer) {
        instance->set_completion_callback(
            [answer = std::move(notice.on_answer)](const INotificationInstanceRef& shown) {
                // Only the end of the dialog is an answer; the other changes of state come before it.
                const ENotificationInstanceState state = shown->state();
                if (state == ENotificationInstanceState::notification_state_presented ||
                    state == ENotificationInstanceState::notification_state_ignored) {
                    answer(shown->modal_result());
                }
            });
    }
    return instance;
}

TStartupSequence::TStartupSequence(ISplashView& view) : Fview(view) {}

TStartupSequence::~TStartupSequence() = default;

void TStartupSequence::on_main(std::function<void()> work) {
    (void)run_on_main_thread(std::move(work));
}

void TStartupSequence::show_step(std::string_view text) {
    if (text.empty()) {
        return;
    }
    on_main([self = shared_from_this(), html = splash_step_html(text)] { self->Fview.show_step(html); });
}

void TStartupSequence::show_status(std::string_view text) {
    if (text.empty()) {
        return;
    }
    on_main([self = shared_from_this(), html = splash_status_html(text)] { self->Fview.show_status(html); });
}

void TStartupSequence::push(TStartupNotice notice) {
    on_main([self = shared_from_this(), notice = std::move(notice)]() mutable {
        self->Fview.push_notice(std::move(notice));
    });
}

void TStartupSequence::construct() {
    if (!Flog_opened.exchange(true)) {
        // Told from the log's writer thread, once until a record is written again.
        register_dispatcher(new_log_file_dispatcher(
            known_folder_combine(Tknown_folder::KF_USER_APPDATA, "Zorv/Zorv Downloader/6/log/zdl6.log"),
            "{time} {type}", true, nullptr, [](const std::string& path, OsError error) {
                (void)get_notification_service()->PushNotification(
                    to_notification(log_not_written_notice(path, error)));
            }));
        ILogGroupRef startup;
        if (const ILogGroupRef root = global_log_root()) {
            if (!root->find_group(".startup", startup, true)) {
                startup->AddLogText("Startup information");
            }
            (void)startup->AddStartupInfoLog(true);
            (void)startup->AddmemoryLog(true);
            (void)startup->AddCpuLog(true);
        }
    }
    apply_skin();
    apply_scale();
    // The engine and FFmpeg take a while to answer: they are asked now, while the splash comes up, and the engine
    // check takes their answers.
    (void)Fworkers.run("engine probes", [](const std::stop_token&) { (void)ydl_wrapper::locate_engines(false); });
}

bool TStartupSequence::first_init() {
    if (Flanguage) {
        Flanguage->list_online_when_none_available();
    }
    if (!Fgeneral_dialog_ready) {
        Fgeneral_dialog_ready = true;
        show_step(translate("loading generic popup form ..."));
        show_step(translate("starting popup service ..."));
        Fview.start_dialogs();
        apply_skin();
        apply_scale();
    }
    watch_settings();
    (void)post_to_main_thread([self = weak_from_this()] {
        if (const auto sequence = self.lock()) {
            sequence->launch_autoupdate();
        }
    });
    return true;
}

void TStartupSequence::watch_settings() {
    const std::weak_ptr<TStartupSequence> self = weak_from_this();
    const auto watch = [&](std::string_view name, const std::function<void(TStartupSequence&, const TValue&)>& action) {
        IAppSettingRef setting;
        if (!settings()->setting_find(name, setting)) {
            return;
        }
        setting->set_on_value_changed([self, action](const IAppSettingRef&, const TValue& value, bool&) {
            if (const auto sequence = self.lock()) {
                // Setting changes come on the thread that made them; the forms change on the main thread.
                sequence->on_main([sequence, action, value] { action(*sequence, value); });
            }
        });
    };
    watch("gui_scale", [](TStartupSequence& sequence, const TValue& value) {
        sequence.apply_scale_internal(static_cast<float>(tvalue_try_double(value).value_or(1.0)));
    });
    watch("gui_theme",
          [](TStartupSequence& sequence, const TValue& value) { sequence.apply_skin_internal(tvalue_to_text(value)); });
    // Run later on the main thread, the load reads the language that the setting holds by then.
    watch("lang_langid",
          [](TStartupSequence& sequence, const TValue&) { (void)sequence.start_load_translation(false); });
    // Told from the saver's thread, once until a save succeeds again; the queue shows it when no other dialog does.
    settings()->set_save_failure_handler([](const std::string& path, OsError error) {
        (void)get_notification_service()->PushNotification(to_notification(settings_not_saved_notice(path, error)));
    });
}

bool TStartupSequence::start_load_translation(bool force_load) {
    return Flanguage && Flanguage->start_load_translation(force_load);
}

std::shared_ptr<IOnlineBundle> TStartupSequence::updater() const {
    return FUpdaterBundle;
}

void TStartupSequence::launch_autoupdate() {
    if (!FUpdaterBundle) {
        // Without an update server nothing is asked of the network, not even a name.
        if (load_service_config().has_update_server()) {
            FUpdaterBundle = online_bundle_instance();
        }
        if (FUpdaterBundle) {
            FUpdaterBundle->RegisterNotifier(shared_from_this());
        }
    }
    if (!FUpdaterBundle) {
        status_changed(nullptr, EOnlineBundleStatus::obs_updatecheck_ignored);
        return;
    }
    if (ydl_wrapper::locate_engines(false)) {
        Fmandatory_update = false;
        Frules = stored_update_rule();
        FUpdaterBundle->set_Rules(Frules);
        IAppSettingRef beta;
        if (settings()->setting_find("search_beta", beta)) {
            const bool with_beta = settings()->setting_boolean_value("search_beta", false, settings_wait_ms);
            FUpdaterBundle->set_version_map(with_beta
                                                ? TVersionSet{TVersionStatus::version_beta, TVersionStatus::version_rc,
                                                              TVersionStatus::version_release}
                                                : TVersionSet{TVersionStatus::version_release});
        }
    } else {
        Fmandatory_update = true;
        Frules = TAutoUpdateRules::UpdateRule_EachStart;
        FUpdaterBundle->set_Rules(Frules);
    }
    if (FUpdaterBundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic) && Flanguage) {
        // A check that went out means the services are reachable: the translations offered online are listed too.
        Flanguage->add_autoload_source(ETranslationSource::txsrc_online);
    }
}

bool TStartupSequence::user_check_update() {
    return FUpdaterBundle && FUpdaterBundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic);
}

void TStartupSequence::status_changed(const std::shared_ptr<IOnlineBundle>& bundle, EOnlineBundleStatus status) {
    using enum EOnlineBundleStatus;
    const bool mandatory = Fmandatory_update;
    std::string step;
    std::string state;
    bool continues = false;
    switch (status) {
        case obs_checking_update:
            step = translate("Contacting update server ...");
            break;
        case obs_net_error:
            step = translate("<H1 id=\"diagtitle\">Can't reach update server</h1>");
            continues = true;
            break;
        case obs_update_available:
            if (mandatory || Frules == TAutoUpdateRules::UpdateRule_FullAuto) {
                // The bundle goes on by itself: asking would contradict the rule.
                step = mandatory ? translate("Key update available ...") : translate("Update available ...");
            } else {
                step = translate("Update available ...");
                if (bundle) {
                    bundle->cancel();
                    update_question(bundle);
                }
            }
            break;
        case obs_preupdating:
            step = translate("Preparing updates ...");
            break;
        case obs_downloading:
            step = mandatory ? translate("Downloading mandatory updates ...") : translate("Downloading updates ...");
            break;
        case obs_postupdating:
            step = translate("Performing post-update operations...");
            break;
        case obs_updating_failed:
            Fprogress_running = false;
            state = translate("Update operations failed");
            step = update_failed(bundle, continues);
            break;
        case obs_updating_success:
            Fprogress_running = false;
            state = translate("Update operations success");
            continues = true;
            break;
        case obs_updating_shutdown:
            Fprogress_running = false;
            state = translate("Closing app to continue update ...");
            break;
        case obs_uptodate:
            Fprogress_running = false;
            state = translate("You are up to date");
            continues = true;
            break;
        case obs_updatecheck_ignored:
            Fprogress_running = false;
            step = translate("update check skipped ...");
            state = translate("check for update skipped due to settings");
            continues = true;
            break;
        case obs_ready:
            break;
    }
    show_step(step);
    show_status(state);
    if (continues && !Finit_completed) {
        on_main([self = shared_from_this()] { self->launch_engine_check(); });
    }
}

TStartupNotice update_available_notice(EUpdateFlavors flavors) {
    std::string body = "<p id=\"diagcontent\">";
    if (flavors.contains(EUpdateFlavor::update_new_version)) {
        body += translate("<div><strong>New version available</strong></div>");
    } else if (flavors.contains(EUpdateFlavor::update_enginepack)) {
        body += translate("<div><strong>Download engine update available</strong></div>");
    } else if (flavors.contains(EUpdateFlavor::update_langpack)) {
        body += translate("<div><strong>language pack available</strong></div>");
    }
    body += translate("<div>Would you like to download this update now?</div>");
    body += "</p>";
    return {"update_available",
            title_h1(translate("Software updates are available!")),
            std::move(body),
            {mr_update, mr_close}};
}

namespace {

// Why a file of the folder of `path` can't be written, in the user's words: a full disk is said as such.
std::string folder_trouble(std::string_view path, OsError error) {
    const std::string folder = html_encode(exclude_trailing_delimiter(extract_dir(path)));
    return is_out_of_space(error)
               ? translate_fmt("The disk of the folder %s is full.", folder)
               : translate_fmt("The folder %s can't be written: %s.", folder, html_encode(os_error_message(error)));
}

}  // namespace

TStartupNotice log_not_written_notice(std::string_view path, OsError error) {
    std::string body = "<p id=\"diagcontent\">" + wrap_in_div(folder_trouble(path, error));
    body += wrap_in_div(
        translate("The program goes on without its log, and writes it again as soon as it can. The log then says how "
                  "many of its records are missing."));
    body += "</p>";
    return {"log_not_written", title_h1(translate("The log can't be written")), std::move(body), {mr_close}};
}

TStartupNotice settings_not_saved_notice(std::string_view path, OsError error) {
    std::string body = "<p id=\"diagcontent\">" + wrap_in_div(folder_trouble(path, error));
    body += wrap_in_div(translate(
        "The program goes on with your settings as they are now and saves them as soon as it can. The settings saved "
        "last stay as they were."));
    body += "</p>";
    return {"settings_not_saved", title_h1(translate("Your settings can't be saved")), std::move(body), {mr_close}};
}

bool is_update_accepted(int modal_result) noexcept {
    return modal_result == mr_ok || modal_result == mr_yes || modal_result == mr_update;
}

void TStartupSequence::update_question(const std::shared_ptr<IOnlineBundle>& bundle) {
    TStartupNotice notice = update_available_notice(bundle->update_flavors());
    notice.on_answer = [self = weak_from_this()](int modal_result) {
        if (const auto sequence = self.lock()) {
            sequence->update_answered(modal_result);
        }
    };
    push(std::move(notice));
}

void TStartupSequence::update_answered(int modal_result) {
    if (is_update_accepted(modal_result)) {
        if (!FUpdaterBundle) {
            return;
        }
        Fview.set_progress_visible(true);
        Fview.set_progress(static_cast<std::int32_t>(FUpdaterBundle->total_percent()), 100);
        start_progress_timer();
        (void)FUpdaterBundle->resume();
        return;
    }
    show_step(translate("Available update skipped ..."));
    launch_engine_check();
}

void TStartupSequence::start_progress_timer() {
    if (Fprogress_running.exchange(true)) {
        return;
    }
    // One tick reschedules the next while the timer runs.
    struct TTick {
        std::weak_ptr<TStartupSequence> self;
        void operator()() const {
            const auto sequence = self.lock();
            if (!sequence || !sequence->Fprogress_running || !sequence->FUpdaterBundle) {
                return;
            }
            sequence->Fview.set_progress(static_cast<std::int32_t>(sequence->FUpdaterBundle->total_percent()), -1);
            post_later(TTick{self});
        }
    };
    post_later(TTick{weak_from_this()});
}

std::string TStartupSequence::update_failed(const std::shared_ptr<IOnlineBundle>& bundle, bool& continues) {
    std::string message = translate("There was an error during the update operation. See below") + "<p>" +
                          (bundle ? html_encode_lines(bundle->log_generate_report(false), "<br>") : std::string()) +
                          "</p>";
    TStartupNotice notice{"update_failed", translate("<H1 id=\"diagtitle\">Update failed</h1>"), {}, {}};
    // With both engines in place the report waits in its dialog while the start goes on.
    continues = ydl_wrapper::locate_engines(true);
    if (!continues) {
        message += "<p>" +
                   translate(
                       "<strong>NOTE:</strong> Due to this failed update a key element is missing. The "
                       "software will be closed.") +
                   "</p>";
        notice.buttons.push_back(mr_open_log);
        notice.shutdown_on_close = true;
    }
    notice.buttons.push_back(mr_close);
    notice.body = "<p id=\"diagcontent\"><div>" + message + "</div></p>";
    push(std::move(notice));
    return message;
}

void TStartupSequence::launch_engine_check() {
    if (Finit_completed || Fengine_checked.exchange(true)) {
        return;
    }
    show_step(translate("Checking download engine ..."));
    // The engines answer their version as child processes: the main thread goes on painting meanwhile.
    (void)Fworkers.run("engine check", [self = shared_from_this()](const std::stop_token&) {
        const bool located = ydl_wrapper::locate_engines(true);
        std::shared_ptr<IBinary> engine;
        std::shared_ptr<IBinary> ffmpeg;
        const bool have_engine = ydl_wrapper::get_download_engine(engine);
        const bool have_ffmpeg = ydl_wrapper::get_conversion_engine(ffmpeg);
        if (located && have_engine && have_ffmpeg) {
            self->show_status(translate_fmt("engines: dl:%s - cvt:%s", html_encode(engine->version()),
                                            html_encode(ffmpeg->version())));
            self->on_main([self] { self->load_all_forms(); });
            return;
        }
        self->show_status(translate("Engines not available ..."));
        std::string modules = "<p>";
        modules += have_engine ? translate_fmt("download module: <strong>%s</strong> [%s]",
                                               html_encode(engine->version()), html_encode(engine->fq_path()))
                               : translate("download module: <strong>NOT FOUND</strong>");
        modules += "<br>";
        modules += have_ffmpeg ? translate_fmt("convert module: <strong>%s</strong> [%s]",
                                               html_encode(ffmpeg->version()), html_encode(ffmpeg->fq_path()))
                               : translate("Convert module: <strong>NOT FOUND</strong>");
        modules += "<br></p>";
        TStartupNotice notice{
            "engine_error",
            translate("<H1 id=\"diagtitle\">Download engine is not available</h1>"),
            "<p id=\"diagcontent\"><div>" +
                translate("<p>The download engine is not available. The software cannot continue.</p>") + modules +
                "</div></p>",
            {mr_open_log, mr_close}};
        notice.shutdown_on_close = true;
        self->push(std::move(notice));
    });
}

void TStartupSequence::load_all_forms() {
    if (!in_main_thread()) {
        (void)post_to_main_thread([self = shared_from_this()] { self->load_all_forms(); });
        return;
    }
    if (!Fgeneral_dialog_ready) {
        Fgeneral_dialog_ready = true;
        show_step(translate("loading generic popup form ..."));
        show_step(translate("starting popup service ..."));
        Fview.start_dialogs();
    }
    for (const TStartupFormStep& step : form_steps) {
        show_step(translate(step.step_text));
        (void)Fview.create_form(step.form);
    }
    // The crawl of the new forms also gives them the translation applied so far.
    if (Flanguage && Flanguage->loaded_translation()) {
        show_step(translate("applying translation ..."));
    }
    Fview.forms_created();
    apply_skin();
    apply_scale();
    load_cache();
}

void TStartupSequence::load_cache() {
    // Write tests and the repository's settings wait for the disk: a worker does them, the reload reports back.
    (void)Fworkers.run("cache reload", [self = shared_from_this()](const std::stop_token&) {
        const std::shared_ptr<IDownloadRepository> repository = ydl_wrapper::get_download_repository(true);
        if (repository) {
            self->update_repo_settings(repository);
            if (repository->load_cache(self)) {
                return;
            }
        }
        self->on_main([self] {
            self->Fopen_settings = true;
            self->switch_to_mainform();
        });
    });
}

void TStartupSequence::update_repo_settings(const std::shared_ptr<IDownloadRepository>& repository) {
    const IAppSettingsRef store = settings();
    std::string working = expand_path_variables(store->setting_string_value("working_folder", "", settings_wait_ms));
    std::string target = expand_path_variables(store->setting_string_value("target_folder", "", settings_wait_ms));
    make_missing_folder(working);
    make_missing_folder(target);
    std::string tested = working;
    bool passed = touch_directory(tested, "test", touch_size, this) == TOUCH_OK;
    if (passed) {
        tested = target;
        passed = touch_directory(tested, "test", touch_size, this) == TOUCH_OK;
    }
    Fopen_settings = !passed;
    repository->set_limits(
        static_cast<std::int32_t>(store->setting_integer_value("probe_max", 4, settings_wait_ms)),
        static_cast<std::int32_t>(store->setting_integer_value("download_max", 1, settings_wait_ms)),
        static_cast<std::int32_t>(store->setting_integer_value("postprocess_max", 1, settings_wait_ms)));
    repository->set_automatic_subtitles(store->setting_boolean_value("automatic_subtitles", false, settings_wait_ms));
    repository->set_cookie_from_browser(store->setting_string_value("cookie_from_browser", "", settings_wait_ms));
    repository->set_resume_interrupted(store->setting_boolean_value("autostart_download", false, settings_wait_ms));
    repository->set_working_folder(working);
    repository->set_final_folder(target);
    IAppSettingRef credentials;
    if (store->setting_find("auth_credentials", credentials)) {
        TZorvDownloaderSettings record = default_downloader_settings();
        if (store->update_record(type_info_of<TZorvDownloaderSettings>(), &record)) {
            // The stored set replaces the repository's: a credential deleted in the settings stops applying.
            repository->clear_credentials();
            for (const TCredential& credential : record.auth_credentials) {
                repository->add_credential(credential, true);
            }
        }
    }
}

void TStartupSequence::notify_touch_result(std::string& path, ETouchResult result, bool& retry) {
    retry = false;
    const std::string folder = extract_dir(path, true);
    const ILogGroupRef root = global_log_root();
    ILogGroupRef group;
    if (!root) {
        return;
    }
    if (root->find_group(".check_access", group, true)) {
        group->AddLogText(translate("Check write access"));
    }
    const TTouchReport report = touch_report(result);
    ILogEventRef event;
    if (group->AddLog(event, LK_ERROR, report.error_format, make_format_args(folder), std::string_view{})) {
        event->AddLogText(report.reason);
        event->AddLogText(report.solution);
        event->commit();
    }
    const std::string printed = group->print(nullptr, 0, {}, true, true);
    const std::string message =
        wrap_in_div(translate("Write access check failed")) + wrap_in_div(html_encode_lines(printed, "<br>"));
    push({"touch_check",
          wrap_in_tag(translate("Error"), "H1 id=\"diagtitle\""),
          body_p(message),
          {mr_open_log, mr_close}});
}

void TStartupSequence::notify_new_instance(IAppInstanceControl& /*control*/, const std::vector<std::string>& /*params*/,
                                           std::int32_t& exit_code) {
    exit_code = 1;
}

void TStartupSequence::OnCachedBegin(const std::shared_ptr<IDownloadRepository>& /*repository*/, std::int32_t entries) {
    on_main([self = shared_from_this(), entries, text = translate_fmt("Reading %d entries from cache ...", entries)] {
        self->Fview.set_progress(0, entries);
        self->show_step(text);
    });
}

void TStartupSequence::OnCachedMedia(const std::shared_ptr<IDownloadRepository>& /*repository*/, std::int32_t loaded,
                                     std::int32_t total, const std::shared_ptr<Ivideo_downloader>& download) {
    const std::string title = html_encode(shorten_title(download ? download->final_video_name() : std::string()));
    std::string_view format = ZORV_TX("Loading title <font color=\"%s\">%s</font> ...");
    if (download && download->is_playlist()) {
        format = ZORV_TX("Loading playlist <font color=\"%s\">%s</font> ...");
    } else if (download && download->is_owned()) {
        format = ZORV_TX("Loading playlist title <font color=\"%s\">%s</font> ...");
    }
    on_main([self = shared_from_this(), loaded, total, format, title] {
        const std::string colour = self->Fcurrent_theme == "dark" ? "SpringGreen" : "Teal";
        self->Fview.set_progress(loaded, total);
        self->show_status(translate_fmt(format, colour, title));
    });
}

void TStartupSequence::OnCachedEnd(const std::shared_ptr<IDownloadRepository>& /*repository*/, std::int32_t entries) {
    on_main([self = shared_from_this(), entries, text = translate("Cache loaded. Switching to main ...")] {
        self->Fview.set_progress(entries, -1);
        self->show_step(text);
        self->switch_to_mainform();
        self->Fopen_settings = false;
    });
}

void TStartupSequence::switch_to_mainform() {
    if (Finit_completed.exchange(true)) {
        return;
    }
    Fview.hand_over();
    if (Fopen_settings.exchange(false)) {
        Fview.open_settings();
    }
}

void TStartupSequence::apply_skin() {
    const std::string theme = settings()->setting_string_value("gui_theme", "", settings_wait_ms);
    on_main([self = shared_from_this(), theme] { self->apply_skin_internal(theme); });
}

void TStartupSequence::apply_skin_internal(std::string_view ui_skin) {
    if (!is_known_theme(ui_skin)) {
        return;
    }
    Fcurrent_theme = ui_skin;
    Fview.apply_theme(ui_skin);
}

void TStartupSequence::apply_scale() {
    const float scale = settings()->setting_single_value("gui_scale", 1.0F, settings_wait_ms);
    on_main([self = shared_from_this(), scale] { self->apply_scale_internal(scale); });
}

void TStartupSequence::apply_scale_internal(float ui_scale) {
    const float scale = clamp_scale(ui_scale);
    Fview.apply_scale(scale);
    Fcurrent_ui_scale = scale;
}

}  // namespace zorv
