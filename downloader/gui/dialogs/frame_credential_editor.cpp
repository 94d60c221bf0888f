#include "downloader/gui/dialogs/frame_credential_editor.hpp"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWindow>

#include "core/base/core_interfaces.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

using enum ECredentialInput;
using enum ECredentialType;

struct IconLook {
    std::string_view style;
    std::string_view file;
    EThemeColor color;
};

constexpr IconLook icon_looks[] = {
    {"IconGood", "check", EThemeColor::success},      {"IconBad", "error", EThemeColor::danger},
    {"IconWarn", "warning", EThemeColor::warning},    {"IconCheck", "check", EThemeColor::success},
    {"IconCancel", "close", EThemeColor::text_muted},
};

void show_icon(QLabel& label, std::string_view style) {
    for (const IconLook& look : icon_looks) {
        if (look.style == style) {
            const int size = px(16);
            label.setPixmap(themed_pixmap(look.file, size, look.color, label.devicePixelRatioF()));
            label.setFixedSize(size, size);
            label.setVisible(true);
            return;
        }
    }
    label.clear();
    label.setVisible(false);
}

/// Red is the theme's error border; the warning of a name in use draws its own orange one.
void show_glow(QWidget& widget, std::uint32_t argb) {
    Theme::set_error_glow(widget, argb == credential_glow_error);
    if (argb == credential_glow_warning) {
        widget.setStyleSheet(QStringLiteral("border: %1px solid %2; border-radius: %3px;")
                                 .arg(px(2))
                                 .arg(QColor::fromRgba(argb).name())
                                 .arg(px(4)));
    } else if (!widget.styleSheet().isEmpty()) {
        widget.setStyleSheet(QString());
    }
}

[[nodiscard]] QLabel* section_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

Tframe_credential_edit::Tframe_credential_edit(QWidget* parent, std::shared_ptr<IDownloadRepository> repository)
    : QFrame(parent), editor_(repository ? std::move(repository) : ydl_wrapper::get_download_repository(true), this) {
    setObjectName("frame_credential_edit");
    build();
}

Tframe_credential_edit::~Tframe_credential_edit() {
    *alive_ = false;
}

