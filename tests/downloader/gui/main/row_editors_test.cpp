#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>
#include <QWindow>

#include "downloader/gui/main/main.row_editors.hpp"
#include "downloader/gui/widgets/gui.combo_lang.hpp"
#include "tests/downloader/gui/main/fake_job.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv {
namespace {

// A job whose setters take what the editors write, and refuse it while the job runs, as the driver's jobs do.
class ChoiceJob final : public test::FakeJob {
public:
    [[nodiscard]] std::string url_hash() const override { return "h"; }
    [[nodiscard]] std::string final_video_name() const override { return "clip"; }
    bool set_user_format(std::string_view format) override { return idle() && (progress_.user_format = format, true); }
    bool set_conversion(const TConvertBloc& conversion) override {
        return idle() && (progress_.conversion = conversion, true);
    }
    bool set_subtitles_wanted(std::string_view wanted) override {
        return idle() && (progress_.subtitles_wanted = wanted, true);
    }

private:
    [[nodiscard]] bool idle() const { return !is_active_state(state_); }
};

std::shared_ptr<ChoiceJob> dash_job() {
    auto job = std::make_shared<ChoiceJob>();
    const auto stream = [](std::string id, int height, std::string language) {
        Tydl_stream_spec s;
        s.format_id = std::move(id);
        s.height = height;
        s.width = height * 16 / 9;
        s.vcodec = height > 0 ? "avc1" : "none";
        s.acodec = height > 0 ? "none" : "mp4a.40.2";
        s.abr = height > 0 ? 0 : 128;
        s.ext = height > 0 ? "mp4" : "m4a";
        s.language = std::move(language);
        return s;
    };
    job->info_._type = "video";
    job->info_.id = "x";
    job->info_.streams = {stream("a-en", 0, "en"), stream("a-fr", 0, "fr"), stream("v360", 360, {}),
                          stream("v720", 720, {})};
    job->info_.automatic_captions = {{"de", {{"vtt", "", "https://site.example/de.vtt"}}}};
    job->progress_.user_format = "v720+a-en";
    job->progress_.subtitles_wanted = "auto-de";
    return job;
}

void choose(QComboBox& box, std::string_view value) {
    const int at = box.findData(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    ASSERT_GE(at, 0) << value;
    box.setCurrentIndex(at);
    emit box.activated(at);
}

TEST(RowEditors, WriteEachChoiceToTheIdleJob) {
    (void)test::qt_application();
    TRowEditors editors;
    const auto job = dash_job();
    editors.bind(job);
    EXPECT_FALSE(editors.isHidden());

    EXPECT_EQ(editors.audios().count(), 2);
    choose(editors.audios(), "v720+a-fr");
    EXPECT_EQ(job->progress_.user_format, "v720+a-fr");
    choose(editors.formats(), "v360");
    EXPECT_EQ(job->progress_.user_format, "v360");

    choose(editors.profiles(), "tgc_mp3");
    editors.normalise().setChecked(true);
    EXPECT_EQ(job->progress_.conversion.target_container, etarget_container::tgc_mp3);
    EXPECT_FALSE(job->progress_.conversion.audio_loudness.empty());

    // The subtitle editor is the language combo, its text the wanted languages.
    auto* languages = editors.findChild<TComboLang*>("ComboBoxLang");
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(languages->text(), "auto-de");
    ASSERT_EQ(languages->Count(), 1);
    EXPECT_EQ(languages->LangItems().items[0].id_main, "auto-de");
    languages->setText("");
    emit languages->editingFinished();
    EXPECT_EQ(job->progress_.subtitles_wanted, "");
}

TEST(RowEditors, LockedWhileTheJobRuns) {
    (void)test::qt_application();
    TRowEditors editors;
    const auto job = dash_job();
    job->state_ = eydl_state::yst_downloading;
    editors.bind(job);
    for (QWidget* editor :
         std::initializer_list<QWidget*>{&editors.presets(), &editors.formats(), &editors.audios(),
                                         &editors.subtitles(), &editors.profiles(), &editors.normalise()}) {
        EXPECT_FALSE(editor->isEnabled()) << editor->objectName().toStdString();
    }
    editors.bind(nullptr);
    EXPECT_TRUE(editors.isHidden());
}

TEST(RowEditors, TheWheelClosesDropDownsAndChangesNoValue) {
    (void)test::qt_application();
    QTreeView list;
    TRowEditors editors;
    editors.watch_wheel_of(list.viewport());
    const auto job = dash_job();
    editors.bind(job);
    list.show();
    editors.show();

    const auto wheel = [](QWidget* target) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(0, -120), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const std::string before = job->progress_.user_format;
    wheel(&editors.formats());
    wheel(&editors.audios());
    EXPECT_EQ(job->progress_.user_format, before);

    // With no drop-down open the list hears the turn itself; with one open only its window does.
    auto& languages = editors.subtitles();
    languages.DropDown();
    ASSERT_TRUE(languages.DroppedDown());
    wheel(list.viewport());
    ASSERT_TRUE(test::process_events_until([&] { return list.windowHandle() != nullptr; }, 2000));
    const QPoint inside = list.viewport()->mapTo(&list, list.viewport()->rect().center());
    QWheelEvent turn(inside, list.mapToGlobal(inside), QPoint(0, -120), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(list.windowHandle(), &turn);
    EXPECT_FALSE(languages.DroppedDown());

    editors.formats().showPopup();
    ASSERT_TRUE(editors.formats().view()->isVisible());
    QApplication::sendEvent(list.windowHandle(), &turn);
    EXPECT_FALSE(editors.formats().view()->isVisible());
    EXPECT_EQ(job->progress_.subtitles_wanted, "auto-de");

    // Any other list of the program, such as a settings window's, still scrolls.
    QListWidget other;
    for (int i = 0; i < 200; ++i) {
        other.addItem(QString::number(i));
    }
    other.resize(200, 200);
    other.show();
    wheel(other.viewport());
    EXPECT_GT(other.verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace zorv
