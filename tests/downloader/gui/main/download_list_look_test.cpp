#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTimer>
#include <QTreeView>

#include "downloader/gui/main/main.download_list.hpp"
#include "downloader/gui/main/main.forms.hpp"
#include "downloader/gui/main/main.main_form.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/args_parser.hpp"
#include "tests/downloader/gui/main/fake_job.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

// A job that stands still in one state, so that every kind of row can be drawn side by side.
class StillJob final : public test::FakeJob {
public:
    StillJob(eydl_state state, std::string title, TProgressBloc progress, std::string message = {}) {
        state_ = state;
        progress_ = std::move(progress);
        message_ = std::move(message);
        info_.title = std::move(title);
        progress_.request.url = "https://videos.example/" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        progress_.user_wanted = true;
        info_.duration = 754;
        info_.width = 1920;
        info_.height = 1080;
        info_.ext = "mp4";
        info_._type = "video";
        info_.id = "v";
        // Two videos and audio in two languages, so that the selected row's editors have choices to show.
        for (const auto& [id, height, language] : {std::tuple{"hd", 1080, ""}, std::tuple{"sd", 360, ""},
                                                   std::tuple{"en", 0, "en"}, std::tuple{"fr", 0, "fr"}}) {
            Tydl_stream_spec stream;
            stream.format_id = id;
            stream.height = height;
            stream.width = height * 16 / 9;
            stream.vcodec = height > 0 ? "avc1" : "none";
            stream.acodec = height > 0 ? "none" : "mp4a.40.2";
            stream.abr = height > 0 ? 0 : 128;
            stream.ext = height > 0 ? "mp4" : "m4a";
            stream.language = language;
            info_.streams.push_back(stream);
        }
        info_.automatic_captions = {{"de", {{"vtt", "", "https://videos.example/de.vtt"}}}};
        progress_.user_format = "hd+en";
        progress_.subtitles_wanted = "auto-de";
    }
    [[nodiscard]] std::string finish_target() const override { return "/home/me/Videos/" + info_.title + ".mp4"; }
};

std::vector<std::shared_ptr<Ivideo_downloader>> one_of_each(const test::Sandbox& sandbox) {
    TProgressBloc analysing;
    TProgressBloc ready;
    ready.streams.resize(1);
    ready.streams[0].expected_size = 48 << 20;
    TProgressBloc downloading;
    downloading.global_progress = 18.5 * (1 << 20);
    downloading.global_total = 48 << 20;
    downloading.ydl_progress.have_speed = true;
    downloading.ydl_progress.speed = 2.4 * (1 << 20);
    downloading.ydl_progress.have_eta = true;
    downloading.ydl_progress.eta = 13;
    TProgressBloc converting;
    converting.global_progress = 30;
    converting.global_total = 754;
    TProgressBloc stopped = downloading;
    TProgressBloc done;
    done.final_fqpath = sandbox.write("OUT/Evening walk by the sea.mp4", std::string(3 << 20, 'x'));
    return {
        std::make_shared<StillJob>(eydl_state::yst_info_fetching, "https://videos.example/watch?v=abc", analysing),
        std::make_shared<StillJob>(eydl_state::yst_info_avail, "How to build a wooden boat", ready),
        std::make_shared<StillJob>(eydl_state::yst_downloading, "Mountain timelapse in 4K", downloading),
        std::make_shared<StillJob>(eydl_state::yst_postprocessing, "Concert in the park", converting),
        std::make_shared<StillJob>(eydl_state::yst_finishing, "Harbour at dawn", converting),
        std::make_shared<StillJob>(eydl_state::yst_download_stopped,
                                   "A very long title that goes on and on "
                                   "about the making of a documentary film in many parts",
                                   stopped),
        std::make_shared<StillJob>(eydl_state::yst_download_failed, "<b>Tom & Jerry</b> %s $(x)", TProgressBloc{},
                                   "The video is not available: HTTP Error 404. Check the address and retry."),
        std::make_shared<StillJob>(eydl_state::yst_done, "Evening walk by the sea", done),
    };
}

// Draws the window empty and with a row of each kind, in both themes and at two scales. The pictures go into the
// sandbox, or into the folder that ZORV_SHOTS names, for a person to look at.
TEST(DownloadListLook, EveryKindOfRowIsDrawnInBothThemesAndScales) {
    const test::Sandbox sandbox;
    test::qt_application();
    theme().attach(*qApp);
    install_qt_main_thread();
    get_argument_parser()->set_command_line(std::vector<std::string>{"ZorvDownloader"});
    get_app_settings()->build_settings(sandbox.path("settings.json"), declare_downloader_settings);
    ASSERT_TRUE(get_app_settings()->wait_settings_loaded(10'000));
    const char* wanted = std::getenv("ZORV_SHOTS");
    const std::string folder = wanted != nullptr ? std::string(wanted) : sandbox.make_folder("shots");
    auto repository = ydl_wrapper::get_download_repository(false);
    repository->set_blocked(true);
    const auto jobs = one_of_each(sandbox);
    for (const double scale : {1.0, 2.0}) {
        for (const std::string_view name : {"light", "dark"}) {
            theme().apply(name);
            theme().set_scale(scale);
            TZorvDownloaderMainForm window(repository, {});
            window.show();
            test::process_events_for(50);
            const std::string suffix = std::string(name) + "-" + std::to_string(static_cast<int>(scale));
            const auto shot_path = [&](std::string_view kind) {
                std::string path = folder;
                path.append("/").append(kind).append("-").append(suffix).append(".png");
                return QString::fromStdString(path);
            };
            const QImage empty = window.grab().toImage();
            ASSERT_TRUE(empty.save(shot_path("empty")));
            for (const auto& job : jobs) {
                window.list_model().announce(job);
            }
            window.list_model().drain_pending();
            window.list_model().set_question(jobs[4], "A file of that name is already there");
            window.list_view().setCurrentIndex(window.list_model().index(2, 0));
            test::process_events_for(50);
            ASSERT_EQ(window.list_model().rowCount(), static_cast<int>(jobs.size()));
            const QImage full = window.grab().toImage();
            ASSERT_TRUE(full.save(shot_path("list")));
            EXPECT_NE(full, empty);
            // The row that waits for its start offers its choices.
            window.list_view().setCurrentIndex(window.list_model().index(1, 0));
            test::process_events_for(50);
            const QImage editing = window.grab().toImage();
            ASSERT_TRUE(editing.save(shot_path("editors")));
            EXPECT_NE(editing, full);

            // The forms of a download: its information with the file name, adding one by hand with a credential, and
            // the question before a browser is ended for its cookies.
            const auto shoot = [&](QWidget& form, const std::string& name) {
                form.show();
                test::process_events_for(50);
                EXPECT_TRUE(form.grab().save(shot_path(name)));
            };
            {
                TInfosForm infos(&window, jobs[1], repository);
                shoot(infos, "infos");
                TFormAdvancedAdd add(&window, repository);
                shoot(add, "add");
                auto* kinds = add.findChild<QComboBox*>("ComboBoxCredentialType");
                ASSERT_NE(kinds, nullptr);
                kinds->setCurrentIndex(kinds->findText("Username / Password"));
                emit kinds->activated(kinds->currentIndex());
                shoot(add, "add-credential");
            }
            QTimer::singleShot(100, [&] {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    shoot(*box, "browser-question");
                    box->close();
                }
            });
            Tydl_browser_item browser;
            browser.browser_name = "Chromium";
            EXPECT_FALSE(window.ask_browser_close(browser));
        }
    }
}

}  // namespace
}  // namespace zorv
