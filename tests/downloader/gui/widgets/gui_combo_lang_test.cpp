#include <gtest/gtest.h>

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/gui/widgets/gui.combo_lang.hpp"
#include "downloader/gui/widgets/gui.flags_qt.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/flags_dictionary.hpp"
#include "tests/support/http_peer.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv {
namespace {

std::vector<std::string> ticked_ids(const TComboLang& picker) {
    std::vector<std::string> ids;
    for (const int row : picker.chosen_rows()) {
        ids.push_back(picker.LangItems().items[static_cast<std::size_t>(row)].id_main);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

int row_of(const TComboLang& picker, std::string_view id) {
    return picker.LangItems().IndexOfText(id, false);
}

TEST(LanguagePicker, TypingTicksRowsAndEnterWritesTheChoice) {
    (void)test::qt_application();
    (void)iso639_core::get_international();
    TComboLang picker;
    picker.SetSelectMethod(Eselectmethod::checkbox);
    picker.init();
    picker.resize(320, 32);
    picker.show();
    picker.setFocus();
    QTest::keyClicks(&picker, "fr, German.eng");
    EXPECT_EQ(ticked_ids(picker), (std::vector<std::string>{"de", "en", "fr"}));
    EXPECT_EQ(picker.text().toStdString(), "fr, German.eng");  // as typed until the choice changes
    QTest::keyClick(&picker, Qt::Key_Return);
    EXPECT_EQ(picker.text().toStdString(), "de en fr");
    EXPECT_EQ(ticked_ids(picker), (std::vector<std::string>{"de", "en", "fr"}));
    // Flags are painted without fault over the text.
    EXPECT_FALSE(picker.grab().isNull());
}

TEST(LanguagePicker, ClicksTickRowsWithTheListOpenAndEscapeKeepsTheTicks) {
    (void)test::qt_application();
    (void)iso639_core::get_international();
    TComboLang picker;
    picker.SetSelectMethod(Eselectmethod::checkbox);
    picker.init();
    picker.resize(320, 32);
    picker.show();
    picker.setText("it");
    QSignalSpy opened(&picker, &TComboLang::popup);
    QSignalSpy closed(&picker, &TComboLang::close_popup);
    QTest::keyClick(&picker, Qt::Key_Down);
    ASSERT_TRUE(picker.DroppedDown());
    EXPECT_EQ(opened.count(), 1);
    QListWidget* list = picker.ListBox();
    for (const char* id : {"ja", "de"}) {
        const int row = row_of(picker, id);
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        EXPECT_TRUE(picker.DroppedDown()) << id;
    }
    EXPECT_EQ(picker.text().toStdString(), "de it ja");
    EXPECT_EQ(closed.count(), 0);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(picker.DroppedDown());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(picker.text().toStdString(), "de it ja");
    EXPECT_EQ(ticked_ids(picker), (std::vector<std::string>{"de", "it", "ja"}));

    // Without items the list does not open and Enter does nothing.
    picker.Clear();
    picker.DropDown();
    EXPECT_FALSE(picker.DroppedDown());
    QTest::keyClick(&picker, Qt::Key_Return);
    EXPECT_EQ(picker.text().toStdString(), "de it ja");
}

TEST(LanguagePicker, MultiSelectChoosesRowsAndSwitchingMethodKeepsTheChoice) {
    (void)test::qt_application();
    (void)iso639_core::get_international();
    TComboLang picker;
    EXPECT_EQ(picker.SelectMethod(), Eselectmethod::multiselect);
    picker.init();
    picker.resize(320, 32);
    picker.show();
    picker.setText("fr de");
    QListWidget* list = picker.ListBox();
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(ticked_ids(picker), (std::vector<std::string>{"de", "fr"}));
    EXPECT_FALSE(list->item(row_of(picker, "fr"))->data(Qt::CheckStateRole).isValid());  // no check boxes

    // A click with Ctrl adds a row and the list stays open; Enter writes the choice.
    picker.DropDown();
    ASSERT_TRUE(picker.DroppedDown());
    const int italian = row_of(picker, "it");
    list->scrollToItem(list->item(italian));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(italian)).center());
    EXPECT_TRUE(picker.DroppedDown());
    EXPECT_EQ(ticked_ids(picker), (std::vector<std::string>{"de", "fr", "it"}));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(picker.DroppedDown());
    EXPECT_EQ(picker.text().toStdString(), "de fr it");

    QSignalSpy method(&picker, &TComboLang::select_method_changed);
    picker.SetSelectMethod(Eselectmethod::checkbox);
    picker.SetSelectMethod(Eselectmethod::checkbox);
    EXPECT_EQ(method.count(), 1);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(list->item(italian)->checkState(), Qt::Checked);
    EXPECT_EQ(ticked_ids(picker), (std::vector<std::string>{"de", "fr", "it"}));
}

TEST(LanguagePicker, SizesFollowTheirPropertiesAndTheOpenListJoinsTheBox) {
    (void)test::qt_application();
    (void)iso639_core::get_international();
    theme().set_animations_enabled(false);
    TComboLang picker;
    picker.init();
    picker.resize(320, 32);
    picker.show();
    QSignalSpy heights(&picker, &TComboLang::item_height_changed);
    QSignalSpy widths(&picker, &TComboLang::item_width_changed);
    picker.SetItemHeight(30);
    picker.SetItemHeight(30.00001F);  // the same within the tolerance
    picker.SetItemWidth(-5);          // a negative width is the box's
    EXPECT_EQ(heights.count(), 1);
    EXPECT_EQ(widths.count(), 0);
    EXPECT_EQ(picker.ItemWidth(), 0.0F);
    QListWidget* list = picker.ListBox();
    EXPECT_EQ(list->item(0)->sizeHint().height(), px(30));

    picker.SetDropDownCount(3);
    picker.DropDown();
    ASSERT_TRUE(picker.DroppedDown());
    // Without animations the list is open at its full size at once, as wide as the box.
    EXPECT_EQ(list->height(), 3 * px(30) + 2 * list->frameWidth());
    EXPECT_EQ(list->width(), 320);
    EXPECT_DOUBLE_EQ(list->windowOpacity(), 1.0);
    EXPECT_EQ(picker.property("StyleLookup").toString().toStdString().rfind("combolangjoined", 0), 0U);
    picker.SetItemWidth(400);
    EXPECT_EQ(widths.count(), 1);
    EXPECT_EQ(list->width(), px(400));
    picker.CloseDropDown();
    EXPECT_TRUE(picker.property("StyleLookup").toString().isEmpty());
    theme().set_animations_enabled(true);
}

TEST(LanguagePicker, ARowDrawsItsFlagOnceTheServiceHasSentIt) {
    (void)test::qt_application();
    const test::Sandbox home("picker_flags");
    const test::HttpPeer peer(home);
    peer.write("fr.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 3">)"
                         R"(<rect width="4" height="3" fill="#00ff00"/></svg>)");
    std::string base = peer.url("");
    base.pop_back();
    // Without the system's pictures every flag comes from the service.
    const auto dictionary = get_flag_dictionary();
    dictionary->set_local_path(home.path("cache"));
    dictionary->set_package_path(home.path("no-package"));
    dictionary->set_flags_url(base);
    ILocaleRef french;
    ASSERT_TRUE(iso639_core::get_international()->find_lang("fr-FR", french));
    TComboLang picker;
    picker.AddLang(french, "French", "");
    const QListWidgetItem* row = picker.ListBox()->item(0);
    const auto green = [row] {
        const QImage picture = row->icon().pixmap(QSize(21, 14)).toImage();
        return !picture.isNull() && qGreen(picture.pixel(10, 7)) > 200 && qRed(picture.pixel(10, 7)) < 60;
    };
    EXPECT_FALSE(green());  // the hourglass while the picture is on its way
    QSignalSpy arrived(&TFlagsImageList::instance().notifier(), &TFlagsNotifier::flag_arrived);
    ASSERT_TRUE(arrived.count() > 0 || arrived.wait(60'000));
    EXPECT_EQ(arrived.front().front().toString().toStdString(), "fr");
    EXPECT_TRUE(green());
    dictionary->set_flags_url("");
}

}  // namespace
}  // namespace zorv
