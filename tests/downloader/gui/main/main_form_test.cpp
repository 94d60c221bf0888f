#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include "core/base/core_interfaces.hpp"
#include "core/log/log_objects.hpp"
#include "downloader/gui/dialogs/frame_credential_editor.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/main/main.download_list.hpp"
#include "downloader/gui/main/main.forms.hpp"
#include "downloader/gui/main/main.main_form.hpp"
#include "downloader/gui/widgets/gui.localisation_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/settings/args_parser.hpp"
#include "tests/downloader/gui/main/fake_job.hpp"
#include "tests/downloader/gui/widgets/translation_files.hpp"
#include "tests/support/marking_translator.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

class RadarItem final : public IDownloadItemToParse {
public:
    explicit RadarItem(std::string url, std::string page_title = {})
        : url_(std::move(url)), page_title_(std::move(page_title)) {}
    [[nodiscard]] std::string content_type() const override { return "video/mp4"; }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> headers() const override {
        return {{"Referer", "http://127.0.0.1/"}};
    }
    [[nodiscard]] bool silent() const override { return true; }
    [[nodiscard]] std::string url() const override { return url_; }
    [[nodiscard]] std::string page_title() const override { return page_title_; }

private:
    std::string url_;
    std::string page_title_;
};

// A radar whose proxy is installed and starts: the window's radar mode can be chosen.
class ReadyRadar final : public IRadarMediaClient {
public:
    [[nodiscard]] ERadarModeState radar_state() const override { return ERadarModeState::radar_active; }
    [[nodiscard]] std::shared_ptr<ILogGroup> lognode() const override { return nullptr; }
    [[nodiscard]] std::shared_ptr<iproxy_api_client> api() const override { return nullptr; }
    [[nodiscard]] std::vector<std::shared_ptr<ISiteSpecifics>> SiteSpecifics() const override { return {}; }
    bool proxy_check_cert() override { return true; }
    bool proxy_check_files() override { return true; }
    bool proxy_start_install() override { return true; }
    void launch_proxy() override {}
    void shutdown_proxy() override {}
    void clear_gui() override {}
    void update_site_rules_from_settings() override {}
    [[nodiscard]] TRadarInstallReport install_report() const override { return {}; }
};