void Tframe_credential_edit::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(px(16), px(16), px(16), px(16));
    root->setSpacing(px(12));

    // The match area: which addresses the credential serves.
    match_area_ = new QWidget(this);
    match_area_->setObjectName("LayoutCredentialMatch");
    auto* match = new QVBoxLayout(match_area_);
    match->setContentsMargins(0, 0, 0, 0);
    match->setSpacing(px(8));
    auto* header = new QHBoxLayout();
    header->setSpacing(px(8));
    auto* key = new QLabel(match_area_);
    key->setObjectName("IconCredential");
    key->setPixmap(themed_pixmap("key", px(24), EThemeColor::accent, devicePixelRatioF()));
    auto* title = new QLabel(tr_("Credential editor"), match_area_);
    title->setObjectName("LabelCredentialTitle");
    Theme::set_heading_font(*title, 1.3);
    header->addWidget(key);
    header->addWidget(title, 1);
    match->addLayout(header);
    auto* fields = new QFormLayout();
    fields->setHorizontalSpacing(px(12));
    fields->setVerticalSpacing(px(8));
    fields->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const struct {
        ECredentialInput input;
        const char* label;
        const char* name;
        const char* prompt;
    } match_rows[] = {
        {friendly_name, ZORV_TX("Friendly name"), "EditFriendlyName",
         ZORV_TX("Enter a friendly name to uniquely identify this credential")},
        {match_string, ZORV_TX("Matching regular expression"), "EditRegEx",
         ZORV_TX("Enter a regular expression to match URL")},
        {test_url, ZORV_TX("Test URL"), "EditTest", ZORV_TX("Enter a test URL to match the regular expression")},
    };
    for (const auto& row : match_rows) {
        QLineEdit* edit = add_edit(match_area_, row.input, row.name, row.prompt, false);
        fields->addRow(section_label(tr_(row.label), match_area_), edit);
    }
    match->addLayout(fields);
    match_bottom_ = new QWidget(match_area_);
    match_bottom_->setObjectName("LayoutCredentialMatchBottom");
    auto* bottom_row = new QHBoxLayout(match_bottom_);
    bottom_row->setContentsMargins(0, 0, 0, 0);
    bottom_row->setSpacing(px(8));
    match_icon_ = new QLabel(match_bottom_);
    match_comment_ = section_label(QString(), match_bottom_);
    match_comment_->setObjectName("LabelCredentialMatchComment");
    bottom_row->addWidget(match_icon_);
    bottom_row->addWidget(match_comment_, 1);
    match_bottom_->setVisible(false);
    match->addWidget(match_bottom_);
    root->addWidget(match_area_);

    // The kind and its inputs.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("ScrollBoxCredential");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, px(8), 0);
    column->setSpacing(px(12));
    auto* kind_group = new QGroupBox(tr_("AUTHENTICATION TYPE"), content);
    auto* kind_layout = new QVBoxLayout(kind_group);
    kinds_ = new TComboBoxZorv(kind_group);
    kinds_->setObjectName("ComboBoxCredentialType");
    kinds_->setAccessibleName(tr_("AUTHENTICATION TYPE"));
    kind_layout->addWidget(kinds_);
    column->addWidget(kind_group);
    connect(kinds_, &QComboBox::activated, this, [this](int index) { editor_.select_kind(index); });

    const auto group = [&](ECredentialType kind, const char* caption) {
        auto* box = new QGroupBox(tr_(caption), content);
        box->setObjectName(QStringLiteral("GroupBox_%1").arg(static_cast<int>(kind)));
        auto* layout = new QVBoxLayout(box);
        layout->setSpacing(px(8));
        box->setVisible(false);
        groups_[kind] = box;
        column->addWidget(box);
        return box;
    };
    const auto combo = [&](QGroupBox* box, const char* name, ECredentialInput input) {
        auto* list = new TComboBoxZorv(box);
        list->setObjectName(name);
        list->setAccessibleName(box->title());
        box->layout()->addWidget(list);
        connect(list, &QComboBox::activated, this, [this, input](int index) {
            if (input == cookies_browser) {
                editor_.select_browser(index);
            } else {
                editor_.select_provider(index);
            }
        });
        return list;
    };

    QGroupBox* box = group(ct_cookies_from_browser, ZORV_TX("COOKIES FROM BROWSER"));
    browsers_ = combo(box, "ComboBoxCookiesFromBrowser", cookies_browser);
    browsers_->setPlaceholderText(tr_("Select a browser"));
    box = group(ct_cookies_from_file, ZORV_TX("COOKIES FILE"));
    add_folder_button(
        add_edit(box, cookies_file, "EditCookiesFilePath", ZORV_TX("Path to cookies file (Netscape format)"), false),
        cookies_file, ZORV_TX("Select Cookies file (Netscape format)"), false);
    box = group(ct_videopass, ZORV_TX("VIDEO PASSWORD (dropbox, gofile, patreon, vimeo, wistia, zoom, ...)"));
    add_edit(box, videopass, "EditVideoPassword", ZORV_TX("Enter password to access the video"), true);
    box = group(ct_username_password, ZORV_TX("USERNAME + PASSWORD"));
    add_edit(box, username, "EditUsername", ZORV_TX("Enter username"), false);
    add_edit(box, password, "EditPassword", ZORV_TX("Enter password"), true);
    auto* warning_row = new QHBoxLayout();
    warning_row->setSpacing(px(8));
    auto* warn_icon = new QLabel(box);
    warn_icon->setObjectName("IconWarn");
    show_icon(*warn_icon, "IconWarn");
    warning_row->addWidget(warn_icon, 0, Qt::AlignTop);
    auto* warn_text = section_label(
        tr_("This authentication method doesn't work on many important website such as YouTube. If you are not sure,  "
            "use the \"Cookies from browser\" method."),
        box);
    warning_row->addWidget(warn_text, 1);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(warning_row);
    box = group(ct_client_certificate, ZORV_TX("CLIENT CERTIFICATE"));
    add_folder_button(
        add_edit(box, client_cert_pem, "EditClientCertPEM",
                 ZORV_TX("Enter path to client certificate file in PEM format, may include the private key."), false),
        client_cert_pem, ZORV_TX("Select Client certificate (PEM format)"), false);
    add_folder_button(add_edit(box, client_cert_pk, "EditClientCertPk",
                               ZORV_TX("Enter path to client certificate private key."), false),
                      client_cert_pk, ZORV_TX("Select client certificate private key"), false);
    add_edit(box, client_cert_pw, "EditClientCertPassword", ZORV_TX("Enter password for private key file"), true);
    box = group(ct_twofactor, ZORV_TX("2 FACTOR AUTHENTICATION"));
    add_edit(box, twofactor, "EditTwoFactorToken", ZORV_TX("Enter 2FA / OTP Token"), true);
    box = group(ct_ap_mso, ZORV_TX("ADOBE PASS MULTIPLE-SYSTEM OPERATOR"));
    providers_ = combo(box, "ComboBoxMSO", ap_mso);
    providers_->setPlaceholderText(tr_("Select your TV provider"));
    add_edit(box, ap_username, "EditApMsoUsername", ZORV_TX("Enter your multiple-system operator account login"),
             false);
    add_edit(box, ap_password, "EditApMsoPassword", ZORV_TX("Enter your multiple-system operator account password"),
             true);
    box = group(ct_netrc, ZORV_TX("NETRC AUTHENTICATION"));
    add_folder_button(
        add_edit(box, netrc_location, "EditNetRcLocation", ZORV_TX("Enter NETRC location (Default ~/.netrc)"), false),
        netrc_location, ZORV_TX("Select location of netRC folder"), true);
    add_edit(box, netrc_command, "EditNetRcCommand", ZORV_TX("Enter command to execute to get the credentials"), true);
    column->addStretch(1);
    scroll_->setWidget(content);
    root->addWidget(scroll_, 1);

    // The buttons and the verdict.
    auto* bottom = new QWidget(this);
    bottom->setObjectName("LayoutCredentialBottom");
    auto* bottom_layout = new QVBoxLayout(bottom);
    bottom_layout->setContentsMargins(0, 0, 0, 0);
    bottom_layout->setSpacing(px(8));
    auto* verdict_row = new QHBoxLayout();
    verdict_row->setSpacing(px(8));
    verdict_icon_ = new QLabel(bottom);
    verdict_ = section_label(QString(), bottom);
    verdict_->setObjectName("LabelCommentCredential");
    verdict_row->addWidget(verdict_icon_, 0, Qt::AlignTop);
    verdict_row->addWidget(verdict_, 1);
    bottom_layout->addLayout(verdict_row);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(px(12));
    buttons->addStretch(1);
    revert_ = new QPushButton(tr_("Revert"), bottom);
    revert_->setObjectName("ButtonCredentialReset");
    revert_->setToolTip(tr_("Cancel the changes and restore the saved values."));
    apply_ = new QPushButton(tr_("Apply"), bottom);
    apply_->setObjectName("ButtonCredentialApply");
    apply_->setToolTip(tr_("Apply the changed values to this download item"));
    apply_->setDefault(true);
    Theme::set_style_lookup(*apply_, "ButtonStyleAction1Zorv");
    edit_setting_ = new QPushButton(tr_("Edit as setting"), bottom);
    edit_setting_->setObjectName("ButtonCredentialEdit");
    for (QPushButton* button : {revert_, apply_, edit_setting_}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    bottom_layout->addLayout(buttons);
    root->addWidget(bottom);
    connect(revert_, &QPushButton::clicked, this, [this] { do_reset_credential(); });
    connect(apply_, &QPushButton::clicked, this, &Tframe_credential_edit::apply_clicked);
    connect(edit_setting_, &QPushButton::clicked, this, &Tframe_credential_edit::edit_as_setting_clicked);

    editor_.set_editor_mode(ECrendential_Editor_Mode::new_global_credential);
    state_changed(editor_.state());
    // A press on the panel's free space moves the window that holds it.
    Theme::enable_window_drag(*this);
}

