#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log_objects.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/gui.startup_sequence.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/gui/logic/recording_bundle.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

class RecordingView final : public ISplashView {
public:
    void show_step(std::string_view html) override { steps.emplace_back(html); }
    void show_status(std::string_view) override {}
    void set_progress(std::int32_t value, std::int32_t) override { progress = value; }
    void set_progress_visible(bool) override {}
    bool create_form(EStartupForm) override { return false; }
    void start_dialogs() override {}
    void apply_theme(std::string_view) override {}
    void apply_scale(float) override {}
    void hand_over() override {}
    void open_settings() override {}
    void push_notice(TStartupNotice notice) override { notices.push_back(std::move(notice)); }

    [[nodiscard]] bool stepped(std::string_view text) const {
        return std::any_of(steps.begin(), steps.end(),
                           [&](const std::string& step) { return step.find(text) != std::string::npos; });
    }

    std::vector<std::string> steps;
    std::vector<TStartupNotice> notices;
    std::int32_t progress = -1;
};

/// An update server is configured and the bundle exists; the engines are on PATH.
/// The update bundle and the settings store are the process's own, made once as in the program: each test begins
/// with `alone`, which runs it in a process of its own unless it is alone already.
class UpdateFixture : public ::testing::Test {
protected:
    /// True, with the home and the bundle made, in the process that runs this test alone.
    bool alone() {
        if (!test::alone_in_process()) {
            return false;
        }
        set_up();
        return !::testing::Test::HasFatalFailure();
    }
    void set_up() {
        std::vector<std::string> files;
        (void)get_used_log_files(files);
        static const TLogEngineGuard engine;
        install_main_thread(executor);
        const std::string tools = home.make_folder("tools");
        for (const char* tool : {"yt-dlp", "ffmpeg"}) {
            std::filesystem::create_symlink(std::string("/usr/bin/") + tool, tools + "/" + tool);
        }
        home.set_variable("PATH", tools);
        home.write(".config/Zorv/Online/services.json", R"({"update_server": "https://127.0.0.1:9/"})");
        ASSERT_EQ(online_bundle_instance([this] { return bundle; }), bundle);
    }
    void TearDown() override {
        if (sequence) {
            sequence->wait_for_workers();
        }
        if (settings_built) {
            close_settings();
        }
        install_main_thread(nullptr);
    }

    void start_with(std::vector<std::string> options) {
        get_argument_parser()->set_command_line(std::move(options));
        settings_built = init_settings();
        ASSERT_TRUE(settings_built);
        sequence = std::make_shared<TStartupSequence>(view);
        sequence->set_language(language);
        sequence->launch_autoupdate();
        ASSERT_EQ(bundle->checks, 1);
    }

    test::Sandbox home;
    std::shared_ptr<TManualMainThread> executor = std::make_shared<TManualMainThread>();
    std::shared_ptr<test::RecordingBundle> bundle = std::make_shared<test::RecordingBundle>();
    RecordingView view;
    std::shared_ptr<TStartupSequence> sequence;
    std::shared_ptr<TFormLanguage> language = std::make_shared<TFormLanguage>(TFormLanguage::TClients{});
    bool settings_built = false;
};

TEST_F(UpdateFixture, AnOptionalUpdateIsAskedForAndAClosedQuestionGoesOn) {
    if (!alone()) {
        return;
    }
    start_with({"-u", "weekly", "--allow_beta"});
    EXPECT_EQ(bundle->rules, TAutoUpdateRules::UpdateRule_Weekly);
    EXPECT_TRUE(language->autoload_sources().contains(ETranslationSource::txsrc_online))
        << "a check that went out also lists the translations offered online";
    EXPECT_TRUE(bundle->map.contains(TVersionStatus::version_beta));
    sequence->status_changed(bundle, EOnlineBundleStatus::obs_update_available);
    executor->run_pending();
    EXPECT_EQ(bundle->cancels, 1);
    ASSERT_EQ(view.notices.size(), 1U);
    const TStartupNotice& question = view.notices.front();
    EXPECT_EQ(question.uid, "update_available");
    EXPECT_EQ(question.buttons, (std::vector<int>{mr_update, mr_close}));
    // Both buttons have the action style; the first is the default answer.
    const TButtonList shown = to_notification(question)->dialog_buttons();
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0].ModalResult(), mr_update);
    EXPECT_EQ(shown[0].property("StyleLookup"), std::optional<std::string>("ButtonStyleAction1Zorv"));
    EXPECT_EQ(shown[1].property("StyleLookup"), std::optional<std::string>("ButtonStyleAction1Zorv"));
    EXPECT_NE(question.body.find("Download engine update available"), std::string::npos);
    question.on_answer(mr_close);
    ASSERT_TRUE(
        executor->run_until([&] { return view.stepped("Checking download engine"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(view.stepped("Available update skipped ..."));
    EXPECT_EQ(bundle->resumes, 0);
}

TEST_F(UpdateFixture, UnderFullAutomaticTheUpdateGoesOnWithoutAQuestion) {
    if (!alone()) {
        return;
    }
    start_with({"-u", "auto"});
    sequence->status_changed(bundle, EOnlineBundleStatus::obs_update_available);
    executor->run_pending();
    EXPECT_EQ(bundle->cancels, 0);
    EXPECT_TRUE(view.notices.empty());
    EXPECT_TRUE(view.stepped("Update available ..."));
    EXPECT_FALSE(view.stepped("Checking download engine"));
}

TEST_F(UpdateFixture, AnsweringUpdateResumesAndFollowsTheProgress) {
    if (!alone()) {
        return;
    }
    start_with({});
    sequence->status_changed(bundle, EOnlineBundleStatus::obs_update_available);
    executor->run_pending();
    ASSERT_EQ(view.notices.size(), 1U);
    view.notices.front().on_answer(mr_update);
    EXPECT_EQ(bundle->resumes, 1);
    EXPECT_EQ(view.progress, 40);
    // A failed update with both engines present reports it, escaped, and the start goes on without waiting for the
    // report to be closed; the step line shows the failure's message.
    sequence->status_changed(bundle, EOnlineBundleStatus::obs_updating_failed);
    ASSERT_TRUE(executor->run_until([&] { return view.notices.size() == 2U; }, std::chrono::seconds(60)));
    EXPECT_EQ(view.notices.back().uid, "update_failed");
    EXPECT_FALSE(view.notices.back().shutdown_on_close);
    EXPECT_NE(view.notices.back().body.find("&lt;b&gt;server said no&lt;/b&gt;"), std::string::npos);
    EXPECT_TRUE(view.stepped("There was an error during the update operation"));
    EXPECT_TRUE(view.stepped("&lt;b&gt;server said no&lt;/b&gt;"));
    ASSERT_TRUE(
        executor->run_until([&] { return view.stepped("Checking download engine"); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace zorv
