#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QSignalSpy>

#include "core/log/log_objects.hpp"
#include "downloader/gui/log/log_gui.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.localisation_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

class LogTree : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(application);
        theme().set_animations_enabled(false);
        install_qt_main_thread();
        view.resize(800, 600);
    }
    void TearDown() override { install_main_thread(nullptr); }

    /// Lets the posted batches run.
    static void settle() { test::process_events_for(50); }

    ILogGroupRef group_with(int events) {
        ILogGroupRef group;
        root->find_group(".many", group, true);
        for (int i = 0; i < events; ++i) {
            group->AddLog(LK_INFO, "entry %d", FormatArgs(make_format_args(i)));
        }
        return group;
    }

    QModelIndex row_of(const ILogEventRef& event, const QModelIndex& parent = {}) const {
        auto& model = view.model_of();
        for (int i = 0; i < model.rowCount(parent); ++i) {
            const QModelIndex at = model.index(i, 0, parent);
            if (TLogTreeModel::item_of(at)->log_event() == event) {
                return at;
            }
        }
        return {};
    }

    QApplication& application = test::qt_application();
    TLogEngineGuard engine;
    ILogRootRef root = new_log_root();
    /// A root puts its header line before its first event.
    static constexpr int base = 1;
    TZorvLogTreeview view;
};

TEST_F(LogTree, GroupsOpenLazilyUpToTheDisplayLimit) {
    root->AddLog(LK_INFO, "first");
    const ILogGroupRef group = group_with(5000);
    view.set_display_root(root);
    auto& model = view.model_of();
    ASSERT_EQ(model.rowCount(), base + 2);
    const QModelIndex group_row = row_of(group);
    ASSERT_TRUE(group_row.isValid());
    EXPECT_TRUE(model.hasChildren(group_row));
    EXPECT_EQ(model.rowCount(group_row), 0);  // nothing until the group is opened

    view.expand(group_row);
    settle();
    EXPECT_EQ(model.rowCount(group_row), 1000);
    EXPECT_FALSE(model.canFetchMore(group_row));

    // A larger limit adds rows only when the group is asked again; none means all of them.
    view.set_events_display_limit(0);
    EXPECT_EQ(model.rowCount(group_row), 1000);
    ASSERT_TRUE(model.canFetchMore(group_row));
    model.fetchMore(group_row);
    EXPECT_EQ(model.rowCount(group_row), 5000);
    for (int i : {0, 1234, 4999}) {
        EXPECT_EQ(TLogTreeModel::item_of(model.index(i, 0, group_row))->log_event(), group->getchild(i)) << i;
    }
}

TEST_F(LogTree, EventsFromOtherThreadsArriveAndChangesAreCoalesced) {
    root->AddLog(LK_INFO, "before");
    view.set_display_root(root);
    QSignalSpy resets(&view.model_of(), &QAbstractItemModel::modelReset);
    view.set_display_root(root);
    EXPECT_EQ(resets.count(), 0);  // the same root is not rebuilt

    ILogEventRef changing;
    std::thread([&] {
        root->AddLog(changing, LK_WARNING, "changing");
        changing->commit();
        root->AddLog(LK_INFO, "repeat me");
        root->AddLog(LK_INFO, "repeat me");  // folded into the one before
    }).join();
    settle();
    auto& model = view.model_of();
    ASSERT_EQ(model.rowCount(), base + 3);
    const QModelIndex last = model.index(base + 2, 0);
    EXPECT_EQ(model.data(last, Qt::DisplayRole).toString(), "repeat me");
    EXPECT_FALSE(TLogTreeModel::item_of(last)->repeat.isEmpty());

    const QModelIndex row = row_of(changing);
    (void)model.data(row, Qt::DisplayRole);  // the row has been shown once
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    std::thread([&] {
        for (int i = 0; i < 10; ++i) {
            changing->set_text("changed " + std::to_string(i));
        }
    }).join();
    settle();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(model.data(row, Qt::DisplayRole).toString(), "changed 9");
}

