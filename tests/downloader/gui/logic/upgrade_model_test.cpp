#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "downloader/gui/logic/frm_Upgrade.model.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "tests/downloader/gui/logic/recording_bundle.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using S = EOnlineBundleStatus;

TEST(UpgradeView, EachStateShowsItsTitleButtonAndCountdown) {
    struct Case {
        S status;
        std::string title;
        bool close_enabled;
        bool installing;
        int countdown;
    };
    const std::vector<Case> cases{
        {S::obs_checking_update, "Contacting update server ...", false, false, 0},
        {S::obs_net_error, "Error during update", false, false, 30},
        {S::obs_update_available, "Update available ...", true, false, 0},
        {S::obs_preupdating, "Preparing updates ...", true, true, 0},
        {S::obs_downloading, "Donwloading updates ...", true, true, 0},
        {S::obs_postupdating, "Performing post-update operations...", true, true, 0},
        {S::obs_updating_failed, "Update failed", true, false, 0},
        {S::obs_updating_success, "Update operations success", true, false, 30},
        {S::obs_uptodate, "You are up to date", true, false, 30},
        {S::obs_updatecheck_ignored, "update check skipped", true, false, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const TUpgradeStateView view = upgrade_state_view(c.status, "<img src=x>\nline two", true);
        EXPECT_EQ(view.html.rfind("<H1 id=\"diagtitle\">" + c.title + "</h1>", 0), 0U) << view.html;
        EXPECT_EQ(view.close_enabled, c.close_enabled);
        EXPECT_EQ(view.installing, c.installing);
        EXPECT_EQ(view.countdown, c.countdown);
        EXPECT_EQ(view.html.find("<img"), std::string::npos) << "the log report is escaped";
    }
    const std::string failed = upgrade_state_view(S::obs_updating_failed, "<img src=x>\nline two", true).html;
    EXPECT_NE(failed.find("There was an error during the update operation. See below"), std::string::npos);
    EXPECT_NE(failed.find("&lt;img src=x&gt;<br>line two"), std::string::npos) << failed;
    EXPECT_TRUE(upgrade_state_view(S::obs_ready, "", true).html.empty());
    // A skipped check says why: the settings when no service is set, else the wait between searches.
    EXPECT_NE(upgrade_state_view(S::obs_updatecheck_ignored, "", false).html.find("skipped due to settings"),
              std::string::npos);
    EXPECT_NE(upgrade_state_view(S::obs_updatecheck_ignored, "", true).html.find("Please wait 20 minutes"),
              std::string::npos);
}

class RecordingUpgradeView final : public IUpgradeView {
public:
    void show_state(const TUpgradeStateView& view) override { states.push_back(view); }
    void set_close_button(std::string_view text, bool enabled) override {
        button = text;
        button_enabled = enabled;
    }
    void set_progress(int percent) override { progress = percent; }
    void set_timer(bool running) override { timer = running; }
    void close_form() override {
        ++closes;
        if (on_close) {
            on_close();
        }
    }
    void show_modal() override { ++shown; }
    void push_notice(TStartupNotice notice) override { notices.push_back(std::move(notice)); }
    [[nodiscard]] double scale() const override { return 1.5; }

    std::vector<TUpgradeStateView> states;
    std::string button;
    bool button_enabled = false;
    int progress = -1;
    bool timer = false;
    int closes = 0;
    int shown = 0;
    std::function<void()> on_close;
    std::vector<TStartupNotice> notices;
};

class UpgradeModel : public ::testing::Test {
protected:
    void SetUp() override {
        install_main_thread(executor);
        model->set_clock([this] { return clock; });
        view.on_close = [this] { model->form_closed(); };
    }
    void TearDown() override { install_main_thread(nullptr); }

    void report(S status) {
        bundle->status = status;
        model->status_changed(bundle, status);
        executor->run_pending();
    }

    std::shared_ptr<TManualMainThread> executor = std::make_shared<TManualMainThread>();
    std::shared_ptr<test::RecordingBundle> bundle = std::make_shared<test::RecordingBundle>();
    RecordingUpgradeView view;
    std::shared_ptr<TUpgradeFormModel> model = std::make_shared<TUpgradeFormModel>(view, true);
    std::chrono::steady_clock::time_point clock{};
};

TEST_F(UpgradeModel, ACheckAsksBeforeInstallingAndFollowsTheInstall) {
    model->TriggerUpdateCheck(bundle);
    EXPECT_EQ(bundle->notifier, model);
    EXPECT_EQ(bundle->resets, 1);
    EXPECT_EQ(bundle->checked_flavor, EUpdateCheckFlavor::updatecheck_software);
    EXPECT_EQ(view.shown, 1);

    bundle->flavors = {EUpdateFlavor::update_new_version};
    report(S::obs_update_available);
    EXPECT_EQ(bundle->cancels, 1) << "the install must not start by itself";
    ASSERT_EQ(view.notices.size(), 1U);
    EXPECT_EQ(view.notices[0].uid, "update_available");
    EXPECT_NE(view.notices[0].body.find("New version available"), std::string::npos);
    // The question is drawn at the window's scale.
    const auto notification = to_notification(view.notices[0]);
    for (const std::string_view axis : {"scale_x", "scale_y"}) {
        EXPECT_EQ(notification->dialog_parameter(axis), TDialogParam(1.5)) << axis;
    }
    view.notices[0].on_answer(mr_close);
    EXPECT_EQ(bundle->resumes, 0);
    EXPECT_EQ(view.button, "Close");
    EXPECT_TRUE(view.button_enabled);
    view.notices[0].on_answer(mr_update);
    EXPECT_EQ(bundle->resumes, 1);

    // The bar moves while the install runs, and the button cancels it.
    report(S::obs_downloading);
    EXPECT_TRUE(view.timer);
    EXPECT_EQ(view.button, "Cancel");
    model->timer_tick();
    EXPECT_EQ(view.progress, 40);
    model->close_clicked();
    EXPECT_EQ(bundle->cancels, 2);
    EXPECT_FALSE(view.button_enabled);
    EXPECT_EQ(view.closes, 0);
    report(S::obs_updating_failed);
    EXPECT_EQ(view.button, "Close");
    model->close_clicked();
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(bundle->notifier, nullptr) << "a closed window is no longer told";
    EXPECT_FALSE(view.timer);
}

TEST_F(UpgradeModel, CountdownClosesTheWindowAndANewCheckClearsIt) {
    model->TriggerUpdateCheck(bundle);
    report(S::obs_uptodate);
    EXPECT_TRUE(model->countdown_running());
    clock += std::chrono::milliseconds(200);
    model->timer_tick();
    EXPECT_EQ(view.button, "Close (30 sec.)");
    clock += std::chrono::seconds(20);
    model->timer_tick();
    EXPECT_EQ(view.button, "Close (10 sec.)");
    model->TriggerUpdateCheck(bundle);
    EXPECT_FALSE(model->countdown_running());
    EXPECT_EQ(bundle->checks, 2);
    report(S::obs_uptodate);
    clock += std::chrono::seconds(31);
    model->timer_tick();
    EXPECT_EQ(view.closes, 1);

    // Without a bundle the timer counts five seconds down and closes the window.
    TUpgradeFormModel lone(view, true);
    lone.set_clock([this] { return clock; });
    lone.timer_tick();
    lone.timer_tick();
    EXPECT_EQ(view.button, "Close (5 sec.)");
    clock += std::chrono::seconds(5);
    lone.timer_tick();
    EXPECT_EQ(view.closes, 2);
}

TEST(SetupDownload, SavesAPlainFileOrLeavesNone) {
    const test::Sandbox home;
    const test::HttpPeer peer(home);
    peer.write("setup.bin", "#!/bin/sh\necho setup\n");
    struct Case {
        std::string name;
        std::string address;
        int answer;
    };
    const std::vector<Case> cases{
        {"saved", peer.url("setup.bin"), 1},
        {"missing", peer.url("nothing.bin"), mr_cancel},
        {"cut short", peer.url("cut/setup.bin"), mr_cancel},
        {"no address", "", mr_cancel},
        {"no server", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/setup.bin", mr_cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(TSetupDownload::target_path());
        std::atomic<int> answer = 0;
        std::atomic<int> answers = 0;
        const auto download = std::make_shared<TSetupDownload>();
        (void)download->start(
            c.address, {},
            [&](int result) {
                answer = result;
                ++answers;
            },
            std::chrono::milliseconds(0));
        ASSERT_TRUE(test::eventually([&] { return answer != 0; }));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(answers, 1) << "the end is told once";
        const std::string target = TSetupDownload::target_path();
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
        struct stat facts {};
        if (c.answer == 1) {
            ASSERT_EQ(::stat(target.c_str(), &facts), 0);
            EXPECT_EQ(facts.st_mode & 0777, 0644U) << "never made executable";
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

}  // namespace
}  // namespace zorv