QLineEdit* Tframe_credential_edit::add_edit(QWidget* group, ECredentialInput input, const char* name,
                                            const char* prompt, bool masked) {
    auto* edit = new TEditZorv(group);
    edit->setObjectName(name);
    edit->setPlaceholderText(tr_(prompt));
    edit->setAccessibleName(tr_(prompt));
    edit->setClearButtonEnabled(!masked);
    if (masked) {
        edit->setEchoMode(QLineEdit::Password);
    }
    if (group->layout() != nullptr) {
        group->layout()->addWidget(edit);
    }
    edits_[static_cast<std::size_t>(input)] = edit;
    connect(edit, &QLineEdit::textEdited, this,
            [this, input](const QString& text) { editor_.set_text(input, utf8_text(text)); });
    return edit;
}

void Tframe_credential_edit::add_folder_button(QLineEdit* edit, ECredentialInput input, const char* title,
                                               bool directory) {
    QAction* action = edit->addAction(themed_icon("folder", EThemeColor::text_muted), QLineEdit::TrailingPosition);
    action->setObjectName("folderbutton");
    action->setToolTip(tr_(title));
    connect(action, &QAction::triggered, this, [this, input, title, directory] { pick_path(input, title, directory); });
}

void Tframe_credential_edit::pick_path(ECredentialInput input, const char* title, bool directory) {
    QLineEdit* edit = edits_[static_cast<std::size_t>(input)];
    // A dialog of its own for each picker: one that was used before keeps the name typed, the folder and the filter
    // of the last pick, which a folder pick would refuse.
    if (LoadDialog != nullptr) {
        LoadDialog->deleteLater();
    }
    LoadDialog = new TFileSelectDialog(this);
    LoadDialog->setObjectName("LoadDialog");
    LoadDialog->setWindowTitle(tr_(title));
    if (!directory) {
        const QString all = tr_("All files (*)");
        LoadDialog->setNameFilters(input == ECredentialInput::cookies_file
                                       ? QStringList{tr_("Netscape cookies (*.txt)"), all}
                                       : QStringList{tr_("Certificates and keys (*.pem *.crt *.key)"), all});
    }
    // A folder must exist to be chosen, and so must a file: the dialog types give both.
    LoadDialog->setDialogType(directory ? TFileSelectDialog::TDialogType::Directory
                                        : TFileSelectDialog::TDialogType::Standard);
    const QString start = qt_text(expand_path_variables(utf8_text(edit->text().trimmed()), true));
    if (start.isEmpty()) {
        // Nothing typed yet: the user's own files, not the folder the program was started from.
        LoadDialog->setDirectory(QDir::homePath());
    } else if (directory) {
        LoadDialog->setDirectory(start);
    } else {
        LoadDialog->selectFile(start);
    }
    // Window-modal: the editor's window waits for the answer, the rest of the program does not.
    LoadDialog->execute_async([this, input, edit = QPointer<QLineEdit>(edit)](bool confirmed) {
        const QString chosen = confirmed && LoadDialog != nullptr ? LoadDialog->FileName() : QString();
        if (chosen.isEmpty() || edit == nullptr) {
            return;
        }
        edit->setText(chosen);
        editor_.set_text(input, utf8_text(chosen));
    });
}

