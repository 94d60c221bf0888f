#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log_objects.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/gui.startup_sequence.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/utils.tvalue.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "tests/downloader/gui/logic/french_translation.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

/// The test's thread is the main thread; posted work waits until the test runs it.
class MainQueue {
public:
    MainQueue() { install_main_thread(executor_); }
    ~MainQueue() { install_main_thread(nullptr); }
    bool run_until(const std::function<bool()>& done) { return executor_->run_until(done, std::chrono::seconds(60)); }
    void drain() { (void)executor_->run_pending(); }

private:
    std::shared_ptr<TManualMainThread> executor_ = std::make_shared<TManualMainThread>();
};

/// Once per test program, after the engine's own globals (the dispatchers' registry among them) exist, so that it
/// ends before them.
void start_log_engine() {
    static const bool started = [] {
        std::vector<std::string> files;
        (void)get_used_log_files(files);
        static const TLogEngineGuard engine;
        return true;
    }();
    (void)started;
}

/// What the splash was asked to show and do, in order.
class RecordingView final : public ISplashView {
public:
    void show_step(std::string_view html) override { record("step " + std::string(html)); }
    void show_status(std::string_view html) override { record("status " + std::string(html)); }
    void set_progress(std::int32_t, std::int32_t) override {}
    void set_progress_visible(bool) override {}
    bool create_form(EStartupForm form) override {
        record("form " + std::to_string(static_cast<int>(form)));
        return form == EStartupForm::main_window;
    }
    void start_dialogs() override { record("dialogs"); }
    void apply_theme(std::string_view theme) override { record("theme " + std::string(theme)); }
    void apply_scale(float scale) override { record("scale " + std::to_string(scale)); }
    void hand_over() override { record("hand over"); }
    void open_settings() override { record("settings"); }
    void push_notice(TStartupNotice notice) override {
        record("notice " + notice.uid);
        notices.push_back(std::move(notice));
    }

    [[nodiscard]] std::size_t count(std::string_view prefix) const {
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string& event) { return event.starts_with(prefix); });
    }
    [[nodiscard]] std::ptrdiff_t position(std::string_view prefix) const {
        const auto found = std::find_if(events.begin(), events.end(),
                                        [&](const std::string& event) { return event.starts_with(prefix); });
        return found == events.end() ? -1 : found - events.begin();
    }

    std::vector<std::string> events;
    std::vector<TStartupNotice> notices;

private:
    void record(std::string event) { events.push_back(std::move(event)); }
};

/// A fresh home with its own folders, the settings loaded from it, and PATH holding only what the test gives it. The
/// settings store is the process's own, built once as in the program: each test begins with `alone`, which runs it
/// in a process of its own unless it is alone already.
class StartupFixture : public ::testing::Test {
protected:
    /// True, with the home and the settings made, in the process that runs this test alone.
    bool alone() {
        if (!test::alone_in_process()) {
            return false;
        }
        start_log_engine();
        tools = home.make_folder("tools");
        home.set_variable("PATH", tools);
        work = home.make_folder("work");
        target = home.make_folder("target");
        get_argument_parser()->set_command_line({"--working_folder", work, "--target_folder", target});
        settings_built = init_settings();
        EXPECT_TRUE(settings_built);
        return settings_built;
    }
    void TearDown() override {
        if (sequence) {
            sequence->wait_for_workers();
        }
        if (settings_built) {
            close_settings();
        }
    }

    void with_engines() {
        for (const char* tool : {"yt-dlp", "ffmpeg"}) {
            std::filesystem::create_symlink(std::string("/usr/bin/") + tool, tools + "/" + tool);
        }
    }

    /// The sequence from the fade-in to the hand-over or the fatal dialog.
    void run_start() {
        sequence = std::make_shared<TStartupSequence>(view);
        sequence->construct();
        ASSERT_TRUE(sequence->first_init());
        ASSERT_TRUE(queue.run_until([&] { return view.count("hand over") > 0 || !view.notices.empty(); }));
    }

    Sandbox home;
    std::string tools, work, target;
    MainQueue queue;
    RecordingView view;
    std::shared_ptr<TStartupSequence> sequence;
    bool settings_built = false;
};

