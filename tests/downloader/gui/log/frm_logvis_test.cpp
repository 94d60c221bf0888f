#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "core/log/log_objects.hpp"
#include "downloader/gui/log/frm_LogVis.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum EStarterState;

/// A report tool's starter that records what the form asks of it.
class RecordingStarter final : public IZorvReportStarter, public std::enable_shared_from_this<RecordingStarter> {
public:
    explicit RecordingStarter(std::vector<std::string> args) : arguments(std::move(args)) {}
    [[nodiscard]] std::string update_url() const override { return {}; }
    [[nodiscard]] std::string download_link() const override { return {}; }
    [[nodiscard]] std::string hash() override { return {}; }
    [[nodiscard]] std::string path() override { return {}; }
    [[nodiscard]] std::int32_t pid() const override { return report_product_id; }
    [[nodiscard]] EStarterState state() const override { return state_; }
    [[nodiscard]] std::string min_version() const override { return min_version_; }
    void set_min_version(std::string_view version) override { min_version_ = version; }
    void reset() override {}
    bool prune_binary() override { return false; }
    bool build_arguments(std::vector<std::string>&) override { return false; }
    void register_notification_client(const std::shared_ptr<IZorvReportNotificationClient>& value) override {
        client = value;
    }
    void start() override { started = true; }
    int progress(float& received, float& total, bool&) const override {
        received = 512 * 1024;
        total = 2048 * 1024;
        return 2;
    }
    void cancel() override { cancelled = true; }

    /// As the starter does: from its own thread.
    void move_to(EStarterState next) {
        state_ = next;
        std::thread([this, next] {
            if (const auto listener = client.lock()) {
                listener->OnZorvReportStarterStateChange(shared_from_this(), next);
            }
        }).join();
    }

    std::vector<std::string> arguments;
    std::string min_version_;
    std::weak_ptr<IZorvReportNotificationClient> client;
    bool started = false;
    bool cancelled = false;
    EStarterState state_ = starter_state_ready;
};

class LogViewer : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(application);
        theme().set_animations_enabled(false);
        install_qt_main_thread();
        text_log = new_log_file_dispatcher(home.path("logs/L.log"), "{time} {type}", false, global_root());
        register_dispatcher(text_log);
    }
    void TearDown() override {
        set_report_starter_factory(nullptr);
        unregister_all_dispatchers();
        install_main_thread(nullptr);
    }
    static ILogRootRef global_root() { return std::dynamic_pointer_cast<ILogRoot>(global_log_root()); }
    void settle() {
        form.wait_for_work();
        test::process_events_for(50);
    }

    QApplication& application = test::qt_application();
    test::Sandbox home;
    TLogEngineGuard engine;
    ILogDispatcherRef text_log;
    TLogVisForm form;
};

