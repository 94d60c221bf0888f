#include "downloader/gui/main/main.forms.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QCheckBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "core/base/strings.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/path/path.utils.file_names.hpp"
#include "core/platform/os_error.hpp"
#include "downloader/gui/dialogs/frame_credential_editor.hpp"
#include "downloader/gui/logic/main.download_rows.hpp"
#include "downloader/gui/logic/main.media_facts.hpp"
#include "downloader/gui/logic/main.row_choices.hpp"
#include "downloader/gui/logic/main.target_question.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.styled_controls.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

/// A label for outside text: never interpreted as markup.
QLabel* plain_label(const std::string& text, QWidget* parent, bool wrap = true) {
    auto* label = new QLabel(qt_text(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QVBoxLayout* root_layout(QDialog* dialog) {
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(px(24), px(24), px(24), px(16));
    layout->setSpacing(px(12));
    return layout;
}

std::int64_t file_size_or_zero(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

/// Lines of outside text, each ended by a line break.
QString lines_text(const std::vector<std::string>& lines) {
    QString text;
    for (const std::string& line : lines) {
        text += qt_text(line) + "\n";
    }
    return text;
}

/// The media's facts as a two-column sheet: muted captions, selectable plain values.
QWidget* media_page(QWidget* parent, const Tydl_meta_information& info, const TProgressBloc& progress) {
    std::int64_t size = 0;
    for (const TStreamState& stream : progress.streams) {
        size += stream.expected_size;
    }
    if (TProgressBloc copy = progress; copy.have_final_file()) {
        size = copy.final_file_size();
    }
    const std::vector<TMediaFact> facts = media_facts(info, size, progress.user_format);
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(tr_("Media"));
    auto* sheet = new QWidget(scroll);
    sheet->setObjectName("MediaFacts");
    auto* form = new QFormLayout(sheet);
    form->setContentsMargins(px(8), px(8), px(8), px(8));
    form->setHorizontalSpacing(px(16));
    form->setVerticalSpacing(px(8));
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    const QString muted = theme().color(EThemeColor::text_muted).name();
    for (const TMediaFact& fact : facts) {
        auto* caption = new QLabel(qt_text(fact.caption), sheet);
        caption->setTextFormat(Qt::PlainText);
        caption->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
        auto* value = plain_label(fact.value, sheet);
        value->setAccessibleName(qt_text(fact.caption));
        form->addRow(caption, value);
    }
    if (facts.empty()) {
        form->addRow(plain_label(translate("There is no information about this media yet."), sheet));
    }
    scroll->setWidget(sheet);
    return scroll;
}

/// Asks for a file to save over `parent`, window-modal, starting at the path `proposal`; `chosen` gets the path once
/// the user confirms. Where `confirm_replace` is false, the caller itself deals with a file of that name.
void ask_save_path(QWidget* parent, const QString& title, const QString& proposal, bool confirm_replace,
                   std::function<void(const QString&)> chosen) {
    auto* dialog = new TFileSelectDialog(parent);
    dialog->setObjectName("SaveDialog");
    dialog->setDialogType(TFileSelectDialog::TDialogType::Save);
    dialog->setWindowTitle(title);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !confirm_replace);
    // Wide enough for the sizes and dates of the list beside the names.
    dialog->resize(px(820), px(520));
    const QFileInfo where(proposal);
    if (where.isAbsolute()) {
        // A folder that isn't made yet opens at the nearest one that is there.
        QDir folder = where.absoluteDir();
        while (!folder.exists() && folder.cdUp()) {
        }
        dialog->setDirectory(folder);
    }
    dialog->selectFile(where.fileName());
    dialog->execute_async([dialog, chosen = std::move(chosen)](bool confirmed) {
        if (confirmed && !dialog->FileName().isEmpty()) {
            chosen(dialog->FileName());
        }
        dialog->deleteLater();
    });
}

}  // namespace

// ----- target file -----

TFrmTargetFileChoice::TFrmTargetFileChoice(QWidget* parent, const std::string& target, std::int64_t new_size,
                                           std::uint32_t error)
    : QDialog(parent) {
    setObjectName("TargetFileChoice");
    const TTargetQuestion question = target_question(target, error == 0 ? os_error::file_exists : error, new_size);
    const bool exists = question.problem == ETargetProblem::exists;
    const bool renamed = exists || question.problem == ETargetProblem::folder_exists;
    setWindowTitle(qt_text(question.title));
    auto* layout = root_layout(this);
    layout->addWidget(heading(qt_text(question.heading), this));
    layout->addWidget(plain_label(target, this));
    if (exists) {
        layout->addWidget(plain_label(translate_fmt("Existing file: %s · New file: %s",
                                                    size_text(file_size_or_zero(target)), size_text(new_size)),
                                      this));
    } else {
        layout->addWidget(plain_label(question.text, this));
    }
    auto* rename_row = new QHBoxLayout();
    rename_row->setSpacing(px(8));
    auto* caption = new QLabel(tr_("Save as"), this);
    path_ = new QLineEdit(qt_text(question.proposal), this);
    path_->setAccessibleName(tr_("Save as"));
    path_->setMinimumWidth(px(420));
    caption->setBuddy(path_);
    auto* browse = new QPushButton(tr_("Choose ..."), this);
    browse->setAccessibleName(tr_("Choose another folder"));
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this] {
        // A file of the chosen name is this question's own matter: it is asked about once the download is saved.
        ask_save_path(this, tr_("Save as"), path_->text().trimmed(), false,
                      [path = QPointer<QLineEdit>(path_)](const QString& chosen) {
                          if (path) {
                              path->setText(chosen);
                          }
                      });
    });
    rename_row->addWidget(caption);
    rename_row->addWidget(path_, 1);
    rename_row->addWidget(browse);
    layout->addLayout(rename_row);

    auto* buttons = new QDialogButtonBox(this);
    // Beside an existing file the new one is renamed; elsewhere it is saved where "Save as" says.
    auto* rename = buttons->addButton(renamed ? tr_("Rename") : tr_("Save"), QDialogButtonBox::AcceptRole);
    rename->setDefault(true);
    if (exists) {
        auto* replace = buttons->addButton(tr_("Replace"), QDialogButtonBox::DestructiveRole);
        auto* keep = buttons->addButton(tr_("Keep the existing file"), QDialogButtonBox::ActionRole);
        connect(replace, &QPushButton::clicked, this, [this] {
            answer_ = ETargetAnswer::replace;
            accept();
        });
        connect(keep, &QPushButton::clicked, this, [this] {
            answer_ = ETargetAnswer::keep;
            accept();
        });
    }
    buttons->addButton(tr_("Cancel"), QDialogButtonBox::RejectRole);
    connect(rename, &QPushButton::clicked, this, [this] {
        answer_ = ETargetAnswer::rename;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Where the folder is the problem, typing goes straight into the new path.
    if (!exists) {
        path_->setFocus();
        path_->selectAll();
    }
}

TTargetChoice TFrmTargetFileChoice::choice() const {
    if (result() != QDialog::Accepted) {
        return {ETargetAnswer::cancel, {}};
    }
    return {answer_, path_->text().trimmed().toStdString()};
}

// ----- re-download -----

TFrmRedownload::TFrmRedownload(QWidget* parent, const std::string& title, const std::string& existing_file,
                               bool playlist)
    : QDialog(parent) {
    setObjectName("Redownload");
    setWindowTitle(tr_("Download again?"));
    auto* layout = root_layout(this);
    layout->addWidget(heading(tr_("This download is finished already"), this));
    layout->addWidget(plain_label(title, this));
    layout->addWidget(plain_label(
        playlist ? translate_fmt("Its files are in: %s", existing_file) : translate_fmt("The file: %s", existing_file),
        this));
    layout->addWidget(
        plain_label(playlist ? translate("Download them again?") : translate("Download it again?"), this));
    remember_ = new QCheckBox(tr_("Remember my answer"), this);
    layout->addWidget(remember_);
    auto* buttons = new QDialogButtonBox(this);
    auto* yes = buttons->addButton(tr_("Download again"), QDialogButtonBox::YesRole);
    auto* no = buttons->addButton(tr_("No"), QDialogButtonBox::NoRole);
    no->setDefault(true);
    connect(yes, &QPushButton::clicked, this, [this] {
        again_ = true;
        accept();
    });
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

TRedownloadAnswer TFrmRedownload::answer() const {
    return {again_ && result() == Accepted, remember_->isChecked()};
}

// ----- playlist -----

namespace {

void set_commands(QMessageBox& box, const std::string& commands) {
    if (commands.empty()) {
        return;
    }
    box.setDetailedText(qt_text(commands));
    if (auto* text = box.findChild<QTextEdit*>()) {
        // The fixed font at the size of the window's own, which follows the scale.
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (text->font().pointSizeF() > 0) {
            fixed.setPointSizeF(text->font().pointSizeF());
        }
        text->setFont(fixed);
        // The box keeps its details from scrolling sideways: a long path wraps where it must, and a copy of the
        // text still gives each command on one line.
        text->setLineWrapMode(QTextEdit::WidgetWidth);
        text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Wide enough for most commands on one line, narrow enough for the box's own limit on a small screen.
        const QScreen* screen = box.screen();
        const int room = screen != nullptr ? screen->availableGeometry().width() / 2 : px(600);
        text->setMinimumSize(std::min(px(600), room), px(240));
        text->setMaximumHeight(QWIDGETSIZE_MAX);
        // A wrapped command goes on indented, so that each command's start stands out.
        const qreal indent = QFontMetricsF(text->font()).horizontalAdvance(QStringLiteral("    "));
        QTextBlockFormat hanging;
        hanging.setLeftMargin(indent);
        hanging.setTextIndent(-indent);
        QTextCursor all(text->document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(hanging);
    }
}

}  // namespace

void fill_radar_install_message(QMessageBox& box, const TRadarInstallReport& report, bool browsers_only) {
    box.setTextFormat(Qt::PlainText);
    if (browsers_only) {
        box.setObjectName("proxy_install_browsers_only");
        box.setIconPixmap(themed_pixmap("info", px(32), EThemeColor::accent, box.devicePixelRatioF()));
        box.setWindowTitle(tr_("The radar works in your browsers"));
        box.setText(
            tr_("The radar is on for Chromium and Firefox, which trust its certificate authority. The system "
                "does not trust it yet."));
        box.setInformativeText(
            qt_text(report.problem) + "\n\n" +
            tr_("While the radar is on, other programs that follow the desktop's proxy setting and read the system's "
                "certificates (curl, Python, GNOME's own programs) refuse HTTPS pages. To trust the authority for "
                "them too, run the commands under \"Show Details...\"."));
        set_commands(box, report.manual_commands);
        return;
    }
    box.setObjectName("proxy_install_error");
    box.setIconPixmap(themed_pixmap("warning", px(32), EThemeColor::warning, box.devicePixelRatioF()));
    box.setWindowTitle(tr_("Local proxy installation error"));
    box.setText(tr_("An error has been encountered while installing local proxy."));
    QString detail = report.problem.empty() ? QString() : qt_text(report.problem) + "\n\n";
    if (!report.manual_commands.empty()) {
        detail += tr_("The radar stays off. You can trust its certificate authority yourself with the commands under "
                      "\"Show Details...\", then choose Radar mode again.") +
                  "\n\n";
        set_commands(box, report.manual_commands);
    }
    box.setInformativeText(detail + tr_("See log for details."));
}

void style_question(QMessageBox& box) {
    box.setIconPixmap(themed_pixmap("help", px(32), EThemeColor::accent, box.devicePixelRatioF()));
    // The default button is drawn in bold, which its size does not foresee.
    QFont bold = box.font();
    bold.setWeight(QFont::DemiBold);
    for (QAbstractButton* button : box.buttons()) {
        button->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(button->text()) + px(40));
    }
}

std::optional<TPlaylistAnswer> ask_playlist_choice(QWidget* parent, const std::string& url) {
    QMessageBox box(parent);
    box.setObjectName("PlaylistChoice");
    box.setWindowTitle(qt_text(translate("Video or playlist?")));
    box.setTextFormat(Qt::PlainText);
    box.setText(qt_text(translate("This address names a video and the playlist it belongs to.")));
    box.setInformativeText(qt_text(url));
    auto* video = box.addButton(qt_text(translate("Video only")), QMessageBox::AcceptRole);
    auto* playlist = box.addButton(qt_text(translate("Whole playlist")), QMessageBox::AcceptRole);
    auto* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(video);
    box.setEscapeButton(cancel);
    auto* remember = new QCheckBox(qt_text(translate("Remember my answer")), &box);
    box.setCheckBox(remember);
    style_question(box);
    box.exec();
    if (box.clickedButton() != video && box.clickedButton() != playlist) {
        return std::nullopt;
    }
    return TPlaylistAnswer{box.clickedButton() == playlist, remember->isChecked()};
}

// ----- media information -----

TInfosForm::TInfosForm(QWidget* parent, std::shared_ptr<Ivideo_downloader> job,
                       std::shared_ptr<IDownloadRepository> repository)
    : QDialog(parent), job_(std::move(job)) {
    setObjectName("InfosForm");
    setWindowTitle(tr_("Media information"));
    resize(px(720), px(640));
    auto* layout = root_layout(this);
    const TProgressBloc progress = job_->progress();
    const Tydl_meta_information info = job_->media_info();
    layout->addWidget(
        heading(qt_text(job_->final_video_name().empty() ? progress.request.url : job_->final_video_name()), this));
    layout->itemAt(0)->widget()->setAccessibleName(tr_("Title"));
    layout->addWidget(plain_label(progress.request.url, this));

    // The name of the file to be saved, editable until the download runs; the folder and extension stay the job's.
    auto* name_row = new QHBoxLayout();
    name_row->setSpacing(px(8));
    auto* name_caption = new QLabel(tr_("File name"), this);
    file_name_ = new QLineEdit(qt_text(progress.final_name.empty() ? info.title : progress.final_name), this);
    file_name_->setObjectName("EditFileName");
    file_name_->setAccessibleName(tr_("File name"));
    file_name_->setPlaceholderText(tr_("The title of the page"));
    name_caption->setBuddy(file_name_);
    auto* rename = new QPushButton(tr_("Rename"), this);
    rename->setObjectName("ButtonFileNameApply");
    rename->setAccessibleName(tr_("Rename the file"));
    name_row->addWidget(name_caption);
    name_row->addWidget(file_name_, 1);
    name_row->addWidget(rename);
    layout->addLayout(name_row);
    target_ = plain_label({}, this);
    target_->setAccessibleName(tr_("Saved as"));
    layout->addWidget(target_);
    const bool editable = row_choices_editable(job_->state());
    file_name_->setReadOnly(!editable);
    rename->setEnabled(editable);
    connect(rename, &QPushButton::clicked, this, &TInfosForm::apply_file_name);
    connect(file_name_, &QLineEdit::returnPressed, this, &TInfosForm::apply_file_name);
    show_target();

    auto* tabs = new QTabWidget(this);
    const auto text_page = [tabs](const QString& name, const std::vector<std::string>& lines) {
        auto* page = new QPlainTextEdit(tabs);
        page->setReadOnly(true);
        page->setAccessibleName(name);
        const QString text = lines_text(lines);
        page->setPlainText(text.isEmpty() ? qt_text(translate("Nothing yet.")) : text);
        tabs->addTab(page, name);
        return page;
    };
    tabs->addTab(media_page(tabs, info, progress), tr_("Media"));

    std::vector<std::string> streams;
    for (const Tydl_stream_spec& stream : info.streams) {
        streams.push_back(stream_text(stream));
    }
    text_page(tr_("Streams"), streams);

    std::vector<std::string> subtitles;
    for (const TSubtitleFile& sub : progress.subtitles) {
        std::string line = (sub.is_automatic ? "auto-" : "") + sub.lang_code + "  " + sub.extension;
        line += sub.is_selected ? "  " + translate("selected") : std::string();
        subtitles.push_back(line);
    }
    for (const Tydl_subtitle& sub : info.subtitles) {
        subtitles.push_back(sub.lang);
    }
    for (const Tydl_subtitle& sub : info.automatic_captions) {
        subtitles.push_back("auto-" + sub.lang);
    }
    text_page(tr_("Subtitles"), subtitles);

    std::vector<std::string> chapters;
    for (const Tydl_chapter& chapter : info.chapters) {
        chapters.push_back(duration_text(chapter.start_time) + "  " + chapter.title);
    }
    text_page(tr_("Chapters"), chapters);

    std::vector<std::string> log;
    for (const TrawLogEntry& entry : job_->raw_log()) {
        log.push_back(raw_log_text_line(entry));
    }
    auto* log_page = text_page(tr_("Log"), log);
    log_page->setLineWrapMode(QPlainTextEdit::NoWrap);

    // The description is made without the cipher: secrets stay masked.
    credential_report_ = text_page(tr_("Credential"), job_->get_credential().generate_report());
    if (repository) {
        // The job's own credential, edited in place; the description above follows each applied change.
        auto* page = new QWidget(tabs);
        auto* column = new QVBoxLayout(page);
        // Room above the frame's first heading, which the tab's edge would touch otherwise.
        column->setContentsMargins(0, px(8), 0, 0);
        column->setSpacing(px(8));
        tabs->removeTab(tabs->indexOf(credential_report_));
        credential_report_->setParent(page);
        credential_report_->setObjectName("CredentialDescription");
        // The description keeps its lines in view however much room the frame asks for.
        credential_report_->setFixedHeight(px(64));
        // A tab's page that leaves its tab is hidden, and changing its parent keeps it so.
        credential_report_->show();
        column->addWidget(credential_report_);
        credential_ = new Tframe_credential_edit(page, std::move(repository));
        column->addWidget(credential_, 1);
        tabs->addTab(page, tr_("Credential"));
        if (credential_->start_item_editor(job_)) {
            connect(credential_, &Tframe_credential_edit::apply_clicked, this, &TInfosForm::apply_credential);
        } else {
            credential_->setEnabled(false);
        }
    }
    layout->addWidget(tabs, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* save = buttons->addButton(tr_("Save the log ..."), QDialogButtonBox::ActionRole);
    connect(save, &QPushButton::clicked, this, &TInfosForm::save_log);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

TInfosForm::~TInfosForm() {
    if (credential_ != nullptr) {
        credential_->clear_editor();
    }
}

void TInfosForm::apply_credential() {
    // A job that refuses (it is running) keeps the change pending in the frame.
    if (credential_->finish_item_editor(job_)) {
        credential_report_->setPlainText(lines_text(job_->get_credential().generate_report()));
        (void)credential_->start_item_editor(job_);
    }
}

void TInfosForm::apply_file_name() {
    if (file_name_->isReadOnly()) {
        return;
    }
    if (!job_->set_final_name(file_name_->text().toStdString())) {
        target_->setText(tr_("The name can be changed only while the download waits or is stopped."));
        return;
    }
    const TProgressBloc progress = job_->progress();
    file_name_->setText(qt_text(progress.final_name));
    show_target();
}

void TInfosForm::show_target() {
    if (job_->state() == eydl_state::yst_done) {
        target_->setText(qt_text(translate_fmt("Saved as %s", job_->progress().final_fqpath)));
    } else if (job_->media_info().title.empty() && job_->progress().final_name.empty()) {
        target_->setText(tr_("The file is named once the page's information is there."));
    } else if (const TProgressBloc progress = job_->progress(); progress.workfile_path.empty()) {
        // The file's type is known once the download has begun: until then only the folder and the name are.
        const std::string target = job_->finish_target();
        const std::string name = progress.final_name.empty() ? job_->media_info().title : progress.final_name;
        target_->setText(qt_text(translate_fmt("Will be saved in %s, named \u201c%s\u201d",
                                               std::filesystem::path(target).parent_path().string(), name)));
    } else {
        target_->setText(qt_text(translate_fmt("Will be saved as %s", job_->finish_target())));
    }
}

void TInfosForm::save_log() {
    // Named after the download and the day, as the user will look for it among other files.
    std::string title = job_->media_info().title;
    if (title.empty()) {
        title = job_->final_video_name();
    }
    if (title.empty()) {
        title = job_->url_hash();
    }
    const QString name = qt_text(text_to_file_name(title, 80)) + QStringLiteral(" - log ") +
                         QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".log");
    ask_save_path(this, tr_("Save the log"), QDir::home().filePath(name), true,
                  [form = QPointer<TInfosForm>(this)](const QString& path) {
                      if (!form) {
                          return;
                      }
                      std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
                      for (const TrawLogEntry& entry : form->job_->raw_log()) {
                          out << raw_log_text_line(entry) << '\n';
                      }
                      if (!out.flush()) {
                          QMessageBox::warning(form, tr_("Save the log"),
                                               tr_("The log could not be saved. Choose another place."));
                      }
                  });
}

// ----- manual add -----

THeaderPairs parse_header_lines(std::string_view text) {
    THeaderPairs pairs;
    for (const std::string_view line : split_lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trim(line.substr(0, colon));
        if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
            continue;
        }
        pairs.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
    }
    return pairs;
}

TFormAdvancedAdd::TFormAdvancedAdd(QWidget* parent, std::shared_ptr<IDownloadRepository> repository) : QDialog(parent) {
    setObjectName("AdvancedAdd");
    setWindowTitle(tr_("Add a download"));
    auto* layout = root_layout(this);
    layout->addWidget(heading(tr_("Add a download by hand"), this));
    auto* form = new QFormLayout();
    form->setSpacing(px(8));
    address_ = new QLineEdit(this);
    address_->setObjectName("EditAddress");
    address_->setPlaceholderText(tr_("https://..."));
    address_->setAccessibleName(tr_("Address"));
    address_->setMinimumWidth(px(440));
    form->addRow(tr_("Address"), address_);
    headers_ = new QPlainTextEdit(this);
    headers_->setPlaceholderText(tr_("One header a line, as Name: value"));
    headers_->setAccessibleName(tr_("Headers"));
    headers_->setFixedHeight(px(96));
    form->addRow(tr_("Headers"), headers_);
    layout->addLayout(form);
    if (repository) {
        auto* caption = new QLabel(
            tr_("Credential of this download. With none, the credential that the settings give its address is used."),
            this);
        caption->setWordWrap(true);
        layout->addWidget(caption);
        credential_ = new Tframe_credential_edit(this, std::move(repository));
        credential_->layout()->setContentsMargins(0, 0, 0, 0);
        credential_->start_draft_editor(TCredential());
        layout->addWidget(credential_, 1);
        resize(px(640), px(640));
    }
    problem_ = new QLabel(this);
    problem_->setObjectName("LabelProblem");
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: %1;").arg(theme().color(EThemeColor::danger).name()));
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* add = buttons->button(QDialogButtonBox::Ok);
    add->setText(tr_("Add"));
    add->setDefault(true);
    Theme::set_style_lookup(*add, "ButtonStyleAction1Zorv");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

TFormAdvancedAdd::~TFormAdvancedAdd() {
    if (credential_ != nullptr) {
        credential_->clear_editor();
    }
}

std::optional<TCredential> TFormAdvancedAdd::credential() const {
    if (credential_ == nullptr || credential_->edited_credential().credential_type == ECredentialType::ct_noauth) {
        return std::nullopt;
    }
    return credential_->edited_credential();
}

void TFormAdvancedAdd::accept() {
    std::string problem;
    if (address().empty()) {
        problem = translate("Type the address of the page first.");
    } else if (credential() && credential_->model().check_credential() != EGPCheckResult::ok) {
        problem = translate("The credential is not complete: fill in the marked fields, or choose no credential.");
    }
    problem_->setText(qt_text(problem));
    problem_->setVisible(!problem.empty());
    if (problem.empty()) {
        QDialog::accept();
    }
}

std::string TFormAdvancedAdd::address() const {
    return address_->text().trimmed().toStdString();
}

THeaderPairs TFormAdvancedAdd::headers() const {
    return parse_header_lines(headers_->toPlainText().toStdString());
}

// ----- about -----

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutForm");
    setWindowTitle(tr_("About Zorv Downloader"));
    auto* layout = root_layout(this);
    auto* logo = new QLabel(this);
    logo->setPixmap(themed_pixmap("logo", px(64), EThemeColor::accent, devicePixelRatioF()));
    logo->setAlignment(Qt::AlignHCenter);
    layout->addWidget(logo);
    auto* name = heading("Zorv Downloader", this);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);
    std::string version;
    (void)get_file_version({}, version, false);
    const auto line = [this, layout](const std::string& text) {
        auto* label = plain_label(text, this);
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    };
    line(translate_fmt("Version %s", version.empty() ? std::string("-") : version));
    std::shared_ptr<IBinary> engine;
    std::shared_ptr<IBinary> ffmpeg;
    const bool have_engine = ydl_wrapper::get_download_engine(engine) && engine;
    const bool have_ffmpeg = ydl_wrapper::get_conversion_engine(ffmpeg) && ffmpeg;
    line(translate_fmt("Download engine: %s", have_engine ? engine->version() : translate("not found")));
    line(translate_fmt("FFmpeg: %s", have_ffmpeg ? ffmpeg->version() : translate("not found")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough that an engine's version stays on the line of its caption.
    setMinimumWidth(px(320));
}

}  // namespace zorv
