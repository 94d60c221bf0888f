#include "downloader/gui/logic/frm_Upgrade.model.hpp"

#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "core/base/core_interfaces.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "downloader/engine/model/network.file_download.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

namespace zorv {
namespace {

using enum EOnlineBundleStatus;

std::string title(std::string_view text) {
    return "<H1 id=\"diagtitle\">" + translate(text) + "</h1>";
}

std::string paragraph(std::string_view html) {
    return "<p id=\"diagcontent\">" + std::string(html) + "</p>";
}

constexpr int close_countdown_seconds = 30;
constexpr int no_bundle_countdown_seconds = 5;

}  // namespace

bool is_install_state(EOnlineBundleStatus status) noexcept {
    return status == obs_preupdating || status == obs_downloading || status == obs_postupdating;
}

TUpgradeStateView upgrade_state_view(EOnlineBundleStatus status, std::string_view log_report, bool service_set) {
    TUpgradeStateView view;
    const std::string report = paragraph(log_report_to_html(log_report));
    switch (status) {
        case obs_ready:
            view.close_enabled = false;
            break;
        case obs_checking_update:
            view.html = title(ZORV_TX("Contacting update server ..."));
            view.close_enabled = false;
            break;
        case obs_net_error:
            view.html = title(ZORV_TX("Error during update")) + report;
            view.close_enabled = false;
            view.countdown = close_countdown_seconds;
            break;
        case obs_update_available:
            view.html = title(ZORV_TX("Update available ..."));
            break;
        case obs_preupdating:
            view.html = title(ZORV_TX("Preparing updates ..."));
            view.installing = true;
            break;
        case obs_downloading:
            view.html = title(ZORV_TX("Donwloading updates ..."));
            view.installing = true;
            break;
        case obs_postupdating:
            view.html = title(ZORV_TX("Performing post-update operations..."));
            view.installing = true;
            break;
        case obs_updating_failed:
            view.html = title(ZORV_TX("Update failed")) +
                        paragraph(translate(ZORV_TX("There was an error during the update operation. See below"))) +
                        report;
            break;
        case obs_updating_success:
            view.html = title(ZORV_TX("Update operations success"));
            view.countdown = close_countdown_seconds;
            break;
        case obs_updating_shutdown:
            view.html = title(ZORV_TX("Closing app to continue update ..."));
            break;
        case obs_uptodate:
            view.html = title(ZORV_TX("You are up to date"));
            view.countdown = close_countdown_seconds;
            break;
        case obs_updatecheck_ignored:
            view.html =
                title(ZORV_TX("update check skipped")) +
                paragraph(service_set ? translate(ZORV_TX("Please wait 20 minutes before re-checking for update"))
                                      : translate(ZORV_TX("check for update skipped due to settings")));
            view.countdown = close_countdown_seconds;
            break;
    }
    return view;
}

TUpgradeFormModel::TUpgradeFormModel(IUpgradeView& view, bool service_set) : Fview(view), Fservice_set(service_set) {}

void TUpgradeFormModel::TriggerUpdateCheck(const std::shared_ptr<IOnlineBundle>& bundle) {
    if (!bundle) {
        return;
    }
    if (bundle != Fbundle) {
        if (Fbundle) {
            Fbundle->RegisterNotifier(nullptr);
        }
        Fbundle = bundle;
        Fbundle->RegisterNotifier(shared_from_this());
    }
    Fcountdown_end.reset();
    Fview.set_close_button(translate(ZORV_TX("Close")), true);
    Fview.set_progress(0);
    // A check already under way refuses the new one and goes on reporting its own states here.
    (void)Fbundle->reset();
    (void)Fbundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_software);
    Fview.show_modal();
}

void TUpgradeFormModel::status_changed(const std::shared_ptr<IOnlineBundle>& bundle, EOnlineBundleStatus status) {
    const std::string report = bundle ? bundle->log_generate_report(false) : std::string();
    TUpgradeStateView state = upgrade_state_view(status, report, Fservice_set);
    if (status == obs_update_available && bundle) {
        // The install would start by itself: the user decides first.
        bundle->cancel();
        ask_update(bundle);
    }
    (void)run_on_main_thread([self = weak_from_this(), status, state = std::move(state)] {
        if (const auto model = self.lock()) {
            model->display(status, state);
        }
    });
}

void TUpgradeFormModel::ask_update(const std::shared_ptr<IOnlineBundle>& bundle) {
    TStartupNotice notice = update_available_notice(bundle->update_flavors());
    notice.on_answer = [self = weak_from_this(), weak_bundle = std::weak_ptr(bundle)](int modal_result) {
        const auto model = self.lock();
        const auto answered = weak_bundle.lock();
        if (model && answered && answered == model->Fbundle && is_update_accepted(modal_result)) {
            (void)answered->resume();
        }
    };
    (void)run_on_main_thread([self = weak_from_this(), notice = std::move(notice)]() mutable {
        if (const auto model = self.lock()) {
            notice.scale = model->Fview.scale();
            model->Fview.push_notice(std::move(notice));
        }
    });
}

