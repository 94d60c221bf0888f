#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>

#include "core/base/scope_exit.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.utils.instance.hpp"
#include "core/os/os.utils.processes.hpp"
#include "core/platform/descriptor.hpp"
#include "downloader/gui/dialogs/gui.general_dialog.hpp"
#include "downloader/gui/logic/gui.program_entry.hpp"
#include "downloader/gui/logic/notif_interfaces.hpp"
#include "downloader/gui/main/main.main_form.hpp"
#include "downloader/gui/startup/gui.splash_form.hpp"
#include "downloader/gui/startup/gui.startup_forms.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/args_parser.hpp"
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

void register_forms() {
    using namespace zorv;
    TStartupForms& forms = TStartupForms::instance();
    forms.register_general_dialog([] {
        auto dialog = std::make_unique<TGeneralDialog>();
        dialog->register_connector();
        return std::unique_ptr<QWidget>(std::move(dialog));
    });
    forms.register_factory(EStartupForm::main_window, [] {
        auto window = create_main_form(ydl_wrapper::get_download_repository(true), {});
        // The window's close sequence ends the loop once the downloads have stopped.
        QObject::connect(window.get(), &TZorvDownloaderMainForm::closed, qApp, &QApplication::quit,
                         Qt::QueuedConnection);
        return std::unique_ptr<QWidget>(std::move(window));
    });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorv;
    const Descriptor termination(block_termination_signals());
    // First of all, and ended last: everything after it may log.
    const TLogEngineGuard log_engine;
    // The process runner finds processes, windows and recorded versions through these.
    install_os_runapp_services();

    const std::vector<std::string> parameters(argv + 1, argv + argc);
    get_argument_parser()->set_command_line(parameters);
    // Help and version are printed by the parse and end the process, with no display and no running instance asked.
    if (asks_for_help_or_version(parameters)) {
        (void)init_settings();
        close_settings();
        return 0;
    }

    // A further start hands its command line to the running one and ends inside this call.
    const std::shared_ptr<IAppInstanceControl> instance = new_app_instance_control(application_uid, 1);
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
    restrict_rich_text_resources();
    theme().attach(application);
    theme().set_animations_enabled(get_app_settings()->setting_boolean_value("gui_enable_anim", true, 10'000));

    QSocketNotifier termination_notifier(termination.get(), QSocketNotifier::Read);
    QObject::connect(&termination_notifier, &QSocketNotifier::activated, &application, [&termination] {
        signalfd_siginfo info{};
        while (::read(termination.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        // The main window closes as it does for the user, so that downloads stop and the system proxy is restored.
        if (QWidget* window = TStartupForms::instance().form(EStartupForm::main_window)) {
            window->close();
        } else {
            QApplication::quit();
        }
    });

    register_forms();
    int exit_code = 0;
    {
        TSplashForm splash;
        instance->register_notification(splash.sequence());
        splash.start();
        exit_code = QApplication::exec();
        get_notification_service()->stop();
        TStartupForms::instance().clear();
    }
    set_notification_service(nullptr);
    install_main_thread(nullptr);
    return exit_code;
}
