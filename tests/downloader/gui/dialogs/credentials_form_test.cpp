#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "downloader/gui/dialogs/frm_credentials.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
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
    // Nothing typed yet: nothing is called wrong.
    EXPECT_EQ(verdict_before, "");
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

// The folder buttons open the editor's one file dialog, with their title and type, and the chosen path lands in
// the input and in the edited credential.
TEST_F(CredentialsForm, FolderButtonsChooseThroughTheSharedFileDialog) {
    const std::string cookies = sandbox.write("cookies.txt", "# Netscape HTTP Cookie File\n");
    const std::string netrc = sandbox.make_folder("netrc");
    struct Picker {
        const char* input;
        const char* title;
        QFileDialog::FileMode mode;
        std::string chosen;
    };
    for (const Picker& picker :
         {Picker{"EditCookiesFilePath", "Select Cookies file (Netscape format)", QFileDialog::ExistingFile, cookies},
          Picker{"EditNetRcLocation", "Select location of netRC folder", QFileDialog::Directory, netrc}}) {
        SCOPED_TRACE(picker.input);
        TCredentialsForm form(nullptr, repository);
        std::vector<TCredentialHandler> list{entry("one", "a\\.example")};
        const TFileSelectDialog* used = nullptr;
        QString title;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QString shown;
        std::string stored;
        test::later(form, [&] {
            auto& edit = child<QLineEdit>(form, picker.input);
            test::later(form, [&] {
                auto* dialog = form.findChild<TFileSelectDialog*>("LoadDialog");
                if (dialog == nullptr || !dialog->isVisible()) {
                    // Some other dialog: let it go, so that the test goes on.
                    if (QWidget* other = QApplication::activeModalWidget(); other != nullptr && other != &form) {
                        other->close();
                    }
                    return;
                }
                used = dialog;
                title = dialog->windowTitle();
                mode = dialog->fileMode();
                if (mode == QFileDialog::Directory) {
                    dialog->setDirectory(QString::fromStdString(picker.chosen));
                } else if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                    // Typed, as the user does.
                    name->setText(QString::fromStdString(picker.chosen));
                }
                static_cast<QDialog*>(dialog)->accept();
            });
            edit.findChild<QAction*>("folderbutton")->trigger();
            test::later(form, [&] {
                shown = edit.text();
                stored = picker.mode == QFileDialog::Directory ? form.frame().edited_credential().netrc_location
                                                               : form.frame().edited_credential().cookies_file;
                form.reject();
            });
        });
        EXPECT_FALSE(form.edit_global(list, 0, ""));
        EXPECT_NE(used, nullptr);
        EXPECT_EQ(title.toStdString(), picker.title);
        EXPECT_EQ(mode, picker.mode);
        EXPECT_EQ(QFileInfo(shown).canonicalFilePath().toStdString(),
                  QFileInfo(QString::fromStdString(picker.chosen)).canonicalFilePath().toStdString());
        EXPECT_EQ(stored, shown.toStdString());
    }
}

// One pick after another in the same editor: each dialog opens clean, with its own mode and filter, whatever the
// last one was left with.
TEST_F(CredentialsForm, EachPickerOpensCleanWithItsOwnModeAndFilter) {
    const std::string cookies = sandbox.write("cookies.txt", "# Netscape HTTP Cookie File\n");
    const std::string netrc = sandbox.make_folder("netrc");
    const std::string pem = sandbox.write("client.pem", "x");
    struct Picker {
        const char* input;
        QFileDialog::FileMode mode;
        const char* filter;
        std::string chosen;
    };
    const Picker pickers[] = {
        {"EditCookiesFilePath", QFileDialog::ExistingFile, "Netscape cookies (*.txt)", cookies},
        {"EditNetRcLocation", QFileDialog::Directory, "", netrc},
        {"EditClientCertPEM", QFileDialog::ExistingFile, "Certificates and keys (*.pem *.crt *.key)", pem},
    };
    struct Seen {
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QString typed;
        QString filter;
        QString shown;
    };
    std::vector<Seen> seen;
    TCredentialsForm form(nullptr, repository);
    std::vector<TCredentialHandler> list{entry("one", "a\\.example")};
    test::later(form, [&] {
        for (const Picker& picker : pickers) {
            auto& edit = child<QLineEdit>(form, picker.input);
            edit.findChild<QAction*>("folderbutton")->trigger();
            QCoreApplication::processEvents();
            TFileSelectDialog* dialog = nullptr;
            for (auto* candidate : form.findChildren<TFileSelectDialog*>("LoadDialog")) {
                dialog = candidate->isVisible() ? candidate : dialog;
            }
            if (dialog == nullptr) {
                break;
            }
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            Seen look{dialog->fileMode(),
                      name != nullptr ? name->text() : QString("?"),
                      dialog->fileMode() == QFileDialog::Directory ? QString() : dialog->selectedNameFilter(),
                      {}};
            if (picker.mode == QFileDialog::Directory) {
                dialog->setDirectory(QString::fromStdString(picker.chosen));
            } else if (name != nullptr) {
                name->setText(QString::fromStdString(picker.chosen));
            }
            static_cast<QDialog*>(dialog)->accept();
            QCoreApplication::processEvents();
            look.shown = edit.text();
            seen.push_back(look);
        }
        form.reject();
    });
    EXPECT_FALSE(form.edit_global(list, 0, ""));
    ASSERT_EQ(seen.size(), std::size(pickers));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(pickers[i].input);
        EXPECT_EQ(seen[i].mode, pickers[i].mode);
        EXPECT_EQ(seen[i].typed.toStdString(), "");
        EXPECT_EQ(seen[i].filter.toStdString(), pickers[i].filter);
        EXPECT_EQ(QFileInfo(seen[i].shown).canonicalFilePath().toStdString(),
                  QFileInfo(QString::fromStdString(pickers[i].chosen)).canonicalFilePath().toStdString());
    }
}

}  // namespace
}  // namespace zorv