void TUpgradeFormModel::display(EOnlineBundleStatus status, const TUpgradeStateView& state) {
    Fview.show_state(state);
    const bool installing = is_install_state(status);
    Fview.set_close_button(installing ? translate(ZORV_TX("Cancel")) : translate(ZORV_TX("Close")),
                           state.close_enabled);
    if (installing && !Ftimer) {
        // The bar follows the install.
        Ftimer = true;
        Fview.set_timer(true);
    }
    if (state.countdown > 0) {
        StartCloseCountdown(state.countdown);
    }
}

void TUpgradeFormModel::StartCloseCountdown(int seconds) {
    if (Fcountdown_end) {
        return;
    }
    Fview.set_close_button(translate(ZORV_TX("Close")), true);
    Fcountdown_end = now() + std::chrono::seconds(seconds);
    if (!Ftimer) {
        Ftimer = true;
        Fview.set_timer(true);
    }
}

void TUpgradeFormModel::timer_tick() {
    if (!Fcountdown_end) {
        if (Fbundle) {
            Fview.set_progress(static_cast<int>(std::lround(Fbundle->total_percent())));
        } else {
            StartCloseCountdown(no_bundle_countdown_seconds);
        }
        return;
    }
    const auto left = *Fcountdown_end - now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        Fview.set_close_button(translate(ZORV_TX("Close")), true);
        Ftimer = false;
        Fview.set_timer(false);
        Fcountdown_end.reset();
        Fview.close_form();
        return;
    }
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    Fview.set_close_button(translate_fmt(ZORV_TX("Close (%d sec.)"), static_cast<std::int32_t>(seconds)), true);
}

void TUpgradeFormModel::close_clicked() {
    if (Fbundle && is_install_state(Fbundle->Status())) {
        Fview.set_close_button(translate(ZORV_TX("Cancel")), false);
        Fbundle->cancel();
        return;
    }
    Fview.close_form();
}

void TUpgradeFormModel::form_closed() {
    Ftimer = false;
    Fview.set_timer(false);
    Fcountdown_end.reset();
    if (Fbundle) {
        Fbundle->RegisterNotifier(nullptr);
        Fbundle.reset();
    }
}

std::string TSetupDownload::target_path() {
    return known_folder_combine(Tknown_folder::KF_USER_DOWNLOADS, "zorv_downloader_setup");
}

bool TSetupDownload::start(std::string_view address, std::string_view ca_file, TEnd end,
                           std::chrono::milliseconds pause) {
    Fend = std::move(end);
    if (address.empty()) {
        answer(mr_cancel);
        return false;
    }
    Fdownloader = new_file_downloader();
    Fdownloader->set_ca_file(ca_file);
    Fdownloader->set_OnDownloadProgress(
        [self = weak_from_this()](IFileDownloader&, std::int64_t total, std::int64_t received) {
            if (const auto download = self.lock()) {
                download->Ftotal = std::max<std::int64_t>(total, 0);
                download->Freceived = received;
            }
        });
    Fdownloader->set_OnDownloadStart([self = weak_from_this()](IFileDownloader&, std::int64_t total, bool&) {
        if (const auto download = self.lock()) {
            download->Ftotal = std::max<std::int64_t>(total, 0);
        }
    });
    const std::string target = target_path();
    (void)force_file_directory(target);
    // A download that fails to start tells its end on this thread, before the call returns.
    Fstarting = true;
    const bool started = Fdownloader->DownloadToFile(
        address, target,
        [self = shared_from_this(), pause](IFileDownloader& sender, std::int64_t, std::int64_t, std::int32_t,
                                           const std::string&) { self->ended(sender.Success(), pause); });
    Fstarting = false;
    if (!started) {
        (void)delete_file_retry(target + ".part", 0);
        answer(mr_cancel);
    }
    return started;
}

void TSetupDownload::cancel() {
    if (Fdownloader) {
        (void)Fdownloader->CancelDownload();
    }
}

void TSetupDownload::ended(bool success, std::chrono::milliseconds pause) {
    const std::string target = target_path();
    if (success) {
        // A setup that nothing verified is kept as a plain file.
        (void)::chmod(target.c_str(), 0644);
    } else {
        (void)delete_file_retry(target + ".part", 0);
    }
    // The pause lets the user read the end; it is spent on the download's thread, never on the caller's.
    if (!Fstarting) {
        std::this_thread::sleep_for(pause);
    }
    answer(success ? 1 : mr_cancel);
}

void TSetupDownload::answer(int modal_result) {
    if (!Fanswered.exchange(true)) {
        Fend(modal_result);
    }
}

}  // namespace zorv