// Every case runs in a process of its own, so each builds the process-wide settings from its own command line.
class MainFormTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> options, bool blocked, TMainFormServices services = {}) {
        test::qt_application();
        theme().attach(*qApp);
        install_qt_main_thread();
        ydl_wrapper::locate_engines(false);
        const std::string out = sandbox.make_folder("OUT");
        const std::string work = sandbox.make_folder("WORK");
        std::vector<std::string> line{"ZorvDownloader", "-o", out, "-wf", work};
        line.insert(line.end(), options.begin(), options.end());
        get_argument_parser()->set_command_line(line);
        get_app_settings()->build_settings(sandbox.path("settings.json"), declare_downloader_settings);
        ASSERT_TRUE(get_app_settings()->wait_settings_loaded(10'000));
        repository->set_working_folder(work);
        repository->set_final_folder(out);
        repository->set_blocked(blocked);
        window = create_main_form(repository, std::move(services));
        window->show();
        window->post_init_start();
    }

    /// The next start of the program: a new repository and window take back the jobs of the working folder.
    void restart() {
        repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(sandbox.path("WORK"));
        repository->set_final_folder(sandbox.path("OUT"));
        window = create_main_form(repository, {});
        window->post_init_start();
    }

    /// The target question that is open, once a download of clip2.mp4 (`other`) was added while it was: the first
    /// time one is seen, `other` is added and nothing is given.
    TFrmTargetFileChoice* question_beside(std::shared_ptr<Ivideo_downloader>& other) {
        auto* form = qobject_cast<TFrmTargetFileChoice*>(QApplication::activeModalWidget());
        if (form != nullptr && other == nullptr) {
            other = window->analyse_url(site.url("clip2.mp4"), erequest_origin::request_origin_user).job;
            return nullptr;
        }
        return form;
    }

    [[nodiscard]] int rows() const { return window->list_model().rowCount(); }
    [[nodiscard]] std::shared_ptr<Ivideo_downloader> job_at(int row) const {
        return window->list_model().row_of(window->list_model().index(row, 0))->job;
    }
    bool wait_for_state(const std::shared_ptr<Ivideo_downloader>& job, eydl_state state) {
        return test::process_events_until([&] { return job->state() == state; }, 180'000);
    }

    test::Sandbox sandbox;
    test::MediaSite site{sandbox};
    std::shared_ptr<IDownloadRepository> repository = ydl_wrapper::get_download_repository(false);
    std::unique_ptr<TZorvDownloaderMainForm> window;
};

// The commands that trust the radar's authority by hand hold long paths: each shows whole, in both messages.
TEST(RadarMessage, EveryCommandShowsWhole) {
    test::qt_application();
    theme().attach(*qApp);
    TRadarInstallReport report;
    report.problem = "No polkit service answers.";
    report.manual_commands = "certutil -d 'sql:/home/someone/.pki/nssdb' -A -t C,, -n 'Zorv Downloader Proxy' -i '" +
                             std::string(300, 'x') + "/Zorv_Downloader_Proxy.crt'\nsudo update-ca-certificates";
    for (const bool browsers_only : {false, true}) {
        QMessageBox box;
        fill_radar_install_message(box, report, browsers_only);
        box.addButton(QMessageBox::Ok);
        box.show();
        for (QAbstractButton* button : box.findChildren<QAbstractButton*>()) {
            if (button->text().startsWith("Show Details")) {
                button->click();
            }
        }
        QCoreApplication::processEvents();
        auto* text = box.findChild<QTextEdit*>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText().toStdString(), report.manual_commands);
        EXPECT_TRUE(text->isVisible());
        EXPECT_LE(text->document()->size().width(), text->viewport()->width() + 1) << "nothing is cut at the right";
        EXPECT_GE(text->viewport()->height(), text->document()->size().height()) << "nor at the bottom";
    }
}

TEST_F(MainFormTest, ATypedAddressEndsAsAPlayableFileWithoutAClick) {
    start({"-a"}, false);
    QTest::keyClicks(&window->address_field(), QString::fromStdString(site.url("clip.mp4")));
    QTest::keyClick(&window->address_field(), Qt::Key_Return);
    ASSERT_EQ(rows(), 1);
    EXPECT_TRUE(window->address_field().text().isEmpty());
    const auto job = job_at(0);
    ASSERT_TRUE(wait_for_state(job, eydl_state::yst_done)) << state_to_text(job->state()) << " " << job->message();
    const std::string path = job->progress().final_fqpath;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), sandbox.path("OUT"));
    EXPECT_EQ(test::output_of({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path}),
              "video\naudio\n");
    // The row hears of the end on a later turn of the loop.
    const auto index = window->list_model().index(0, 0);
    EXPECT_TRUE(test::process_events_until(
        [&] { return index.data(TDownloadListModel::StateRole).toInt() == static_cast<int>(eydl_state::yst_done); },
        10'000));
}

TEST_F(MainFormTest, EachWayInMakesOneRowWithItsOriginAndTheWindowFitsItsScreen) {
    start({}, true);
    // Each mode says what brings the first download.
    const auto* hint = window->findChild<QLabel*>("EmptyHint");
    ASSERT_NE(hint, nullptr);
    std::set<QString> hints;
    for (const EDownloadMode mode : {EDownloadMode::Manual, EDownloadMode::Clipboard}) {
        window->select_mode(mode);
        hints.insert(hint->text());
    }
    EXPECT_EQ(hints.size(), 2U);
    EXPECT_TRUE(hint->text().contains("Copy")) << hint->text().toStdString();

    // The tools give way on a narrow screen: the window can be made as narrow as the screen.
    const QRect area = window->screen()->availableGeometry();
    EXPECT_LE(window->minimumSizeHint().width(), area.width());
    Theme::fit_on_screen(*window, area.center());
    EXPECT_LE(window->width(), area.width());
    window->select_mode(EDownloadMode::Manual);

    const auto origin_of = [this](int row) { return job_at(row)->full_request().origin; };

    QTest::keyClicks(&window->address_field(), "typed.example/v");
    QTest::keyClick(&window->address_field(), Qt::Key_Return);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(job_at(0)->full_request().url, "https://typed.example/v");
    EXPECT_EQ(origin_of(0), erequest_origin::request_origin_user);

    QGuiApplication::clipboard()->setText("https://pasted.example/v");
    window->findChild<QPushButton*>("PasteButton")->click();
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(origin_of(1), erequest_origin::request_origin_user);

    QMimeData dropped;
    dropped.setUrls({QUrl("https://dropped.example/v")});
    dropped.setText("https://not-this.example/v");
    window->add_dropped(dropped);
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(job_at(2)->full_request().url, "https://dropped.example/v");

    // In manual mode a copied address makes no row; in clipboard mode it does, but not what was there before.
    QGuiApplication::clipboard()->setText("https://copied.example/manual");
    test::process_events_for(1200);
    EXPECT_EQ(rows(), 3);
    window->select_mode(EDownloadMode::Clipboard);
    test::process_events_for(1200);
    EXPECT_EQ(rows(), 3);
    QGuiApplication::clipboard()->setText("look at https://copied.example/v please");
    ASSERT_TRUE(test::process_events_until([this] { return rows() == 4; }, 5000));
    EXPECT_EQ(job_at(3)->full_request().url, "https://copied.example/v");
    EXPECT_EQ(origin_of(3), erequest_origin::request_origin_clipboard);
    window->select_mode(EDownloadMode::Manual);

    // The radar calls from a thread of its own.
    std::thread radar([radar = window->radar_interface()] {
        radar->DoRadarMediaFound(std::make_shared<RadarItem>("https://found.example/m.mp4"));
    });
    radar.join();
    ASSERT_TRUE(test::process_events_until([this] { return rows() == 5; }, 5000));
    EXPECT_EQ(origin_of(4), erequest_origin::request_origin_radar);
    EXPECT_EQ(window->list_model().index(4, 0).data(Qt::DisplayRole).toString(), "Autodetected download #1");

    // A refusal goes to the status line, and nothing is added.
    QTest::keyClicks(&window->address_field(), "localhost/x");
    QTest::keyClick(&window->address_field(), Qt::Key_Return);
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(window->statusBar()->currentMessage(), "\"localhost/x\" ignored: it's not a valid link");
}

// Answers the next question of form `Form` with the button of `caption` once it shows; a timer of its own looks for
// it, as the question runs a loop of its own.
template <class Form>
void answer_question(const QString& caption) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, caption] {
        auto* form = qobject_cast<Form*>(QApplication::activeModalWidget());
        if (form == nullptr) {
            return;
        }
        poll->deleteLater();
        poll->stop();
        for (auto* button : form->template findChildren<QPushButton*>()) {
            if (button->text() == caption) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption.toStdString();
        form->reject();
    });
    poll->start(20);
}

void answer_target_question(const QString& caption) {
    answer_question<TFrmTargetFileChoice>(caption);
}

TEST_F(MainFormTest, AnExistingTargetIsNeverReplacedWithoutTheUsersAnswer) {
    start({"-a"}, false);
    const std::string existing = sandbox.path("OUT") + "/clip.mp4";
    struct Case {
        QString caption;
        std::string result;  ///< the job's final file
        bool old_bytes_stay;
    };
    const Case cases[] = {
        {"Rename", sandbox.path("OUT") + "/clip(1).mp4", true},
        {"Keep the existing file", existing, true},
        {"Cancel", "", true},
        {"Replace", existing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        std::filesystem::remove(sandbox.path("OUT") + "/clip(1).mp4");
        (void)sandbox.write("OUT/clip.mp4", "old bytes");
        for (const auto& job : repository->jobs()) {
            window->remove_download(job);
        }
        answer_target_question(c.caption);
        (void)window->analyse_url(site.url("clip.mp4"), erequest_origin::request_origin_user);
        const auto job = job_at(0);
        const eydl_state end = c.result.empty() ? eydl_state::yst_postprocess_stopped : eydl_state::yst_done;
        ASSERT_TRUE(wait_for_state(job, end)) << state_to_text(job->state());
        if (!c.result.empty()) {
            EXPECT_EQ(job->progress().final_fqpath, c.result);
        }
        EXPECT_EQ(sandbox.read("OUT/clip.mp4") == "old bytes", c.old_bytes_stay);
    }
}

// Only the download that is asked about waits for its answer: one that finishes while the question is open is saved.
TEST_F(MainFormTest, AnOpenTargetQuestionHoldsOnlyItsOwnDownload) {
    start({"-a"}, false);
    (void)sandbox.write("OUT/clip.mp4", "old bytes");
    std::shared_ptr<Ivideo_downloader> other;
    bool saved_while_asked = false;
    QElapsedTimer asked_for;
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* form = question_beside(other);
        if (form == nullptr) {
            if (other != nullptr && !asked_for.isValid()) {
                asked_for.start();
            }
            return;
        }
        // A download that waits behind the question stays "finishing": give it time enough on a loaded machine.
        if (other->state() != eydl_state::yst_done && asked_for.elapsed() < 60'000) {
            return;
        }
        poll->deleteLater();
        poll->stop();
        saved_while_asked = other->state() == eydl_state::yst_done;
        form->reject();
    });
    poll->start(20);
    const auto asked = window->analyse_url(site.url("clip.mp4"), erequest_origin::request_origin_user).job;
    ASSERT_TRUE(wait_for_state(asked, eydl_state::yst_postprocess_stopped)) << state_to_text(asked->state());
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(saved_while_asked) << state_to_text(other->state());
    EXPECT_EQ(other->progress().final_fqpath, sandbox.path("OUT") + "/clip2.mp4");
    EXPECT_EQ(sandbox.read("OUT/clip.mp4"), "old bytes");
}