TEST(StartupTexts, TitlesScalesAndThemes) {
    std::string forty_two;
    std::string forty_three;
    for (int i = 0; i < 42; ++i) {
        forty_two += "\xE6\x97\xA5";  // one CJK character, three bytes
    }
    forty_three = forty_two + "x";
    EXPECT_EQ(shorten_title(forty_two), forty_two);
    EXPECT_EQ(shorten_title(forty_three), forty_two.substr(0, 36 * 3) + " [...]");

    const struct {
        float given;
        float applied;
    } scales[] = {
        {1.25F, 1.25F}, {0.0F, 0.5F}, {-3.0F, 0.5F}, {9.0F, 4.0F}, {std::numeric_limits<float>::quiet_NaN(), 1.0F}};
    for (const auto& scale : scales) {
        EXPECT_EQ(clamp_scale(scale.given), scale.applied) << scale.given;
    }
    for (const std::string_view theme : {"dark", "light"}) {
        EXPECT_TRUE(is_known_theme(theme));
    }
    for (const std::string_view theme : {"", "Dark", "blue"}) {
        EXPECT_FALSE(is_known_theme(theme));
    }
    EXPECT_EQ(splash_step_html(""), "");
    EXPECT_EQ(splash_step_html("a"), "<div id=\"splash-version\">a</div>");
}

// A settings file or a log that can't be written names its folder, as text, and why; the program goes on, so Close is
// the answer.
TEST(StartupTexts, AFileThatCantBeWrittenSaysWhereAndWhy) {
    struct Case {
        std::string_view uid;
        std::string_view title;
        std::string file;
        std::string escaped;  // its folder as the dialog shows it
        TStartupNotice (*notice)(std::string_view, OsError);
    };
    const std::string folder = "/home/<b>me</b>/.config/Zorv/Zorv Downloader/6";
    const std::string escaped = "/home/&lt;b&gt;me&lt;/b&gt;/.config/Zorv/Zorv Downloader/6";
    for (const Case& c : {Case{"settings_not_saved", "Your settings can't be saved", folder + "/settings.json", escaped,
                               &settings_not_saved_notice},
                          Case{"log_not_written", "The log can't be written", folder + "/log/zdl6.log",
                               escaped + "/log", &log_not_written_notice}}) {
        SCOPED_TRACE(c.uid);
        const TStartupNotice full = c.notice(c.file, os_error::disk_full);
        EXPECT_EQ(full.uid, c.uid);
        EXPECT_NE(full.title.find(c.title), std::string::npos) << full.title;
        EXPECT_NE(full.body.find("The disk of the folder " + c.escaped + " is full"), std::string::npos) << full.body;
        EXPECT_EQ(full.buttons, std::vector<int>{mr_close});
        const TStartupNotice closed = c.notice(c.file, os_error::write_protect);
        EXPECT_NE(closed.body.find(c.escaped + " can't be written: Read-only file system."), std::string::npos)
            << closed.body;
        EXPECT_EQ(closed.body.find("is full"), std::string::npos);
    }
}

TEST_F(StartupFixture, WithoutServiceTheCheckIsSkippedAndTheMainWindowFollows) {
    if (!alone()) {
        return;
    }
    with_engines();
    // As on a first start, the program's folders do not exist yet.
    const std::string fresh = home.path("fresh/work");
    ASSERT_TRUE(get_app_settings()->commit_value("working_folder", TValue::from(fresh)));
    run_start();
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    EXPECT_TRUE(view.notices.empty());
    EXPECT_EQ(view.count("hand over"), 1U);
    EXPECT_EQ(view.count("settings"), 0U);
    // Every form is asked for once, in order, after the skipped check and the engine check.
    const auto skipped = view.position("step <div id=\"splash-version\">update check skipped ...");
    const auto engines = view.position("step <div id=\"splash-version\">Checking download engine ...");
    const auto versions = view.position("status <div id=\"splash-mesg\">engines: dl:");
    ASSERT_GE(skipped, 0);
    EXPECT_GT(engines, skipped);
    EXPECT_GT(versions, engines);
    std::ptrdiff_t last = versions;
    for (const TStartupFormStep& step : startup_form_steps()) {
        const auto made = view.position("form " + std::to_string(static_cast<int>(step.form)));
        EXPECT_GT(made, last);
        last = made;
    }
    EXPECT_GT(view.position("hand over"), last);
    EXPECT_EQ(view.count("dialogs"), 1U);
    EXPECT_EQ(view.events.front(), "theme light");
    EXPECT_TRUE(sequence->init_completed());
}

