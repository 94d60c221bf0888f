#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log_objects.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/gui.startup_sequence.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

/// Stands for the update bundle, which the online services provide: it only records what the start-up asks of it.
class RecordingBundle final : public IOnlineBundle {
public:
    [[nodiscard]] EOnlineBundleStatus Status() const override { return EOnlineBundleStatus::obs_ready; }
    [[nodiscard]] std::int64_t data_size_current() const override { return 0; }
    [[nodiscard]] std::int64_t data_size_total() const override { return 0; }
    [[nodiscard]] int file_count() const override { return 0; }
    [[nodiscard]] int file_index() const override { return 0; }
    [[nodiscard]] std::int64_t recv_data_current() const override { return 0; }
    [[nodiscard]] std::int64_t recv_data_total() const override { return 0; }
    [[nodiscard]] float current_percent() const override { return 0; }
    [[nodiscard]] float total_percent() const override { return 40; }
    [[nodiscard]] TAutoUpdateRules Rules() const override { return rules; }
    void set_Rules(TAutoUpdateRules value) override { rules = value; }
    [[nodiscard]] bool ElevationRequired() const override { return false; }
    [[nodiscard]] EUpdateFlavors update_flavors() const override { return {EUpdateFlavor::update_enginepack}; }
    [[nodiscard]] TVersionSet version_map() const override { return map; }
    void set_version_map(TVersionSet value) override { map = value; }
    [[nodiscard]] EUpdateCheckFlavor check_flavor() const override { return EUpdateCheckFlavor::updatecheck_automatic; }
    [[nodiscard]] std::string download_link() const override { return {}; }
    [[nodiscard]] std::string machine_id() const override { return {}; }
    [[nodiscard]] std::string machine_uid() const override { return {}; }
    [[nodiscard]] std::string target_directory() const override { return {}; }
    void set_target_directory(std::string_view) override {}
    [[nodiscard]] bool include_langs() const override { return false; }
    void set_include_langs(bool) override {}
    void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier>) override {}
    void done() override {}
    bool reset() override { return true; }
    bool have_release_notes(std::string&) override { return false; }
    bool have_update(std::shared_ptr<IAvailableVersion>&) override { return false; }
    bool start_check_update_avail(EUpdateCheckFlavor) override { return ++checks, true; }
    void cancel() override { ++cancels; }
    bool resume() override { return ++resumes, true; }
    bool start_update() override { return false; }
    bool is_search_advised(TAutoUpdateRules, TVersionSet, bool) override { return true; }
    [[nodiscard]] std::shared_ptr<ILogGroup> log_group() const override { return {}; }
    bool log_group_init(std::shared_ptr<ILogGroup>&, const std::shared_ptr<ILogGroup>&) override { return false; }
    bool log_group_init(std::shared_ptr<ILogGroup>&, std::string_view, const std::shared_ptr<ILogGroup>&) override {
        return false;
    }
    [[nodiscard]] bool have_log_group(std::shared_ptr<ILogGroup>&) const override { return false; }
    bool log_group_assign(const std::shared_ptr<ILogGroup>&, ELogGroupAssignMode) override { return false; }
    bool log_group_assign(const std::shared_ptr<IObjectWithLog>&, ELogGroupAssignMode) override { return false; }
    bool AddLog(Tlog_kind, std::string_view, const std::shared_ptr<ILogCategory>&) override { return false; }
    bool AddLog(Tlog_kind, std::string_view, FormatArgs, const std::shared_ptr<ILogCategory>&) override {
        return false;
    }
    bool AddLog(std::shared_ptr<ILogEvent>&, Tlog_kind, std::string_view,
                const std::shared_ptr<ILogCategory>&) override {
        return false;
    }
    bool AddLog(std::shared_ptr<ILogEvent>&, Tlog_kind, std::string_view, FormatArgs,
                const std::shared_ptr<ILogCategory>&) override {
        return false;
    }
    [[nodiscard]] std::string log_generate_report(bool) const override { return "<b>server said no</b>"; }

    TAutoUpdateRules rules = TAutoUpdateRules::UpdateRule_Never;
    TVersionSet map;
    int checks = 0;
    int cancels = 0;
    int resumes = 0;
};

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
class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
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
        close_settings();
        install_main_thread(nullptr);
    }

    void start_with(std::vector<std::string> options) {
        get_argument_parser()->set_command_line(std::move(options));
        ASSERT_TRUE(init_settings());
        sequence = std::make_shared<TStartupSequence>(view);
        sequence->launch_autoupdate();
        ASSERT_EQ(bundle->checks, 1);
    }

    test::Sandbox home;
    std::shared_ptr<TManualMainThread> executor = std::make_shared<TManualMainThread>();
    std::shared_ptr<RecordingBundle> bundle = std::make_shared<RecordingBundle>();
    RecordingView view;
    std::shared_ptr<TStartupSequence> sequence;
};

TEST_F(UpdateFixture, AnOptionalUpdateIsAskedForAndAClosedQuestionGoesOn) {
    start_with({"-u", "weekly", "--allow_beta"});
    EXPECT_EQ(bundle->rules, TAutoUpdateRules::UpdateRule_Weekly);
    EXPECT_TRUE(bundle->map.contains(TVersionStatus::version_beta));
    sequence->OnOnlineBundleNotify(bundle, EOnlineBundleStatus::obs_update_available);
    executor->run_pending();
    EXPECT_EQ(bundle->cancels, 1);
    ASSERT_EQ(view.notices.size(), 1U);
    const TStartupNotice& question = view.notices.front();
    EXPECT_EQ(question.uid, "update_available");
    EXPECT_EQ(question.buttons, (std::vector<int>{mr_update, mr_close}));
    EXPECT_NE(question.body.find("Download engine update available"), std::string::npos);
    question.on_answer(mr_close);
    ASSERT_TRUE(
        executor->run_until([&] { return view.stepped("Checking download engine"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(view.stepped("Available update skipped ..."));
    EXPECT_EQ(bundle->resumes, 0);
}

TEST_F(UpdateFixture, UnderFullAutomaticTheUpdateGoesOnWithoutAQuestion) {
    start_with({"-u", "auto"});
    sequence->OnOnlineBundleNotify(bundle, EOnlineBundleStatus::obs_update_available);
    executor->run_pending();
    EXPECT_EQ(bundle->cancels, 0);
    EXPECT_TRUE(view.notices.empty());
    EXPECT_TRUE(view.stepped("Update available ..."));
    EXPECT_FALSE(view.stepped("Checking download engine"));
}

TEST_F(UpdateFixture, AnsweringUpdateResumesAndFollowsTheProgress) {
    start_with({});
    sequence->OnOnlineBundleNotify(bundle, EOnlineBundleStatus::obs_update_available);
    executor->run_pending();
    ASSERT_EQ(view.notices.size(), 1U);
    view.notices.front().on_answer(mr_update);
    EXPECT_EQ(bundle->resumes, 1);
    EXPECT_EQ(view.progress, 40);
    // A failed update with both engines present reports it, escaped, and goes on.
    sequence->OnOnlineBundleNotify(bundle, EOnlineBundleStatus::obs_updating_failed);
    ASSERT_TRUE(
        executor->run_until([&] { return view.stepped("Checking download engine"); }, std::chrono::seconds(60)));
    ASSERT_EQ(view.notices.size(), 2U);
    EXPECT_EQ(view.notices.back().uid, "update_failed");
    EXPECT_FALSE(view.notices.back().shutdown_on_close);
    EXPECT_NE(view.notices.back().body.find("&lt;b&gt;server said no&lt;/b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace zorv