TEST_F(LogTree, RowsFollowTheirEventsByIdentity) {
    ILogGroupRef group;
    root->find_group(".g", group, true);
    for (const char* text : {"a", "b", "c"}) {
        group->AddLog(LK_INFO, text);
    }
    view.set_display_root(root);
    const QModelIndex group_row = row_of(group);
    view.expand(group_row);
    settle();
    ASSERT_EQ(view.model_of().rowCount(group_row), 3);

    {
        const ILogEventRef b = group->getchild(1);
        ASSERT_TRUE(group->event_remove(b));
    }  // the event ends here, and its row with it
    group->AddLog(LK_ERROR, "d");
    settle();
    auto& model = view.model_of();
    ASSERT_EQ(model.rowCount(group_row), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TLogTreeModel::item_of(model.index(i, 0, group_row))->log_event(), group->getchild(i)) << i;
    }
}

TEST_F(LogTree, CopyPrintsTheSelectionOnceAndNothingWithoutOne) {
    ILogGroupRef group;
    root->find_group(".copy", group, true);
    group->AddLog(LK_INFO, "child line");
    root->AddLog(LK_INFO, "other line");
    view.set_display_root(root);
    QSignalSpy copied(&view, &TZorvLogTreeview::OnCopyButtonClick);

    QGuiApplication::clipboard()->setText("untouched");
    view.copy_selection();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
    EXPECT_EQ(copied.count(), 1);

    const QModelIndex group_row = row_of(group);
    view.expand(group_row);
    settle();
    const QModelIndex child_row = view.model_of().index(0, 0, group_row);
    view.selectionModel()->select(child_row, QItemSelectionModel::Select);
    view.selectionModel()->select(group_row, QItemSelectionModel::Select);
    view.copy_selection();
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_EQ(text.count("child line"), 1) << text.toStdString();
    EXPECT_EQ(text.count("other line"), 0);
    EXPECT_EQ(copied.count(), 2);
}

TEST_F(LogTree, StyleNamesReachTheRowsTheyConcern) {
    root->AddLog(LK_ERROR, "error");
    root->AddLog(LK_HINT, "hint");
    ILogEventRef undefined = root->new_event(LK_INFO);
    root->AddLog(LK_INFO, "info");
    view.set_display_root(root);
    view.set_LogItemStyleLookup(LK_HINT, "");
    const auto style = [&](int row) {
        return TLogTreeModel::item_of(view.model_of().index(base + row, 0))->StyleLookup();
    };
    EXPECT_EQ(style(1), "ZorvLogEventUndefinedStyle");
    view.set_LogItemStyleLookup(LK_UNDEFINED, "Other");
    EXPECT_EQ(style(0), "ZorvLogEventErrorStyle");
    EXPECT_EQ(style(1), "Other");
    EXPECT_EQ(style(2), "ZorvLogEventInfoStyle");

    TLogItemStyleLookups copy = TLogItemStyleLookups::log_viewer();
    copy.Fminimum_height = 99;
    TLogItemStyleLookups target;
    target.assign(copy);
    EXPECT_FALSE(target.Ftranslated);
    EXPECT_EQ(target.Fminimum_height, 20);
}

TEST_F(LogTree, RowsTakeTheirKindsColoursInBothThemes) {
    root->AddLog(LK_INFO, "info");
    root->AddLog(LK_WARNING, "warning");
    root->AddLog(LK_HINT, "hint");
    view.set_display_root(root);
    settle();
    // What stops the program and errors pulse: their ground changes as it goes. The ground of each other row, sampled
    // towards its right end, away from texts and buttons.
    const auto ground = [&](int row) {
        const QRect place = view.visualRect(view.model_of().index(base + row, 0));
        const QImage picture = view.viewport()->grab().toImage();
        return picture.pixelColor(place.right() - px(90), place.center().y()).rgb() & 0xFFFFFF;
    };
    struct Case {
        const char* theme;
        std::array<QRgb, 3> grounds;
    };
    for (const Case& each :
         {Case{"light", {0xEAEAEA, 0x0C6FA7, 0xEAEAEA}}, Case{"dark", {0x2A2D33, 0x0E5C8A, 0x2A2D33}}}) {
        SCOPED_TRACE(each.theme);
        theme().apply(each.theme);
        view.clearSelection();
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(ground(row), each.grounds[static_cast<std::size_t>(row)]) << row;
        }
    }
    theme().apply("light");
}

