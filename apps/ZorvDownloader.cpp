#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include "core/base/scope_exit.hpp"
#include "core/log/log_objects.hpp"
#include "core/net/network.services.hpp"
#include "core/os/os.runapp.binary.hpp"
#include "core/os/os.utils.instance.hpp"
#include "core/os/os.utils.processes.hpp"
#include "core/os/os.utils.shell.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/platform/descriptor.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/gui/dialogs/frm_credentials.hpp"
#include "downloader/gui/dialogs/gui.general_dialog.hpp"
#include "downloader/gui/log/frm_LogVis.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/gui.program_entry.hpp"
#include "downloader/gui/logic/notif_interfaces.hpp"
#include "downloader/gui/logic/update.item_actions.hpp"
#include "downloader/gui/logic/url_regex.hpp"
#include "downloader/gui/main/main.main_form.hpp"
#include "downloader/gui/main/utils.gui_wait.qt.hpp"
#include "downloader/gui/settings/frm_Settings.hpp"
#include "downloader/gui/startup/gui.splash_form.hpp"
#include "downloader/gui/startup/gui.startup_forms.hpp"
#include "downloader/gui/update/frm_Upgrade.hpp"
#include "downloader/gui/widgets/gui.flags_qt.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/online/downloader.autoupdate.hpp"
#include "downloader/online/zorv.online.client.hpp"
#include "downloader/online/zorvreport_starter.hpp"
#include "downloader/radar/RadarMediaClient.hpp"
#include "downloader/radar/proxy.api_client.hpp"
#include "downloader/radar/radar.traffic.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"

namespace {

constexpr const char* application_uid = "{9E5571CD-2639-4AA5-B824-B8E3F10E86F6}";

/// SIGTERM and SIGINT arrive as readable data on a descriptor, so that they end the event loop like the main
/// window's closing does. Blocked before any thread starts, so that every thread inherits the mask; children get
/// the default mask back from the spawn function.
int block_termination_signals() {
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGINT);
    pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
    return signalfd(-1, &wanted, SFD_CLOEXEC | SFD_NONBLOCK);
}

/// How long the program's end waits for an update's install.
constexpr std::chrono::milliseconds install_end_wait{15000};

/// How long the program's end waits for the proxy, which is killed at the latest after the radar's kill delay.
constexpr std::chrono::milliseconds proxy_end_wait{zorv::TRadarMediaClient::shutdown_kill_delay_ms + 5000};

/// The radar's re-requests go through the running proxy: its first listening slot (its address and port), taken from
/// the proxy's published state once it is known, with the proxy's certificate authority trusted. Until then the
/// requester drops them.
class TRadarProxyRequester final : public zorv::IRadarRequester {
public:
    void attach(const std::weak_ptr<zorv::TRadarMediaClient>& radar) { radar_ = radar; }

    void send(zorv::HttpRequest request) override {
        follow_proxy();
        requester_.send(std::move(request));
    }

private:
    void follow_proxy() {
        const auto radar = radar_.lock();
        const auto api = radar ? radar->api() : nullptr;
        if (!api) {
            return;
        }
        const std::vector<zorv::TListenSlot> listening = api->listen_list();
        if (listening.empty() || listening.front().port <= 0) {
            return;
        }
        const std::string address = zorv::proxy_address_of(listening.front());
        const std::lock_guard lock(lock_);
        if (address != address_) {
            address_ = address;
            requester_.set_proxy(address_, radar->certificate_file());
        }
    }

    std::weak_ptr<zorv::TRadarMediaClient> radar_;
    std::mutex lock_;
    std::string address_;
    zorv::TRadarRequester requester_;
};

/// The radar that the main window made, kept so that the program's end can wait for its proxy.
struct TRadarHolder {
    std::mutex lock;
    std::shared_ptr<zorv::TRadarMediaClient> radar;
};

std::shared_ptr<zorv::IRadarMediaClient> create_radar(const std::shared_ptr<TRadarHolder>& holder,
                                                      const std::shared_ptr<zorv::IRadarGuiInterface>& window) {
    using namespace zorv;
    const TRadarMediaClientRef client = new_radar_media_client(window);
    auto requester = std::make_shared<TRadarProxyRequester>();
    requester->attach(client);
    client->set_traffic_classifier(new_radar_traffic(client, get_app_settings(),
                                                     ydl_wrapper::get_download_repository(true), requester,
                                                     url_regex::expression(), client->lognode()));
    const std::lock_guard lock(holder->lock);
    holder->radar = client;
    return client;
}