void Tframe_credential_edit::request_providers() {
    if (providers_requested_) {
        return;
    }
    providers_requested_ = true;
    request_mso_providers([this, alive = std::weak_ptr<bool>(alive_)](const std::vector<TMSO>& providers) {
        post_to_main_thread([this, alive, providers] {
            if (const auto living = alive.lock(); living && *living) {
                editor_.set_provider_list(providers);
            }
        });
    });
}

void Tframe_credential_edit::do_init(bool force_reinit) {
    editor_.do_init(force_reinit);
    request_providers();
}

bool Tframe_credential_edit::start_item_editor(const std::shared_ptr<Ivideo_downloader>& job) {
    request_providers();
    draft_ = false;
    apply_->setVisible(true);
    return editor_.start_item_editor(job);
}

void Tframe_credential_edit::start_draft_editor(const TCredential& credential) {
    request_providers();
    draft_ = true;
    editor_.start_draft_editor(credential);
    apply_->hide();
}

bool Tframe_credential_edit::finish_item_editor(const std::shared_ptr<Ivideo_downloader>& job) {
    return editor_.finish_item_editor(job);
}

bool Tframe_credential_edit::start_global_editor(const std::vector<TCredentialHandler>& list, std::int32_t index,
                                                 std::string_view match_str) {
    request_providers();
    return editor_.start_global_editor(list, index, match_str);
}

