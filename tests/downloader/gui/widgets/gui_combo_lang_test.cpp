#include <gtest/gtest.h>

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/gui/widgets/gui.combo_lang.hpp"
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

TEST(LanguagePicker, ClicksTickRowsWithTheListOpenAndEscapeGivesTheTextBack) {
    (void)test::qt_application();
    (void)iso639_core::get_international();
    TComboLang picker;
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
    EXPECT_EQ(picker.text().toStdString(), "it");
    EXPECT_EQ(ticked_ids(picker), (std::vector<std::string>{"it"}));

    // Without items the list does not open and Enter does nothing.
    picker.Clear();
    picker.DropDown();
    EXPECT_FALSE(picker.DroppedDown());
    QTest::keyClick(&picker, Qt::Key_Return);
    EXPECT_EQ(picker.text().toStdString(), "it");
}

}  // namespace
}  // namespace zorv
