#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "downloader/gui/dialogs/frm_credentials.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

template <class Widget>
Widget& child(QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(name);
    if (widget == nullptr) {
        throw std::runtime_error(std::string("no control ") + name);
    }
    return *widget;
}

class CredentialsForm : public ::testing::Test {
protected:
    void SetUp() override {
        theme().attach(test::qt_application());
        install_qt_main_thread();
        repository->set_working_folder(sandbox.make_folder("work"));
    }
    test::Sandbox sandbox;
    std::shared_ptr<IDownloadRepository> repository = ydl_wrapper::get_download_repository(false);
};

TCredentialHandler entry(std::string_view name, std::string_view pattern) {
    TCredentialHandler handler;
    handler.credential.friendly_name = std::string(name);
    handler.credential.match_string = std::string(pattern);
    handler.update_regex(pattern);
    return handler;
}

TEST_F(CredentialsForm, TypingANewEntryAndApplyingAppendsIt) {
    TCredentialsForm form(nullptr, repository);
    std::vector<TCredentialHandler> list{entry("one", "a\\.example")};
    std::string verdict_before, verdict_after, apply_text;
    test::later(form, [&] {
        verdict_before = child<QLabel>(form, "LabelCommentCredential").text().toStdString();
        QTest::keyClicks(&child<QLineEdit>(form, "EditRegEx"), "b\\.example");
        QTest::keyClicks(&child<QLineEdit>(form, "EditFriendlyName"), "two");
        verdict_after = child<QLabel>(form, "LabelCommentCredential").text().toStdString();
        auto& apply = child<QPushButton>(form, "ButtonCredentialApply");
        apply_text = apply.text().toStdString();
        QTest::mouseClick(&apply, Qt::LeftButton);
    });
    ASSERT_TRUE(form.edit_global(list, 1, "https://b.example/watch"));
    EXPECT_EQ(verdict_before, "A valid regular expression is needed.");
    EXPECT_EQ(verdict_after, "Credential changed.");
    EXPECT_EQ(apply_text, "Apply");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].credential.friendly_name, "two");
    EXPECT_EQ(list[1].credential.match_string, "b\\.example");
}

TEST_F(CredentialsForm, EscapeOrAFailedCheckLeavesTheListAlone) {
    TCredentialsForm form(nullptr, repository);
    std::vector<TCredentialHandler> list{entry("one", "a\\.example")};
    test::later(form, [&] {
        QTest::keyClicks(&child<QLineEdit>(form, "EditFriendlyName"), "two");
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_FALSE(form.edit_global(list, 1, ""));
    EXPECT_EQ(list.size(), 1u);

    // "Close" on an entry that fails its check closes without saving.
    std::string apply_text;
    test::later(form, [&] {
        auto& apply = child<QPushButton>(form, "ButtonCredentialApply");
        apply_text = apply.text().toStdString();
        QTest::mouseClick(&apply, Qt::LeftButton);
    });
    EXPECT_FALSE(form.edit_global(list, 1, ""));
    EXPECT_EQ(apply_text, "Close");
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(CredentialsForm, KindChoiceShowsItsInputsAndMarksTheMissingOnes) {
    TCredentialsForm form(nullptr, repository);
    std::vector<TCredentialHandler> list{entry("one", "a\\.example")};
    bool username_glows = false, password_glows_after = true, username_visible = false, file_visible = true;
    test::later(form, [&] {
        auto& kinds = child<QComboBox>(form, "ComboBoxCredentialType");
        const int index = kinds.findText("Username / Password");
        kinds.setCurrentIndex(index);
        emit kinds.activated(index);
        auto& user = child<QLineEdit>(form, "EditUsername");
        username_visible = user.isVisibleTo(&form);
        file_visible = child<QLineEdit>(form, "EditCookiesFilePath").isVisibleTo(&form);
        username_glows = Theme::has_error_glow(user);
        QTest::keyClicks(&user, "me");
        QTest::keyClicks(&child<QLineEdit>(form, "EditPassword"), "pw");
        password_glows_after = Theme::has_error_glow(child<QLineEdit>(form, "EditPassword"));
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    form.edit_global(list, 0, "");
    EXPECT_TRUE(username_visible);
    EXPECT_FALSE(file_visible);
    EXPECT_TRUE(username_glows);
    EXPECT_FALSE(password_glows_after);
}

}  // namespace
}  // namespace zorv