TEST_F(LogTree, TheWindowsTranslationLeavesTheTreeOut) {
    // The rows show the events' own texts: the engine must not take them for texts of the window.
    const std::shared_ptr<TTranslationEngine> engine = get_window_translation_engine();
    QWidget plain;
    EXPECT_FALSE(engine->is_localisable(reflect_qobject(&view).get()));
    EXPECT_TRUE(engine->is_localisable(reflect_qobject(&plain).get()));
}

TEST_F(LogTree, RowHeightFollowsTheLinesAboveTheFloor) {
    ILogEventRef event;
    root->AddLog(event, LK_INFO, "one");
    event->AddLogText("two");
    event->AddLogText("three");
    event->commit();
    root->AddLog(LK_INFO, "single");
    view.set_minimum_height(24);
    view.set_display_root(root);
    const QFontMetrics metrics(view.font());
    const int three = (metrics.height() + 1) * 3 + px(8);
    EXPECT_EQ(view.sizeHintForIndex(view.model_of().index(base, 0)).height(), std::max(px(24), three));
    EXPECT_EQ(view.sizeHintForIndex(view.model_of().index(base + 1, 0)).height(),
              std::max(px(24), metrics.height() + 1 + px(8)));
}

TEST_F(LogTree, OpeningAFileNeverWaitsForTheDesktop) {
    test::Sandbox sandbox;
    // A desktop that answers which program shows text only when the test lets it.
    const std::string release = sandbox.path("release");
    const std::string viewer_out = sandbox.path("viewer.out");
    const std::string bin = sandbox.make_folder("bin");
    sandbox.write_executable(
        "bin/xdg-mime", "#!/bin/sh\nwhile [ ! -e '" + release + "' ]; do sleep 0.05; done\necho zorvviewer.desktop\n");
    const std::string viewer =
        sandbox.write_executable("bin/viewer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + viewer_out + ".tmp'\nmv '" +
                                                   viewer_out + ".tmp' '" + viewer_out + "'\n");
    sandbox.write(".local/share/mime/globs2", "50:text/plain:*.txt\n");
    sandbox.write(".local/share/applications/zorvviewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + viewer + " %f\n");
    sandbox.set_variable("PATH", bin + ":" + std::getenv("PATH"));
    const std::string file = sandbox.write("job.rawlog", "raw");

    view.open_file(qt_text(file));
    // Back at once, although the desktop has not answered yet.
    EXPECT_FALSE(std::filesystem::exists(viewer_out));
    sandbox.write("release", "");
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(viewer_out); }));
    EXPECT_EQ(sandbox.read("viewer.out"), file + "\n");
}

TEST_F(LogTree, RevealMakesARowPastTheLimitAndSelectsIt) {
    const ILogGroupRef group = group_with(50);
    view.set_events_display_limit(10);
    view.set_display_root(root);
    const ILogEventRef deep = group->getchild(40);
    EXPECT_EQ(view.selected_event(), nullptr);
    ASSERT_TRUE(view.reveal_event(deep));
    EXPECT_EQ(view.selected_event(), deep);
    EXPECT_TRUE(view.isExpanded(row_of(group)));
    EXPECT_EQ(view.model_of().rowCount(row_of(group)), 11);
    EXPECT_FALSE(view.reveal_event(new_log_root()));
}

}  // namespace
}  // namespace zorv