void register_forms(zorv::TSplashForm& splash, const std::shared_ptr<TRadarHolder>& radar) {
    using namespace zorv;
    TStartupForms& forms = TStartupForms::instance();
    const std::weak_ptr<TStartupSequence> sequence = splash.sequence();
    forms.register_general_dialog([] {
        auto dialog = std::make_unique<TGeneralDialog>();
        dialog->register_connector();
        return std::unique_ptr<QWidget>(std::move(dialog));
    });
    forms.register_factory(EStartupForm::main_window, [sequence, radar] {
        TMainFormServices services;
        services.create_radar = [radar](const std::shared_ptr<IRadarGuiInterface>& window) {
            return create_radar(radar, window);
        };
        services.update_repo_settings = [sequence](const std::shared_ptr<IDownloadRepository>& repository) {
            if (const auto start = sequence.lock()) {
                start->update_repo_settings(repository);
            }
        };
        services.apply_scale = [sequence] {
            if (const auto start = sequence.lock()) {
                start->apply_scale();
            }
        };
        services.start_load_translation = [sequence](bool force_load) {
            if (const auto start = sequence.lock()) {
                (void)start->start_load_translation(force_load);
            }
        };
        services.apply_skin = [sequence] {
            if (const auto start = sequence.lock()) {
                start->apply_skin();
            }
        };
        services.trigger_update_check = [] {
            if (auto* upgrade = dynamic_cast<TUpgradeForm*>(TStartupForms::instance().form(EStartupForm::upgrade))) {
                upgrade->TriggerUpdateCheck(online_bundle_instance());
            }
        };
        services.update_offered = [] {
            const std::shared_ptr<IOnlineBundle> bundle = online_bundle_instance();
            return bundle && bundle->Status() == EOnlineBundleStatus::obs_update_available &&
                   bundle->update_flavors().contains(EUpdateFlavor::update_new_version);
        };
        services.run_update_proposal = [] {
            TStartupForms& forms = TStartupForms::instance();
            QWidget* upgrade = forms.form(EStartupForm::upgrade);
            auto* progress = upgrade != nullptr ? upgrade->findChild<TUpdateInProgressForm*>() : nullptr;
            const std::shared_ptr<IOnlineBundle> bundle = online_bundle_instance();
            std::shared_ptr<IAvailableVersion> offered;
            if (progress != nullptr && bundle && bundle->have_update(offered)) {
                run_update_proposal(forms.form(EStartupForm::main_window), *progress,
                                    offered ? offered->version() : std::string());
            }
        };
        services.execute_settings = [](const std::shared_ptr<IDownloadRepository>& repository) {
            auto* settings = dynamic_cast<TSettingsForm*>(TStartupForms::instance().form(EStartupForm::settings));
            // An Apply before Cancel made its changes current too: the window follows them as after Ok.
            return settings != nullptr && (settings->Execute(repository) || settings->applied_before_cancel());
        };
        services.edit_job_credential = edit_job_credentials;
        services.invoke_tech_support = [](const std::shared_ptr<Ivideo_downloader>& job) {
            if (auto* viewer = dynamic_cast<TLogVisForm*>(TStartupForms::instance().form(EStartupForm::log_viewer))) {
                viewer->DoInvokeTechSupport(job);
            }
        };
        services.open_log = [] {
            if (QWidget* viewer = TStartupForms::instance().form(EStartupForm::log_viewer)) {
                viewer->show();
                viewer->raise();
                viewer->activateWindow();
            }
        };
        auto window = std::make_unique<TZorvDownloaderMainForm>(ydl_wrapper::get_download_repository(true), services);
        // The window stops the downloads before it closes; then the loop ends.
        QObject::connect(window.get(), &TZorvDownloaderMainForm::closed, [] { (void)leave_main_loop(0); });
        return std::unique_ptr<QWidget>(std::move(window));
    });
    forms.register_factory(EStartupForm::upgrade, [] {
        const TServiceConfig services = load_service_config();
        auto upgrade = std::make_unique<TUpgradeForm>(services.has_update_server() && !services.keys.empty(),
                                                      TStartupForms::instance().form(EStartupForm::main_window));
        // The setup's download window lives with the update window.
        (void)new TUpdateInProgressForm(upgrade.get());
        return std::unique_ptr<QWidget>(std::move(upgrade));
    });
    forms.register_factory(EStartupForm::log_viewer,
                           [] { return std::unique_ptr<QWidget>(std::make_unique<TLogVisForm>()); });
    // The one credentials form: the settings' credential list and the download rows edit through it.
    forms.register_factory(EStartupForm::credentials, [] {
        return std::unique_ptr<QWidget>(
            std::make_unique<TCredentialsForm>(nullptr, ydl_wrapper::get_download_repository(true)));
    });
    forms.register_factory(EStartupForm::settings, [sequence] {
        TSettingsFormServices services;
        // The credential list's add and edit buttons open the credentials form.
        services.gui.edit_global = edit_global_credentials;
        services.gui.flag_image = [](std::string_view code) {
            return language_flag(code, QSize(px(24), px(16)), qApp->devicePixelRatio());
        };
        services.updater_bundle = [sequence] {
            const auto start = sequence.lock();
            return start ? start->updater() : nullptr;
        };
        return std::unique_ptr<QWidget>(std::make_unique<TSettingsForm>(nullptr, services));
    });
    forms.set_main_window_hooks(
        {[](QWidget& window) { static_cast<TZorvDownloaderMainForm&>(window).post_init_start(); },
         [](QWidget& window) { static_cast<TZorvDownloaderMainForm&>(window).SettingsButtonClicked(); }});
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorv;
    // A write to a closed pipe or socket fails with its error: it must not end the program. Children get the default
    // back from the spawn function.
    ::signal(SIGPIPE, SIG_IGN);
    const Descriptor termination(block_termination_signals());
    // First of all, and ended last: everything after it may log.
    const TLogEngineGuard log_engine;
    // The process runner finds processes, windows and recorded versions through these.
    install_os_runapp_services();
    // Its notices that ask for the main thread run there once the windows' executor exists; its faults are logged.
    install_gui_runapp_services();
    // Stored answers of the online service age by the service's clock once it is known, not by the machine's.
    install_reference_time_provider();

    const std::vector<std::string> parameters(argv + 1, argv + argc);
    get_argument_parser()->set_command_line(parameters);
    // Help and version are printed by the parse and end the process, with no display and no running instance asked.
    if (asks_for_help_or_version(parameters)) {
        (void)init_settings();
        close_settings();
        return 0;
    }

    // A further start hands its command line to the running one and ends inside this call.
    // One that is turned away says so: it ends at once, and its addresses were not added.
    const std::shared_ptr<IAppInstanceControl> instance =
        new_app_instance_control(application_uid, 1, [&parameters](int exit_code) {
            if (exit_code == 1) {
                std::fputs(already_running_text(parameters).c_str(), stderr);
            }
            std::exit(exit_code);
        });
    (void)instance->create_installer_mutex("DOWNLOADER_RUNNING");

    (void)init_settings();
    const ScopeExit settings_closed([] { close_settings(); });
    // There is one renderer: the setting is read as the program always did, and changes nothing.
    (void)get_app_settings()->setting_boolean_value("gui_allow_skia", false, 10'000);

    if (!has_display_variable()) {
        std::fputs("ZorvDownloader: no display to open: set DISPLAY or WAYLAND_DISPLAY\n", stderr);
        return 2;
    }
    // Qt would take options that it knows out of the command line: it gets the program's name alone.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorv Downloader 6"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zorv Downloader 6"));
    // The splash is hidden and kept after the hand-over; the main window's closing ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    install_qt_main_thread();
    // The keyboard's state as the windows see it; asked on the main thread, and gone with the application.
    set_shift_state_hook([] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); });
    const ScopeExit no_shift_hook([] { set_shift_state_hook({}); });
    // A wait on the main thread keeps the windows alive by running their events.
    install_qt_message_pump();
    restrict_rich_text_resources();
    theme().attach(application);
    theme().set_animations_enabled(get_app_settings()->setting_boolean_value("gui_enable_anim", true, 10'000));
    // Switched in the settings window, the fades follow at once.
    IAppSettingRef animations;
    if (get_app_settings()->setting_find("gui_enable_anim", animations)) {
        animations->set_on_value_changed([](const IAppSettingRef&, const TValue& value, bool&) {
            const bool enabled = tvalue_as_bool(value);
            (void)post_to_main_thread([enabled] { theme().set_animations_enabled(enabled); });
        });
    }

    QSocketNotifier termination_notifier(termination.get(), QSocketNotifier::Read);
    QObject::connect(&termination_notifier, &QSocketNotifier::activated, &application, [&termination] {
        signalfd_siginfo info{};
        while (::read(termination.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        // The normal way out: the main window's own closing once it shows, else the loop ends at once.
        // Open dialogs first: each runs a loop of its own, inside which the main loop cannot end.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog != nullptr && dialog->isVisible()) {
                dialog->reject();
            }
        }
        (void)post_to_main_thread([] {
            QWidget* main_window = TStartupForms::instance().form(EStartupForm::main_window);
            if (main_window != nullptr && main_window->isVisible()) {
                main_window->close();
            } else {
                (void)leave_main_loop(0);
            }
        });
    });

    // The program's update bundle, which the start-up takes up; it sends nothing unless an update service is set.
    register_item_actions();
    (void)GetZorvDownloaderBundle(
        get_exe_version(ZORV_DOWNLOADER_PRODUCT_ID, "", ETargetPlatform::targetplatform_linux64), [] {
            (void)find_proxy_binary();
            return get_proxy_binary();
        });

    // The log viewer's problem reports start the report tool through this starter; without the tool and a service
    // to fetch it from there is none, and the viewer says what to do instead.
    set_report_starter_factory(
        [](std::int32_t product_id, const std::vector<std::string>& arguments) -> IZorvReportStarterRef {
            TServiceConfig services = load_service_config();
            if (!report_tool_obtainable(report_min_version, services)) {
                return nullptr;
            }
            return create_report_starter(product_id, arguments, std::move(services));
        });

    int exit_code = 0;
    const auto radar = std::make_shared<TRadarHolder>();
    {
        TSplashForm splash;
        register_forms(splash, radar);
        instance->register_notification(splash.sequence());
        splash.start(
            {[](const std::vector<TTranslationAvailable>& list) {
                 auto* settings = dynamic_cast<TSettingsForm*>(TStartupForms::instance().form(EStartupForm::settings));
                 if (settings != nullptr) {
                     settings->do_translation_list_changed(list);
                 }
                 return settings != nullptr;
             },
             [](const ITranslationRef&) {
                 TStartupForms& forms = TStartupForms::instance();
                 if (auto* settings = dynamic_cast<TSettingsForm*>(forms.form(EStartupForm::settings))) {
                     settings->handle_translation_changed();
                 }
                 if (auto* main = dynamic_cast<TZorvDownloaderMainForm*>(forms.form(EStartupForm::main_window))) {
                     main->handle_translation_changed();
                 }
             }});
        exit_code = QApplication::exec();
        release_runapp_main_thread();
        // The start-up's engine check and cache reload may still run when the loop ends early: they read the settings
        // and the log, and post to the splash, which all go below. An engine's version probe that hangs would hold
        // the end up: the probes are ended first, then the workers are waited for.
        end_version_probes();
        splash.sequence()->wait_for_workers();
        // An install that the "auto_update" action ended the program for finishes its follow-up first; one that
        // still downloads is cancelled. The install engine ends the program anyway once its wait is over.
        if (const auto bundle = std::dynamic_pointer_cast<TOnlineBundle>(online_bundle_instance());
            bundle && !bundle->end_install(install_end_wait)) {
            std::fputs("ZorvDownloader: the update's install did not end in time\n", stderr);
        }
        // The main window's closing asked the proxy to end and scheduled its kill; the process outlives neither.
        std::shared_ptr<TRadarMediaClient> client;
        {
            const std::lock_guard lock(radar->lock);
            client = radar->radar;
        }
        if (client && !client->wait_for_proxy_end(proxy_end_wait)) {
            std::fputs("ZorvDownloader: the proxy did not end in time\n", stderr);
        }
        get_notification_service()->stop();
        TStartupForms::instance().clear();
    }
    set_notification_service(nullptr);
    install_main_thread(nullptr);
    return exit_code;
}