TEST_F(StartupFixture, MissingEnginesEndInTheFatalDialogOnly) {
    if (!alone()) {
        return;
    }
    std::filesystem::create_symlink("/usr/bin/ffmpeg", tools + "/ffmpeg");
    run_start();
    ASSERT_EQ(view.notices.size(), 1U);
    const TStartupNotice& notice = view.notices.front();
    EXPECT_EQ(notice.uid, "engine_error");
    EXPECT_TRUE(notice.shutdown_on_close);
    EXPECT_EQ(notice.buttons, (std::vector<int>{mr_open_log, mr_close}));
    EXPECT_NE(notice.body.find("download module: <strong>NOT FOUND</strong>"), std::string::npos);
    EXPECT_NE(notice.body.find("[" + tools + "/ffmpeg]"), std::string::npos);
    EXPECT_EQ(view.count("form "), 0U);
    EXPECT_EQ(view.count("hand over"), 0U);
    // Later reports of the bundle never run the check again.
    sequence->status_changed(nullptr, EOnlineBundleStatus::obs_uptodate);
    sequence->launch_engine_check();
    queue.drain();
    EXPECT_EQ(view.count("step <div id=\"splash-version\">Checking download engine"), 1U);
    EXPECT_EQ(view.notices.size(), 1U);
}

TEST_F(StartupFixture, AFolderInTheWayOfTheTestFileIsReportedAndOpensTheSettings) {
    if (!alone()) {
        return;
    }
    with_engines();
    (void)home.make_folder("target/test");
    run_start();
    ASSERT_TRUE(queue.run_until([&] { return view.count("settings") > 0; }));
    ASSERT_EQ(view.notices.size(), 1U);
    const TStartupNotice& notice = view.notices.front();
    EXPECT_EQ(notice.uid, "touch_check");
    EXPECT_EQ(notice.title, "<H1 id=\"diagtitle\">Error</H1>");
    EXPECT_FALSE(notice.shutdown_on_close);
    EXPECT_EQ(notice.buttons, (std::vector<int>{mr_open_log, mr_close}));
    for (const std::string& part :
         {std::string("Write access check failed"), "Cannot create file &quot;" + target + "/&quot;: It is a directory",
          std::string("Reason: FILE OBSTRUCTION"),
          std::string("Solution: Chose another file name or remove the directory")}) {
        EXPECT_NE(notice.body.find(part), std::string::npos) << part << "\n" << notice.body;
    }
    EXPECT_GT(view.position("settings"), view.position("hand over"));
}