// The window draws its own frame in the theme's border colour, as the program's other windows do, in both themes.
TEST_F(LogViewer, TheWindowDrawsItsBorder) {
    for (const char* name : {"light", "dark"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(theme().apply(name));
        TLogVisForm form;
        form.show();
        QApplication::processEvents();
        const QImage image = form.grab().toImage().scaled(form.size());
        const QColor border = theme().color(EThemeColor::border);
        for (const QPoint& edge : {QPoint(0, image.height() / 2), QPoint(image.width() - 1, image.height() / 3),
                                   QPoint(image.width() / 2, 0), QPoint(image.width() / 3, image.height() - 1)}) {
            EXPECT_EQ(image.pixelColor(edge).name().toStdString(), border.name().toStdString())
                << edge.x() << "," << edge.y();
        }
        form.hide();
    }
    theme().apply("light");
}

TEST_F(LogViewer, AFileDroppedShowsUntilTheFormIsShownAgain) {
    const ILogRootRef saved = new_log_root();
    for (int i = 0; i < 100; ++i) {
        saved->AddLog(LK_INFO, "line %d from the file", FormatArgs(make_format_args(i)));
    }
    saved->AddLog(LK_ERROR, "failed in the file");
    const std::string file = home.path("old.binlog");
    ASSERT_TRUE(saved->SaveToFile(file, true));

    form.show();
    EXPECT_EQ(form.tree().display_root(), global_log_root());
    QMimeData data;
    data.setUrls({QUrl("https://example.test/a.log"), QUrl::fromLocalFile(QString::fromStdString(file)),
                  QUrl::fromLocalFile("/elsewhere.log")});
    EXPECT_EQ(first_local_file(data), file);
    QDragEnterEvent enter(QPoint(10, 10), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    settle();
    ASSERT_NE(form.tree().display_root(), global_log_root());
    const auto& model = form.tree().model_of();
    QStringList texts;
    for (int i = 0; i < model.rowCount(); ++i) {
        texts << model.data(model.index(i, 0), Qt::DisplayRole).toString();
    }
    EXPECT_TRUE(texts.contains("failed in the file")) << texts.join("|").toStdString();

    // A second load empties the tree first: the rows of the first go, the same rows come again.
    const int rows = model.rowCount();
    form.LoadLogFile(file);
    settle();
    EXPECT_EQ(model.rowCount(), rows);
    EXPECT_EQ(model.data(model.index(rows - 1, 0), Qt::DisplayRole).toString(), "failed in the file");

    form.hide();
    form.show();
    EXPECT_EQ(form.tree().display_root(), global_log_root());

    auto* english = form.findChild<QCheckBox*>("CkDisplayInEnglish");
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->isChecked());
    EXPECT_FALSE(form.tree().item_styles().Ftranslated);
    english->setChecked(false);
    EXPECT_TRUE(form.tree().item_styles().Ftranslated);
    QMimeData remote;
    remote.setUrls({QUrl("https://example.test/a.log")});
    EXPECT_EQ(first_local_file(remote), "");
}

TEST_F(LogViewer, HighlightWalksTheErrorsThenSaysThereIsNoneLeft) {
    const ILogRootRef root = global_root();
    root->AddLog(LK_INFO, "fine");
    ILogGroupRef group;
    root->find_group(".job", group, true);
    ILogEventRef first;
    group->AddLog(first, LK_ERROR, "first error");
    first->commit();
    root->AddLog(LK_INFO, "fine again");
    ILogEventRef second;
    root->AddLog(second, LK_CRITICAL, "second error");
    second->commit();
    form.show();
    settle();

    form.ButtonHighlightErrorClick();
    EXPECT_EQ(form.tree().selected_event(), first);
    EXPECT_TRUE(form.tree().isExpanded(
        form.tree().model_of().index_of(TLogTreeModel::item_of(form.tree().currentIndex())->parent_item)));
    form.ButtonHighlightErrorClick();
    EXPECT_EQ(form.tree().selected_event(), second);
    EXPECT_FALSE(form.no_error_callout()->isVisible());
    form.ButtonHighlightErrorClick();
    EXPECT_TRUE(form.no_error_callout()->isVisible());
    EXPECT_EQ(form.tree().selected_event(), second);
}

TEST_F(LogViewer, WithoutTheReportToolTheFilesAreWrittenAndTheBarSaysWhatToDo) {
    global_root()->AddLog(LK_INFO, "something to report");
    form.show();
    form.ButtonReportClick();
    settle();
    EXPECT_TRUE(std::filesystem::exists(home.path("logs/L.binlog")));
    EXPECT_FALSE(std::filesystem::exists(home.path("logs/L.report.html")));  // no failed download
    EXPECT_TRUE(form.bottom_bar()->isVisible());
    EXPECT_EQ(form.progress_label()->text().toStdString(), report_tool_missing_text());
    EXPECT_TRUE(form.open_log_button()->isVisible());
    EXPECT_EQ(form.cancel_button()->text(), "Hide");
    form.BtCancelClick();
    EXPECT_FALSE(form.bottom_bar()->isVisible());
    EXPECT_FALSE(form.open_log_button()->isVisibleTo(&form));
}

TEST_F(LogViewer, TheBarFollowsTheStarterAndOneReportRunsAtATime) {
    std::vector<std::shared_ptr<RecordingStarter>> made;
    set_report_starter_factory([&](std::int32_t product, const std::vector<std::string>& arguments) {
        EXPECT_EQ(product, 68);
        made.push_back(std::make_shared<RecordingStarter>(arguments));
        return made.back();
    });
    form.show();
    form.ButtonReportClick();
    form.ButtonReportClick();  // still writing: nothing more
    settle();
    ASSERT_EQ(made.size(), 1u);
    RecordingStarter& starter = *made.front();
    EXPECT_TRUE(starter.started);
    EXPECT_EQ(starter.min_version(), "3");
    ASSERT_GE(starter.arguments.size(), 2u);
    EXPECT_EQ(starter.arguments[0], "--binary_log");
    EXPECT_EQ(starter.arguments[1], home.path("logs/L.binlog"));

    starter.move_to(starter_state_finding_local);
    settle();
    EXPECT_TRUE(form.bottom_bar()->isVisible());
    EXPECT_FALSE(form.cancel_button()->isEnabled());
    starter.move_to(starter_state_downloading_update);
    test::process_events_for(250);  // the progress timer runs
    EXPECT_EQ(form.progress_label()->text(), "Downloading Zorv Report tool: 25%");
    EXPECT_TRUE(form.cancel_button()->isEnabled());
    form.BtCancelClick();
    EXPECT_TRUE(starter.cancelled);
    form.ButtonReportClick();
    settle();
    EXPECT_EQ(made.size(), 1u);

    starter.move_to(starter_state_failure);
    settle();
    EXPECT_EQ(form.progress_label()->text().toStdString(), report_tool_failure_text());
    form.BtCancelClick();  // "Hide" lets the next report start
    EXPECT_FALSE(form.bottom_bar()->isVisible());
    form.ButtonReportClick();
    settle();
    EXPECT_EQ(made.size(), 2u);
}

}  // namespace
}  // namespace zorv