bool Tframe_credential_edit::finish_global_editor() {
    return editor_.finish_global_editor();
}

void Tframe_credential_edit::clear_editor() {
    editor_.clear_editor();
}

void Tframe_credential_edit::do_reset_credential() {
    editor_.do_reset_credential();
}

bool Tframe_credential_edit::apply_enabled() const {
    return apply_->isEnabled();
}

void Tframe_credential_edit::lists_changed(const TCredentialEditorState& state) {
    const auto fill = [](QComboBox& box, const auto& entries, std::int32_t index) {
        const QSignalBlocker block(box);
        box.clear();
        for (const auto& entry : entries) {
            box.addItem(qt_text(entry.text));
            box.setItemData(box.count() - 1, qt_text(entry.hint), Qt::ToolTipRole);
        }
        box.setCurrentIndex(index);
    };
    fill(*kinds_, state.kinds, state.kind_index);
    fill(*browsers_, state.browsers, state.browser_index);
    fill(*providers_, state.providers, state.provider_index);
}

void Tframe_credential_edit::inputs_loaded(const TCredentialEditorState& state) {
    for (std::size_t i = 0; i < credential_input_count; ++i) {
        if (QLineEdit* edit = edits_[i]) {
            const QSignalBlocker block(edit);
            edit->setText(qt_text(state.texts[i]));
        }
    }
    const auto select = [](QComboBox& box, std::int32_t index) {
        const QSignalBlocker block(box);
        box.setCurrentIndex(index);
    };
    select(*kinds_, state.kind_index);
    select(*browsers_, state.browser_index);
    select(*providers_, state.provider_index);
}

void Tframe_credential_edit::state_changed(const TCredentialEditorState& state) {
    match_area_->setVisible(state.match_area_visible);
    edits_[static_cast<std::size_t>(friendly_name)]->setReadOnly(state.name_read_only);
    // A draft has no download yet whose credential could become a setting.
    edit_setting_->setVisible(state.edit_as_setting_visible && !draft_);
    edit_setting_->setEnabled(state.edit_as_setting_visible && !draft_);
    for (const auto& [kind, box] : groups_) {
        box->setVisible(kind == state.shown_group);
    }
    for (std::size_t i = 0; i < credential_input_count; ++i) {
        if (QLineEdit* edit = edits_[i]) {
            show_glow(*edit, state.glow[i]);
        }
    }
    show_glow(*browsers_, state.glow_of(cookies_browser));
    show_glow(*providers_, state.glow_of(ap_mso));
    match_bottom_->setVisible(state.match_comment_visible);
    match_comment_->setText(qt_text(state.match_comment));
    show_icon(*match_icon_, state.match_icon);
    verdict_->setText(qt_text(state.verdict));
    show_icon(*verdict_icon_, state.verdict_icon);
    apply_->setEnabled(state.apply_enabled);
    apply_->setText(qt_text(state.apply_text));
    revert_->setEnabled(state.revert_enabled);
}

void Tframe_credential_edit::refresh_icons() {
    state_changed(editor_.state());
}

void Tframe_credential_edit::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        refresh_icons();
    }
}

}  // namespace zorv