TEST_F(StartupFixture, AFailingWorkingFolderSkipsTheTargetAndMarkupInItsNameStaysText) {
    if (!alone()) {
        return;
    }
    with_engines();
    const auto repository = ydl_wrapper::get_download_repository(false);
    sequence = std::make_shared<TStartupSequence>(view);
    // A folder that can't be made (a file stands on its way), named like markup that would load a local picture.
    (void)home.write("blocker", "");
    const std::string missing = home.path("blocker/<img src=x>");
    ASSERT_TRUE(get_app_settings()->commit_value("working_folder", TValue::from(missing)));
    (void)home.make_folder("target/test");
    sequence->update_repo_settings(repository);
    ASSERT_TRUE(queue.run_until([&] { return !view.notices.empty(); }));
    ASSERT_EQ(view.notices.size(), 1U);
    const std::string& body = view.notices.front().body;
    EXPECT_EQ(body.find("<img"), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;img src=x&gt;"), std::string::npos) << body;
    EXPECT_EQ(body.find("FILE OBSTRUCTION"), std::string::npos) << "the target folder was tested too";
    EXPECT_TRUE(sequence->open_settings_at_hand_over());

    // A second failing check adds the heading line before its record.
    sequence->update_repo_settings(repository);
    ASSERT_TRUE(queue.run_until([&] { return view.notices.size() == 2; }));
    EXPECT_NE(view.notices.back().body.find("Check write access"), std::string::npos);
}

TEST_F(StartupFixture, TheStoredCredentialsReplaceTheRepositorysSet) {
    if (!alone()) {
        return;
    }
    const auto repository = ydl_wrapper::get_download_repository(false);
    TCredential old_one;
    old_one.friendly_name = "old";
    old_one.match_string = "old\\.example";
    old_one.credential_type = ECredentialType::ct_netrc;
    repository->add_credential(old_one, true);
    TCredential stored = old_one;
    stored.friendly_name = "new";
    stored.match_string = "new\\.example";
    ASSERT_TRUE(get_app_settings()->commit_value("auth_credentials", TValue::from(std::vector<TCredential>{stored})));
    sequence = std::make_shared<TStartupSequence>(view);
    sequence->update_repo_settings(repository);
    EXPECT_EQ(repository->match_credential("https://old.example/v").credential_type, ECredentialType::ct_noauth);
    EXPECT_EQ(repository->match_credential("https://new.example/v").friendly_name, "new");
    EXPECT_EQ(repository->working_folder(), work);
    EXPECT_EQ(repository->final_folder(), target);
}

TEST_F(StartupFixture, ThemeAndScaleFollowTheirSettingsOnTheMainThread) {
    if (!alone()) {
        return;
    }
    sequence = std::make_shared<TStartupSequence>(view);
    sequence->construct();
    ASSERT_TRUE(sequence->first_init());
    view.events.clear();
    std::jthread other([] {
        (void)get_app_settings()->commit_value("gui_theme", TValue::from(std::string("dark")));
        (void)get_app_settings()->commit_value("gui_theme", TValue::from(std::string("blue")));
        (void)get_app_settings()->commit_value("gui_scale", TValue::from(1.25));
    });
    other.join();
    EXPECT_TRUE(view.events.empty()) << "changed off the main thread";
    ASSERT_TRUE(queue.run_until([&] { return view.count("scale") > 0; }));
    EXPECT_EQ(view.count("theme"), 1U);
    EXPECT_EQ(sequence->current_theme(), "dark");
    EXPECT_FLOAT_EQ(sequence->current_scale(), 1.25F);
}

TEST_F(StartupFixture, TheChosenLanguageLoadsWhenItsSettingChanges) {
    if (!alone()) {
        return;
    }
    test::put_french_translation(home);
    ASSERT_TRUE(get_app_settings()->commit_value("lang_langid", TValue::from(std::string("en"))));
    const std::shared_ptr<TTranslationParser> parser = test::register_french_parser(home);
    ASSERT_TRUE(parser);
    std::vector<ITranslationRef> applied;
    const auto language = std::make_shared<TFormLanguage>(
        TFormLanguage::TClients{{}, [&](const ITranslationRef& tx) { applied.push_back(tx); }});
    sequence = std::make_shared<TStartupSequence>(view);
    sequence->set_language(language);
    sequence->construct();
    ASSERT_TRUE(sequence->first_init());
    language->start(home.path("lang"));
    // The list is in and English needs no load: only the setting's change can load French.
    parser->wait();
    queue.drain();
    EXPECT_TRUE(applied.empty());
    std::jthread other(
        [] { (void)get_app_settings()->commit_value("lang_langid", TValue::from(std::string("fr-FR"))); });
    other.join();
    ASSERT_TRUE(queue.run_until([&] { return !applied.empty(); }));
    EXPECT_EQ(applied.back()->locale()->language_code(), "fr-FR");
    parser->wait();
    queue.drain();
    // The main window's reload of the user's own translation loads it again.
    EXPECT_FALSE(sequence->start_load_translation(false));
    EXPECT_TRUE(sequence->start_load_translation(true));
    const std::size_t before = applied.size();
    ASSERT_TRUE(queue.run_until([&] { return applied.size() > before; }));
    parser->wait();
    queue.drain();
    // The forms made after the translation was applied get it too, and the step line says so.
    EXPECT_LT(view.position("step <div id=\"splash-version\">applying translation ..."), 0);
    sequence->load_all_forms();
    EXPECT_GE(view.position("step <div id=\"splash-version\">applying translation ..."), 0);
    sequence->wait_for_workers();
    queue.drain();
    set_translator(nullptr);
    (void)clear_translation_parser();
}

}  // namespace
}  // namespace zorv