// With the radar on, a target question that waits (closed unanswered, or queued behind the open one) is told on its
// row, whose command asks it again; the answer given there saves the file as the question's own answer does.
TEST_F(MainFormTest, WithTheRadarOnAQuestionThatWaitsIsAnsweredFromItsRow) {
    TMainFormServices services;
    services.create_radar = [](const std::shared_ptr<IRadarGuiInterface>&) { return std::make_shared<ReadyRadar>(); };
    start({"-a"}, false, std::move(services));
    window->select_mode(EDownloadMode::Radar);
    ASSERT_EQ(window->download_mode(), EDownloadMode::Radar);
    (void)sandbox.write("OUT/clip.mp4", "old bytes");
    (void)sandbox.write("OUT/clip2.mp4", "other old bytes");
    TDownloadListModel& model = window->list_model();
    const auto row_of = [&](const std::shared_ptr<Ivideo_downloader>& job) {
        return model.row_of(model.index_of(job));
    };
    const auto waits = [&](const std::shared_ptr<Ivideo_downloader>& job) {
        const TDownloadRow* row = row_of(job);
        return row != nullptr && row->status.text == "Waiting for your answer: A file of that name is already there" &&
               !row->commands().empty() && row->commands().front() == ERowCommand::answer;
    };
    auto* delegate = qobject_cast<TDownloadListDelegate*>(window->list_view().itemDelegate());
    ASSERT_NE(delegate, nullptr);

    // The first question stays open until the second download waits behind it; its row's command then opens no
    // second question. Both questions are closed unanswered.
    std::shared_ptr<Ivideo_downloader> first;
    std::shared_ptr<Ivideo_downloader> other;
    // The window hears of a finished download before this test does: once heard, the second one is queued.
    bool other_queued = false;
    QObject::connect(&model, &TDownloadListModel::job_state_changed,
                     [&](const std::shared_ptr<Ivideo_downloader>& job, eydl_state state) {
                         other_queued = other_queued || (job == other && state == eydl_state::yst_finishing);
                     });
    int closed = 0;
    int most_open = 0;
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* form = question_beside(other);
        if (form == nullptr) {
            return;
        }
        if (closed == 0) {
            if (!other_queued) {
                return;
            }
            EXPECT_TRUE(waits(other)) << "the row of a queued question";
            EXPECT_TRUE(waits(first)) << "the row of the open question";
            emit delegate->command(model.index_of(other), ERowCommand::answer);
            const QWidgetList shown = QApplication::topLevelWidgets();
            most_open = static_cast<int>(std::count_if(shown.begin(), shown.end(), [](QWidget* widget) {
                return qobject_cast<TFrmTargetFileChoice*>(widget) != nullptr && widget->isVisible();
            }));
        }
        ++closed;
        if (closed == 2) {
            poll->deleteLater();
            poll->stop();
        }
        form->reject();
    });
    poll->start(20);
    first = window->analyse_url(site.url("clip.mp4"), erequest_origin::request_origin_user).job;
    ASSERT_TRUE(test::process_events_until([&] { return closed == 2 && QApplication::activeModalWidget() == nullptr; },
                                           180'000));
    EXPECT_EQ(most_open, 1);
    for (const auto& job : {first, other}) {
        EXPECT_EQ(job->state(), eydl_state::yst_finishing);
        EXPECT_TRUE(waits(job)) << row_of(job)->status.text;
    }

    // The row's own button asks again; each answer does what it does in the question.
    const auto answer_on_row = [&](const std::shared_ptr<Ivideo_downloader>& job, const QString& caption) {
        const QModelIndex index = model.index_of(job);
        window->list_view().scrollTo(index);
        const auto buttons =
            TDownloadListDelegate::button_rects(window->list_view().visualRect(index), *model.row_of(index));
        ASSERT_FALSE(buttons.empty());
        ASSERT_EQ(buttons.front().first, ERowCommand::answer);
        answer_target_question(caption);
        QTest::mouseClick(window->list_view().viewport(), Qt::LeftButton, {}, buttons.front().second.center());
        ASSERT_TRUE(wait_for_state(job, eydl_state::yst_done)) << state_to_text(job->state());
    };
    answer_on_row(other, "Rename");
    EXPECT_EQ(other->progress().final_fqpath, sandbox.path("OUT") + "/clip2(1).mp4");
    EXPECT_EQ(sandbox.read("OUT/clip2.mp4"), "other old bytes");
    answer_on_row(first, "Replace");
    EXPECT_EQ(first->progress().final_fqpath, sandbox.path("OUT") + "/clip.mp4");
    EXPECT_NE(sandbox.read("OUT/clip.mp4"), "old bytes");
    ASSERT_TRUE(test::process_events_until([&] { return !waits(first) && !waits(other); }, 10'000));
    EXPECT_EQ(row_of(first)->commands().front(), ERowCommand::open);
}

// Keep and Replace stand only beside a file that is there: elsewhere no answer could end the download without it.
TEST(TargetFileChoice, OnlyAnExistingFileCanBeKeptOrReplaced) {
    test::qt_application();
    const test::Sandbox home;
    const std::string target = home.path("Videos/clip.mp4");
    const struct {
        OsError error;
        QString title;
        QStringList buttons;
    } cases[] = {
        {os_error::file_exists, "The file is already there", {"Rename", "Replace", "Keep the existing file", "Cancel"}},
        {os_error::disk_full, "The disk is full", {"Save", "Cancel"}},
        {os_error::write_protect, "The folder can't be written", {"Save", "Cancel"}},
        {os_error::path_not_found, "The file can't be saved", {"Save", "Cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TFrmTargetFileChoice form(nullptr, target, 1000, c.error);
        EXPECT_EQ(form.windowTitle(), c.title);
        QStringList buttons;
        for (const auto* box : form.findChildren<QDialogButtonBox*>()) {
            for (const QAbstractButton* button : box->buttons()) {
                buttons << button->text();
            }
        }
        std::ranges::sort(buttons);
        QStringList expected = c.buttons;
        std::ranges::sort(expected);
        EXPECT_EQ(buttons, expected);
        // The answer is saving where "Save as" says, and Cancel leaves the download waiting.
        EXPECT_EQ(form.choice().answer, ETargetAnswer::cancel);
    }
}

// "Choose ..." opens the program's own file dialog over the question, at the proposed path, and its choice becomes
// the path that the download is saved at.
TEST(TargetFileChoice, ChooseOpensTheProgramsSaveDialogOverTheQuestion) {
    test::qt_application();
    const test::Sandbox home;
    const QString other = QString::fromStdString(home.path("Other"));
    ASSERT_TRUE(QDir().mkpath(other));
    TFrmTargetFileChoice form(nullptr, home.path("Locked/clip.mp4"), 1000, os_error::write_protect);
    form.show();
    auto* path = form.findChild<QLineEdit*>();
    ASSERT_NE(path, nullptr);
    const QFileInfo proposal(path->text());
    ASSERT_TRUE(QDir().mkpath(proposal.absolutePath()));
    // A dialog that runs a loop of its own would hold the test: it is told and closed.
    test::later(form, [] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            modal != nullptr && qobject_cast<TFileSelectDialog*>(modal) == nullptr) {
            ADD_FAILURE() << "a dialog of its own loop";
            modal->reject();
        }
    });
    for (auto* button : form.findChildren<QPushButton*>()) {
        if (button->text() == "Choose ...") {
            button->click();
        }
    }
    auto* dialog = form.findChild<TFileSelectDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->directory().canonicalPath().toStdString(), proposal.absoluteDir().canonicalPath().toStdString());
    EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(), proposal.absoluteFilePath().toStdString());
    dialog->setDirectory(other);
    dialog->selectFile("chosen.mp4");
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(path->text().toStdString(), (other + "/chosen.mp4").toStdString());
    EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, ADoneDownloadAddedAgainFollowsTheRedownloadPolicy) {
    start({"-a"}, false);
    const std::string url = site.url("clip.mp4");
    (void)window->analyse_url(url, erequest_origin::request_origin_user);
    ASSERT_TRUE(wait_for_state(job_at(0), eydl_state::yst_done)) << job_at(0)->message();
    // Restarted jobs only queue from here on.
    repository->set_blocked(true);
    struct Case {
        ERedownloadPolicy policy;
        QString answer;  ///< of the question, under `ask`
        bool remove_file;
        EAddOutcome outcome;
    };
    const Case cases[] = {
        {ERedownloadPolicy::never, {}, false, EAddOutcome::duplicate},
        {ERedownloadPolicy::ask, "No", false, EAddOutcome::duplicate},
        {ERedownloadPolicy::ask, "Download again", false, EAddOutcome::restarted},
        {ERedownloadPolicy::always, {}, false, EAddOutcome::restarted},
        {ERedownloadPolicy::never, {}, true, EAddOutcome::restarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        (void)get_app_settings()->commit_value("redownload_policy", TValue::from(c.policy));
        // Each case starts from a finished job: the one of the first download, or one marked done again.
        auto done = job_at(0);
        if (done->state() != eydl_state::yst_done) {
            window->remove_download(done);
            repository->set_blocked(false);
            (void)window->analyse_url(url, erequest_origin::request_origin_user);
            answer_target_question("Replace");
            ASSERT_TRUE(wait_for_state(job_at(0), eydl_state::yst_done));
            repository->set_blocked(true);
            done = job_at(0);
        }
        if (c.remove_file) {
            std::filesystem::remove(done->progress().final_fqpath);
        }
        if (!c.answer.isEmpty()) {
            answer_question<TFrmRedownload>(c.answer);
        }
        const TAddResult result = window->analyse_url(url, erequest_origin::request_origin_user);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(rows(), 1);
        if (c.outcome == EAddOutcome::duplicate) {
            EXPECT_EQ(result.job, done);
            EXPECT_EQ(window->statusBar()->currentMessage(), "Already added ...");
        } else {
            EXPECT_NE(result.job, done);
            EXPECT_EQ(result.job->state(), eydl_state::yst_info_queue);
        }
    }
}

TEST_F(MainFormTest, AHostileTitleIsShownAsItStands) {
    start({}, false);
    (void)window->analyse_url(site.url("hostile.html"), erequest_origin::request_origin_user);
    const auto job = job_at(0);
    ASSERT_TRUE(wait_for_state(job, eydl_state::yst_info_avail)) << job->message();
    const auto title_of_row = [this] { return window->list_model().index(0, 0).data(Qt::DisplayRole).toString(); };
    // The row hears of the information on a later turn.
    (void)test::process_events_until([&] { return title_of_row().contains("pwned"); }, 10'000);
    const QString title = title_of_row();
    EXPECT_TRUE(title.contains("$(touch pwned) \"q\" <b>R&D é")) << title.toStdString();
    EXPECT_FALSE(std::filesystem::exists(sandbox.path("pwned")));
    TInfosForm form(window.get(), job);
    const QLabel* heading = form.findChild<QLabel*>();
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);

    // The media page reads as facts: the title as it stands, and no fact the page doesn't give.
    const auto* facts = form.findChild<QWidget*>("MediaFacts");
    ASSERT_NE(facts, nullptr);
    std::map<QString, const QLabel*> values;
    for (const QLabel* label : facts->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        if (!label->accessibleName().isEmpty()) {
            values[label->accessibleName()] = label;
        }
        EXPECT_NE(label->text(), "0");
    }
    ASSERT_TRUE(values.contains("Title"));
    EXPECT_TRUE(values["Title"]->text().contains("$(touch pwned) \"q\" <b>R&D é"))
        << values["Title"]->text().toStdString();

    // The log is offered under the title and the day, as one file name in the home folder.
    for (auto* button : form.findChildren<QPushButton*>()) {
        if (button->text() == "Save the log ...") {
            button->click();
        }
    }
    auto* dialog = form.findChild<TFileSelectDialog*>();
    ASSERT_NE(dialog, nullptr);
    const QFileInfo offered(dialog->selectedFiles().value(0));
    EXPECT_EQ(offered.absolutePath(), QDir::home().absolutePath());
    const QString name = offered.fileName();
    EXPECT_TRUE(name.contains("touch pwned")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(" - log " + QDate::currentDate().toString(Qt::ISODate) + ".log")) << name.toStdString();
    EXPECT_FALSE(name.contains(QRegularExpression(R"([/\\|<>:*?"])"))) << name.toStdString();
    static_cast<QDialog*>(dialog)->reject();
}

TEST_F(MainFormTest, APlaylistsEntriesStandOpenUnderIt) {
    start({}, false);
    (void)window->analyse_url(site.url("feed.xml"), erequest_origin::request_origin_user);
    const auto playlist = [this] { return window->list_model().index(0, 0); };
    ASSERT_TRUE(test::process_events_until([&] { return window->list_model().rowCount(playlist()) == 2; }, 180'000))
        << window->list_model().rowCount();
    EXPECT_TRUE(window->list_view().isExpanded(playlist()));
    const QModelIndex entry = window->list_model().index(1, 0, playlist());
    EXPECT_FALSE(window->list_view().visualRect(entry).isEmpty());

    // New entries are ticked; Start and Stop act on the ticked ones, and the playlist's tick is all of theirs.
    auto& model = window->list_model();
    const auto entry_job = [&](int row) { return model.row_of(model.index(row, 0, playlist()))->job; };
    EXPECT_EQ(model.index(0, 0, playlist()).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    ASSERT_TRUE(model.setData(model.index(0, 0, playlist()), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(model.ticked_jobs(), std::vector{entry_job(1)});
    ASSERT_TRUE(model.setData(playlist(), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model.ticked_jobs().empty());
    ASSERT_TRUE(model.setData(playlist(), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.ticked_jobs(), (std::vector{entry_job(0), entry_job(1)}));
}

// The choices' bar that shows under the list once a row is chosen takes room from the list: the chosen row stays in
// view, the last one too, at either scale.
TEST_F(MainFormTest, TheChosenLastRowStaysInViewWhenTheChoicesShow) {
    start({}, false);
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        theme().set_scale(scale);
        window->resize(px(1120), px(520));
        auto& model = window->list_model();
        for (int i = 0; i < 12; ++i) {
            auto job = std::make_shared<test::FakeJob>();
            job->info_.title = "Clip " + std::to_string(i);
            job->progress_.request.url = "https://site.example/" + std::to_string(scale) + "/" + std::to_string(i);
            // A row with streams to choose from shows the bar.
            job->info_.streams.emplace_back().format_id = "18";
            model.announce(job);
        }
        model.drain_pending();
        QTreeView& view = window->list_view();
        view.clearSelection();
        view.setCurrentIndex({});
        ASSERT_TRUE(
            test::process_events_until([&] { return !window->findChild<QWidget*>("RowEditors")->isVisible(); }, 5'000));
        const QModelIndex last = model.index(model.rowCount() - 1, 0);
        // The rows take the new scale's height once laid out again.
        view.doItemsLayout();
        ASSERT_TRUE(test::process_events_until(
            [&] {
                view.scrollToBottom();
                return view.viewport()->rect().contains(view.visualRect(last));
            },
            2'000));
        view.selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect);
        ASSERT_TRUE(
            test::process_events_until([&] { return window->findChild<QWidget*>("RowEditors")->isVisible(); }, 5'000));
        EXPECT_TRUE(
            test::process_events_until([&] { return view.viewport()->rect().contains(view.visualRect(last)); }, 2'000))
            << view.visualRect(last).bottom() << " below " << view.viewport()->rect().bottom();
    }
    theme().set_scale(1.0);
}

// A page that the radar found shows the page's own title, while the program runs and after its next start alike. A
// stream has no title of its own (the engine names it after its file): the page that played it names its row.
TEST_F(MainFormTest, ARadarFoundPageShowsItsTitleBeforeAndAfterARestart) {
    start({}, false);
    std::thread radar(
        [radar = window->radar_interface(), page = site.url("two.html"), stream = site.url("hls/master.m3u8")] {
            radar->DoRadarMediaFound(std::make_shared<RadarItem>(page));
            radar->DoRadarMediaFound(std::make_shared<RadarItem>(stream, "A stream on its page"));
        });
    radar.join();
    const std::multiset<std::string> wanted = {"Two videos", "A stream on its page"};
    const auto names = [this] {
        std::multiset<std::string> shown;
        for (int row = 0; row < rows(); ++row) {
            shown.insert(window->list_model().index(row, 0).data(Qt::DisplayRole).toString().toStdString());
        }
        return shown;
    };
    ASSERT_TRUE(test::process_events_until(
        [&] { return rows() == 2 && !job_at(0)->media_info().title.empty() && !job_at(1)->media_info().title.empty(); },
        180'000));
    test::process_events_for(200);
    EXPECT_EQ(names(), wanted);
    window->close();
    ASSERT_TRUE(test::process_events_until([&] { return window->closed_down(); }, 60'000));
    window.reset();

    restart();
    ASSERT_TRUE(test::process_events_until([this] { return rows() == 2; }, 30'000));
    test::process_events_for(200);
    EXPECT_EQ(names(), wanted);
}

TEST_F(MainFormTest, TheQuickSettingsChoicesFollowTheTranslation) {
    start({}, true);
    auto* resolution = window->findChild<QComboBox*>("QuickResolution");
    auto* profile = window->findChild<QComboBox*>("QuickProfile");
    ASSERT_NE(resolution, nullptr);
    ASSERT_NE(profile, nullptr);
    set_translator(std::make_shared<test::MarkingTranslator>());
    window->handle_translation_changed();
    set_translator(nullptr);
    EXPECT_EQ(resolution->itemText(0), "[Best quality]");
    EXPECT_EQ(resolution->itemText(3), "[SD (360p)]");
    EXPECT_EQ(profile->itemText(0), "[Original format]");
    EXPECT_EQ(profile->itemText(1), "MP4");
    EXPECT_EQ(profile->itemText(4), "[MP3 (audio only)]");
}

// A longer translation of the tools puts the quick settings on a row of their own instead of widening the window: the
// quality box shows its longest choice whole, and with English back the window has its width and the quick settings
// their place at the end of the row again.
TEST_F(MainFormTest, ALongerTranslationOfTheToolsLeavesTheWindowsWidthAlone) {
    static const TLogEngineGuard log;
    // A screen as wide as a common desktop's, where the English tools stand in one row.
    const std::string screens =
        sandbox.write("screens.json", R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080, )"
                                      R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
    start({}, true);
    ASSERT_EQ(window->screen()->availableGeometry().width(), 1920) << "the case needs a process of its own";
    crawl_windows({window.get()});
    test::process_events_for(100);
    auto* resolution = window->findChild<QComboBox*>("QuickResolution");
    const auto* start_button = window->findChild<QPushButton*>("StartButton");
    const auto in_tools_row = [&] {
        return resolution->mapTo(window.get(), resolution->rect().center()).y() ==
               start_button->mapTo(window.get(), start_button->rect().center()).y();
    };
    // The room that the box gives its chosen text, against what its longest choice needs.
    const auto text_room_short_by = [resolution] {
        QStyleOptionComboBox option;
        option.initFrom(resolution);
        option.editable = false;
        const int room = resolution->style()
                             ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, resolution)
                             .width();
        int needed = 0;
        for (int i = 0; i < resolution->count(); ++i) {
            needed = std::max(needed, resolution->fontMetrics().horizontalAdvance(resolution->itemText(i)));
        }
        return std::max(0, needed - room);
    };
    const int width = window->width();
    EXPECT_TRUE(in_tools_row());
    EXPECT_EQ(text_room_short_by(), 0);

    const std::vector<std::pair<std::string, std::string>> french = {
        {"Manual", "Manuel"},
        {"Clipboard", "Presse-papiers"},
        {"Start", "D\xc3\xa9marrer"},
        {"Stop", "Arr\xc3\xaater"},
        {"Best quality", "Meilleure qualit\xc3\xa9 disponible"},
        {"Original format", "Format d\xe2\x80\x99origine"},
        {"Even loudness", "Volume sonore uniforme"},
        {"Start at once", "D\xc3\xa9marrer imm\xc3\xa9\x64iatement"},
    };
    ASSERT_TRUE(get_app_settings()->commit_value("lang_langid", TValue::from(std::string("fr-FR"))));
    test::write_translation(sandbox, french);
    int applied = 0;
    const auto language =
        std::make_shared<TFormLanguage>(TFormLanguage::TClients{{}, [&](const ITranslationRef&) {
                                                                    ++applied;
                                                                    window->handle_translation_changed();
                                                                }});
    language->start(translation_folder(), get_window_translation_engine()->NakedProvider());
    ASSERT_TRUE(test::process_events_until([&applied] { return applied == 1; }, 60'000));
    test::process_events_for(100);
    EXPECT_EQ(start_button->text().toStdString(), french[2].second);
    EXPECT_EQ(resolution->itemText(0).toStdString(), french[4].second);
    EXPECT_EQ(window->width(), width);
    EXPECT_FALSE(in_tools_row());
    EXPECT_EQ(text_room_short_by(), 0);

    ASSERT_TRUE(get_app_settings()->commit_value("lang_langid", TValue::from(std::string("en-US"))));
    (void)language->start_load_translation(false);
    ASSERT_TRUE(test::process_events_until([&applied] { return applied == 2; }, 60'000));
    test::process_events_for(100);
    EXPECT_EQ(resolution->itemText(0).toStdString(), "Best quality");
    EXPECT_EQ(window->width(), width);
    EXPECT_TRUE(in_tools_row());
    EXPECT_EQ(text_room_short_by(), 0);
    set_translator(nullptr);
    (void)clear_translation_parser();
}

TEST_F(MainFormTest, TheWindowsOwnFormsShowWholeOnTheScreen) {
    start({}, true);
    // Scaled up, the form is larger than the screen.
    theme().set_scale(1.3);
    const QRect area = window->screen()->availableGeometry();
    QAction* add = nullptr;
    for (QAction* action : window->findChildren<QAction*>()) {
        add = action->text() == "Add by hand ..." ? action : add;
    }
    ASSERT_NE(add, nullptr);
    std::optional<QRect> shown;
    auto* poll = new QTimer(window.get());
    QObject::connect(poll, &QTimer::timeout, [&shown, poll] {
        if (auto* form = qobject_cast<TFormAdvancedAdd*>(QApplication::activeModalWidget())) {
            poll->stop();
            shown = form->geometry();
            form->reject();
        }
    });
    poll->start(20);
    add->trigger();
    ASSERT_TRUE(shown);
    // Whole on the screen, within the frame that the desktop adds around it.
    EXPECT_LE(shown->width(), area.width());
    EXPECT_LE(shown->height(), area.height());
    EXPECT_TRUE(area.adjusted(0, 0, 8, 8).contains(*shown)) << shown->x() << "," << shown->y();
}

TEST_F(MainFormTest, TheModeButtonsStoreTheChosenModeAndAMissingRadarFallsBackToManual) {
    start({}, true);
    const auto stored = [] { return get_app_settings()->setting_integer_value("runtime_download_mode_state", -1); };
    const auto button = [this](const char* name) {
        auto* found = window->findChild<QAbstractButton*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    QTest::mouseClick(button("ModeClipboard"), Qt::LeftButton);
    EXPECT_EQ(window->download_mode(), EDownloadMode::Clipboard);
    EXPECT_EQ(stored(), static_cast<int>(EGUIDownloadModeState::Clipboard));
    QTest::mouseClick(button("ModeRadar"), Qt::LeftButton);
    EXPECT_EQ(window->download_mode(), EDownloadMode::Manual);
    EXPECT_TRUE(button("ModeManual")->isChecked());
    EXPECT_EQ(stored(), static_cast<int>(EGUIDownloadModeState::Manual));
    EXPECT_EQ(window->statusBar()->currentMessage(), "The radar is not available in this version.");
}

TEST_F(MainFormTest, AFailureShowsItsMessageAndOffersARetry) {
    start({}, false);
    (void)window->analyse_url(site.url("status/404/x"), erequest_origin::request_origin_user);
    const auto job = job_at(0);
    ASSERT_TRUE(test::process_events_until([&] { return is_error_state(job->state()); }, 180'000))
        << state_to_text(job->state());
    test::process_events_for(100);
    const auto index = window->list_model().index(0, 0);
    EXPECT_FALSE(index.data(TDownloadListModel::StatusRole).toString().isEmpty());
    const auto commands = row_commands(job->state());
    EXPECT_EQ(commands.front(), ERowCommand::retry);
}

TEST_F(MainFormTest, TheInformationFormEditsTheJobsCredentialAndStaysOpen) {
    start({}, false);
    (void)window->analyse_url(site.url("status/404/x"), erequest_origin::request_origin_user);
    const auto job = job_at(0);
    ASSERT_TRUE(test::process_events_until([&] { return is_error_state(job->state()); }, 180'000))
        << state_to_text(job->state());
    TInfosForm form(window.get(), job, repository);
    ASSERT_NE(form.credential_frame(), nullptr);
    EXPECT_EQ(form.credential_frame()->editor_mode(), ECrendential_Editor_Mode::item_credential);
    form.show();
    const auto child = [&form]<class Widget>(Widget*, const char* name) -> Widget& {
        auto* widget = form.findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    };
    auto& kinds = child(static_cast<QComboBox*>(nullptr), "ComboBoxCredentialType");
    const int index = kinds.findText("Username / Password");
    ASSERT_GE(index, 0);
    kinds.setCurrentIndex(index);
    emit kinds.activated(index);
    QTest::keyClicks(&child(static_cast<QLineEdit*>(nullptr), "EditUsername"), "me");
    QTest::keyClicks(&child(static_cast<QLineEdit*>(nullptr), "EditPassword"), "pw");
    QTest::mouseClick(&child(static_cast<QPushButton*>(nullptr), "ButtonCredentialApply"), Qt::LeftButton);
    EXPECT_EQ(job->get_credential().credential_type, ECredentialType::ct_username_password);
    EXPECT_EQ(job->get_credential().username, "me");
    EXPECT_TRUE(form.isVisible());
    // The description above the frame follows the change, with the secret masked.
    auto& description = child(static_cast<QPlainTextEdit*>(nullptr), "CredentialDescription");
    auto* tabs = form.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int tab = 0; tab < tabs->count(); ++tab) {
        if (tabs->tabText(tab) == "Credential") {
            tabs->setCurrentIndex(tab);
        }
    }
    EXPECT_TRUE(description.isVisible());
    EXPECT_TRUE(description.toPlainText().contains("me")) << description.toPlainText().toStdString();
    EXPECT_FALSE(description.toPlainText().contains("pw")) << description.toPlainText().toStdString();

    // The file name is the job's too while it waits.
    auto& name = child(static_cast<QLineEdit*>(nullptr), "EditFileName");
    EXPECT_FALSE(name.isReadOnly());
    name.clear();
    QTest::keyClicks(&name, "My name");
    QTest::mouseClick(&child(static_cast<QPushButton*>(nullptr), "ButtonFileNameApply"), Qt::LeftButton);
    EXPECT_EQ(job->progress().final_name, "My name");
    EXPECT_NE(job->finish_target().find("/My name."), std::string::npos) << job->finish_target();
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// The children of this process, as the kernel lists them.
std::vector<std::string> child_processes() {
    std::vector<std::string> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = entry.path() / "stat";
        std::ifstream in(stat);
        std::string pid;
        std::string name;
        std::string state;
        std::string parent;
        if (in >> pid >> name >> state >> parent && parent == self) {
            children.push_back(name);
        }
    }
    return children;
}

TEST_F(MainFormTest, ClosingStopsEveryRunAndTheRowComesBackStoppedAndResumes) {
    start({"-a"}, false);
    // The media site's server is a child of the test too.
    const auto before = child_processes();
    (void)window->analyse_url(site.url("slow/big.mp4"), erequest_origin::request_origin_user);
    const auto job = job_at(0);
    ASSERT_TRUE(wait_for_state(job, eydl_state::yst_downloading)) << job->message();
    QSignalSpy closed(window.get(), &TZorvDownloaderMainForm::closed);
    window->close();
    ASSERT_TRUE(test::process_events_until([&] { return window->closed_down(); }, 60'000));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(child_processes(), before) << "a run outlived the close";
    const std::string hash = job->url_hash();
    window.reset();

    // The next start finds the job again, stopped, and it resumes to its file.
    restart();
    ASSERT_TRUE(test::process_events_until([this] { return rows() == 1; }, 30'000));
    const auto again = job_at(0);
    EXPECT_EQ(again->url_hash(), hash);
    EXPECT_EQ(again->state(), eydl_state::yst_download_stopped);
    EXPECT_TRUE(again->start());
    ASSERT_TRUE(wait_for_state(again, eydl_state::yst_done)) << again->message();
    EXPECT_TRUE(std::filesystem::exists(again->progress().final_fqpath));
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// Runs `fill` on the next modal form of type `Form` once it shows.
template <class Form>
void when_modal(std::function<void(Form&)> fill) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, fill = std::move(fill)] {
        auto* form = qobject_cast<Form*>(QApplication::activeModalWidget());
        if (form == nullptr) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        fill(*form);
    });
    poll->start(20);
}

template <class Widget>
Widget& child_of(QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return *widget;
}

QPushButton* button_of(QWidget& parent, const QString& caption) {
    for (auto* button : parent.findChildren<QPushButton*>()) {
        if (button->text() == caption && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

void choose_username_password(QWidget& form, const char* user, const char* password) {
    auto& kinds = child_of<QComboBox>(form, "ComboBoxCredentialType");
    const int index = kinds.findText("Username / Password");
    ASSERT_GE(index, 0);
    kinds.setCurrentIndex(index);
    emit kinds.activated(index);
    QTest::keyClicks(&child_of<QLineEdit>(form, "EditUsername"), user);
    QTest::keyClicks(&child_of<QLineEdit>(form, "EditPassword"), password);
}

TEST_F(MainFormTest, TheManualAddFormsCredentialReplacesTheMatchedOne) {
    start({}, true);
    TCredential matched;
    matched.friendly_name = "site";
    matched.match_string = R"(^https://private\.example/)";
    matched.credential_type = ECredentialType::ct_username_password;
    matched.username = "from-settings";
    repository->add_credential(matched, true);
    QAction* add = nullptr;
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == "Add by hand ...") {
            add = action;
        }
    }
    ASSERT_NE(add, nullptr);

    // An incomplete credential keeps the form open and says why; completed, it goes with the new job.
    bool refused_first = false;
    when_modal<TFormAdvancedAdd>([&](TFormAdvancedAdd& form) {
        ASSERT_NE(form.credential_frame(), nullptr);
        EXPECT_EQ(form.credential_frame()->editor_mode(), ECrendential_Editor_Mode::item_credential);
        QTest::keyClicks(&child_of<QLineEdit>(form, "EditAddress"), "private.example/a");
        choose_username_password(form, "", "");
        QPushButton* ok = button_of(form, "Add");
        ASSERT_NE(ok, nullptr);
        ok->click();
        refused_first = form.isVisible() && child_of<QLabel>(form, "LabelProblem").isVisible();
        choose_username_password(form, "me", "pw");
        ok->click();
    });
    add->trigger();
    EXPECT_TRUE(refused_first);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(job_at(0)->get_credential().username, "me");
    EXPECT_EQ(job_at(0)->full_request().origin, erequest_origin::request_origin_user);

    // Without one, the matched credential stays.
    when_modal<TFormAdvancedAdd>([](TFormAdvancedAdd& form) {
        QTest::keyClicks(&child_of<QLineEdit>(form, "EditAddress"), "private.example/b");
        button_of(form, "Add")->click();
    });
    add->trigger();
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(job_at(1)->get_credential().username, "from-settings");
}

TEST_F(MainFormTest, TheBrowserQuestionIsAskedOnTheMainThreadForAJobsThread) {
    start({}, true);
    const TBrowserCookieHandling handling = repository->browser_cookie_handling();
    ASSERT_TRUE(handling.confirm_close);
    Tydl_browser_item browser;
    browser.browser_name = "Chromium <b>";
    const auto ask_from_a_job = [&] {
        std::atomic<bool> answered = false;
        bool answer = false;
        std::thread job([&] {
            answer = handling.confirm_close(browser);
            answered = true;
        });
        EXPECT_TRUE(test::process_events_until([&] { return answered.load(); }, 30'000));
        job.join();
        return answer;
    };
    const std::pair<QString, bool> cases[] = {{"Close the browser", true}, {"Not now", false}};
    for (const auto& [caption, expected] : cases) {
        SCOPED_TRACE(caption.toStdString());
        QString shown;
        when_modal<QMessageBox>([&shown, caption = caption](QMessageBox& box) {
            shown = box.text();
            button_of(box, caption)->click();
        });
        EXPECT_EQ(ask_from_a_job(), expected);
        EXPECT_EQ(shown, "Chromium <b> is open without the connection that hands over its cookies.");
    }
    // Asked on the main thread itself, or once the window closes, the answer is no without a question.
    EXPECT_FALSE(handling.confirm_close(browser));
    window->close();
    ASSERT_TRUE(test::process_events_until([&] { return window->closed_down(); }, 60'000));
    EXPECT_FALSE(ask_from_a_job());
}

TEST_F(MainFormTest, DoneRowsLeaveAtCloseWithTheirWorkFilesAndTheirFilesStay) {
    start({}, false);
    (void)window->analyse_url(site.url("clip.mp4"), erequest_origin::request_origin_user);
    (void)window->analyse_url(site.url("tone.mp3"), erequest_origin::request_origin_user);
    ASSERT_EQ(rows(), 2);
    const auto done = job_at(0);
    const auto kept = job_at(1);
    ASSERT_TRUE(wait_for_state(done, eydl_state::yst_info_avail)) << done->message();
    ASSERT_TRUE(done->start());
    ASSERT_TRUE(wait_for_state(done, eydl_state::yst_done)) << done->message();
    ASSERT_TRUE(wait_for_state(kept, eydl_state::yst_info_avail)) << kept->message();
    const std::string saved = done->progress().final_fqpath;
    const std::string done_hash = done->url_hash();
    const std::string kept_hash = kept->url_hash();
    const auto files_of = [this](const std::string& hash) {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("WORK"))) {
            count += entry.path().filename().string().starts_with(hash + ".") ? 1 : 0;
        }
        return count;
    };
    // Closes the window and starts the next one as the program does, and answers the rows it shows then.
    const auto close_and_start_again = [this] {
        window->close();
        EXPECT_TRUE(test::process_events_until([&] { return window->closed_down(); }, 60'000));
        window.reset();
        repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(sandbox.path("WORK"));
        repository->set_final_folder(sandbox.path("OUT"));
        window = create_main_form(repository, {});
        window->post_init_start();
        repository->wait_cache_loaded();
        window->list_model().drain_pending();
        std::vector<std::string> hashes;
        hashes.reserve(static_cast<std::size_t>(rows()));
        for (int row = 0; row < rows(); ++row) {
            hashes.push_back(job_at(row)->url_hash());
        }
        std::sort(hashes.begin(), hashes.end());
        return hashes;
    };

    ASSERT_TRUE(get_app_settings()->commit_value("purge_finished", TValue::from(false)));
    std::vector<std::string> both{done_hash, kept_hash};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(close_and_start_again(), both);

    ASSERT_TRUE(get_app_settings()->commit_value("purge_finished", TValue::from(true)));
    EXPECT_EQ(close_and_start_again(), std::vector<std::string>{kept_hash});
    EXPECT_EQ(files_of(done_hash), 0);
    EXPECT_GT(files_of(kept_hash), 0);
    EXPECT_EQ(
        test::output_of({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", saved}),
        "video\naudio\n");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// A row still waiting for its information when the window closes waits again after the restart: its information
// comes, and the automatic start of a new row starts it too.
TEST_F(MainFormTest, ARowWaitingForItsInformationAtCloseAsksAgainAfterTheRestart) {
    start({"-a"}, true);
    (void)window->analyse_url(site.url("clip.mp4"), erequest_origin::request_origin_user);
    ASSERT_EQ(rows(), 1);
    const std::string hash = job_at(0)->url_hash();
    EXPECT_EQ(job_at(0)->state(), eydl_state::yst_info_queue);
    window->close();
    ASSERT_TRUE(test::process_events_until([&] { return window->closed_down(); }, 60'000));
    window.reset();

    restart();
    ASSERT_TRUE(test::process_events_until([this] { return rows() == 1; }, 30'000));
    const auto again = job_at(0);
    EXPECT_EQ(again->url_hash(), hash);
    ASSERT_TRUE(wait_for_state(again, eydl_state::yst_done)) << again->message();
    EXPECT_TRUE(std::filesystem::exists(again->progress().final_fqpath));
}

}  // namespace
}  // namespace zorv
