#include "downloader/gui/log/frm_LogVis.hpp"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QShortcut>
#include <QSizeGrip>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "core/log/log_objects.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "downloader/gui/dialogs/gui.general_dialog.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"

namespace zorv {
namespace {

constexpr Tlog_kinds error_kinds{LK_SHOWSTOPPER, LK_CRITICAL, LK_EXCEPTION, LK_ERROR};

}  // namespace

std::string first_local_file(const QMimeData& data) {
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile().toStdString();
        }
    }
    return {};
}

/// The starter's client: notifications come on the starter's thread and are handed to the main thread, where the
/// form may already be gone.
class TLogVisForm::Client final : public IZorvReportNotificationClient {
public:
    explicit Client(TLogVisForm* form) : form_(form) {}
    void OnDownloadStart(const IZorvReportStarterRef&) override {}
    void OnDownloadEnd(const IZorvReportStarterRef&) override {}
    void OnZorvReportStarterStateChange(const IZorvReportStarterRef& starter, EStarterState new_state) override {
        post_to_main_thread([self = weak_from_this(), starter, new_state] {
            const auto client = std::static_pointer_cast<Client>(self.lock());
            if (client && client->form_ != nullptr && client->form_->FZorvRep == starter) {
                client->form_->OnZorvReportStarterStateChange(new_state);
            }
        });
    }
    std::weak_ptr<IZorvReportNotificationClient> weak_from_this() { return self_; }

    std::weak_ptr<IZorvReportNotificationClient> self_;
    TLogVisForm* form_;  ///< read and cleared on the main thread only
};

TLogVisForm::TLogVisForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), Fclient(std::make_shared<Client>(this)) {
    Fclient->self_ = Fclient;
    setObjectName(QStringLiteral("LogVisForm"));
    setWindowTitle(tr_(ZORV_TX("Log Viewer")));
    setAcceptDrops(true);
    setModal(false);

    // The window draws its own frame, as the program's other windows do; it moves by its free space and resizes
    // by the grip in its corner.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* outer = new QFrame(this);
    outer->setObjectName(QStringLiteral("OuterFrame"));
    Theme::set_style_lookup(*outer, "OuterFrameStyle");
    root->addWidget(outer);
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(px(16), px(16), px(16), px(16));
    layout->setSpacing(px(8));
    Theme::enable_window_drag(*outer);
    SizeGrip = new QSizeGrip(outer);
    SizeGrip->setObjectName(QStringLiteral("SizeGrip"));

    auto* top = new QWidget(outer);
    top->setObjectName(QStringLiteral("LayoutTop"));
    auto* top_row = new QHBoxLayout(top);
    top_row->setContentsMargins(0, 0, 0, 0);
    top_row->setSpacing(px(8));
    ButtonReport = new QPushButton(top);
    ButtonReport->setObjectName(QStringLiteral("ButtonReport"));
    ButtonReport->setIcon(themed_icon("bug-report"));
    ButtonReport->setIconSize(theme().icon_size(20));
    ButtonReport->setFixedSize(px(36), px(36));
    ButtonReport->setToolTip(tr_(ZORV_TX("Report bug to Zorv Software")));
    ButtonReport->setAccessibleName(ButtonReport->toolTip());
    ButtonReport->setAutoDefault(false);
    ButtonHighlightError = new QPushButton(themed_icon("highlight-error"), tr_(ZORV_TX("Highlight error")), top);
    ButtonHighlightError->setObjectName(QStringLiteral("ButtonHighlightError"));
    ButtonHighlightError->setMinimumSize(px(140), px(36));
    ButtonHighlightError->setAutoDefault(false);
    ButtonHighlightError->setToolTip(
        tr_(ZORV_TX("If an error occured and is logged somewhere, clicking on this button will select and highlight "
                    "the error where it is.")));
    CkDisplayInEnglish = new QCheckBox(tr_(ZORV_TX("Display in English")), top);
    CkDisplayInEnglish->setObjectName(QStringLiteral("CkDisplayInEnglish"));
    CkDisplayInEnglish->setChecked(true);
    CloseButton = new QPushButton(tr_(ZORV_TX("CLOSE")), top);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setMinimumSize(px(113), px(36));
    Theme::set_style_lookup(*CloseButton, "ButtonStyleAction1Zorv");
    CloseButton->setDefault(true);
    top_row->addWidget(ButtonReport);
    top_row->addWidget(ButtonHighlightError);
    top_row->addSpacing(px(8));
    top_row->addWidget(CkDisplayInEnglish);
    top_row->addStretch(1);
    top_row->addWidget(CloseButton);
    Theme::enable_window_drag(*top);
    layout->addWidget(top);

    ZorvLogTreeview = new TZorvLogTreeview(outer);
    ZorvLogTreeview->set_minimum_height(24);
    ZorvLogTreeview->set_item_styles(TLogItemStyleLookups::log_viewer());
    layout->addWidget(ZorvLogTreeview, 1);

    LayoutBottom = new QWidget(outer);
    LayoutBottom->setObjectName(QStringLiteral("LayoutBottom"));
    auto* bottom_row = new QHBoxLayout(LayoutBottom);
    bottom_row->setContentsMargins(0, 0, 0, 0);
    bottom_row->setSpacing(px(8));
    LbProgress = new QLabel(LayoutBottom);
    LbProgress->setObjectName(QStringLiteral("LbProgress"));
    LbProgress->setTextFormat(Qt::PlainText);
    // What to do without the report tool takes two lines.
    LbProgress->setWordWrap(true);
    DlProgress = new QProgressBar(LayoutBottom);
    DlProgress->setObjectName(QStringLiteral("DlProgress"));
    DlProgress->setTextVisible(false);
    DlProgress->setAccessibleName(tr_(ZORV_TX("Report tool")));
    BtOpenLog = new QPushButton(themed_icon("open"), tr_(ZORV_TX("Open the log file")), LayoutBottom);
    BtOpenLog->setObjectName(QStringLiteral("BtOpenLog"));
    BtOpenLog->setAutoDefault(false);
    BtOpenLog->hide();
    BtCancel = new QPushButton(tr_(ZORV_TX("CANCEL DOWNLOAD")), LayoutBottom);
    BtCancel->setObjectName(QStringLiteral("BtCancel"));
    BtCancel->setMinimumWidth(px(150));
    BtCancel->setAutoDefault(false);
    bottom_row->addWidget(LbProgress, 2);
    bottom_row->addWidget(DlProgress, 1);
    bottom_row->addWidget(BtOpenLog);
    bottom_row->addWidget(BtCancel);
    LayoutBottom->hide();
    layout->addWidget(LayoutBottom);

    // The callout under the button says that nothing was found, then fades away.
    CalloutNoError = new QLabel(this);
    CalloutNoError->setObjectName(QStringLiteral("CalloutNoError"));
    CalloutNoError->setTextFormat(Qt::PlainText);
    CalloutNoError->setText(tr_(ZORV_TX("No error was found after selected entry")));
    const auto callout_style = [this] {
        CalloutNoError->setStyleSheet(
            QStringLiteral(
                "QLabel#CalloutNoError { background: %1; color: %2; border-radius: %3px; padding: %4px %5px; }")
                .arg(theme().color(EThemeColor::text).name(), theme().color(EThemeColor::window).name())
                .arg(px(4))
                .arg(px(4))
                .arg(px(8)));
    };
    callout_style();
    connect(&Theme::instance(), &Theme::changed, this, callout_style);
    CalloutNoError->setGraphicsEffect(new QGraphicsOpacityEffect(CalloutNoError));
    CalloutNoError->hide();
    callout_timer_ = new QTimer(this);
    callout_timer_->setSingleShot(true);

    ZorvRepDownloadTimer = new QTimer(this);
    ZorvRepDownloadTimer->setInterval(100);

    connect(ButtonReport, &QPushButton::clicked, this, &TLogVisForm::ButtonReportClick);
    connect(BtOpenLog, &QPushButton::clicked, this, [] { (void)open_program_log(); });
    connect(ButtonHighlightError, &QPushButton::clicked, this, &TLogVisForm::ButtonHighlightErrorClick);
    connect(CkDisplayInEnglish, &QCheckBox::toggled, this,
            [this](bool checked) { ZorvLogTreeview->set_translated(!checked); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    // Escape answers as the close button does.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QDialog::accept);
    connect(BtCancel, &QPushButton::clicked, this, &TLogVisForm::BtCancelClick);
    connect(ZorvRepDownloadTimer, &QTimer::timeout, this, &TLogVisForm::ZorvRepDownloadTimerTimer);
    connect(callout_timer_, &QTimer::timeout, CalloutNoError, &QWidget::hide);

    resize(px(664), px(400));
    setMinimumSize(px(480), px(280));
}

TLogVisForm::~TLogVisForm() {
    Fclient->form_ = nullptr;
    Fwork.stop();
}

void TLogVisForm::wait_for_work() {
    Fwork.wait();
}

void TLogVisForm::showEvent(QShowEvent* event) {
    if (!Fplaced) {
        Fplaced = true;
        Theme::center_on_cursor_screen(*this);
    }
    QDialog::showEvent(event);
    ZorvLogTreeview->set_display_root(global_log_root());
    CalloutNoError->hide();
}

void TLogVisForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // In the corner, inside the frame's line.
    SizeGrip->adjustSize();
    SizeGrip->move(width() - SizeGrip->width() - 1, height() - SizeGrip->height() - 1);
    SizeGrip->raise();
}

void TLogVisForm::LoadLogFile(const std::string& filename) {
    Fwork.wait();
    if (Fcurrent_log) {
        Fcurrent_log->clear();
    } else {
        Fcurrent_log = new_log_root();
    }
    ZorvLogTreeview->set_display_root(Fcurrent_log);
    // The rows follow the load through the display items, so a large file shows while it is read.
    (void)Fwork.run("log file",
                    [log = Fcurrent_log, filename](const std::stop_token&) { (void)log->LoadFromFile(filename); });
}

void TLogVisForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!first_local_file(*event->mimeData()).empty()) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    }
}

void TLogVisForm::dragMoveEvent(QDragMoveEvent* event) {
    if (!first_local_file(*event->mimeData()).empty()) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    }
}

void TLogVisForm::dropEvent(QDropEvent* event) {
    const std::string path = first_local_file(*event->mimeData());
    if (!path.empty()) {
        event->acceptProposedAction();
        LoadLogFile(path);
    }
}

void TLogVisForm::ButtonHighlightErrorClick() {
    const ILogGroupRef root = ZorvLogTreeview->display_root();
    ILogEventRef event = ZorvLogTreeview->selected_event();
    if (root && root->select_next(event, error_kinds) && ZorvLogTreeview->reveal_event(event)) {
        CalloutNoError->hide();
        ZorvLogTreeview->setFocus();
        return;
    }
    show_no_error_callout();
}

void TLogVisForm::show_no_error_callout() {
    CalloutNoError->adjustSize();
    const QPoint below = ButtonHighlightError->mapTo(this, QPoint(0, ButtonHighlightError->height() + px(4)));
    CalloutNoError->move(below);
    CalloutNoError->raise();
    CalloutNoError->show();
    auto* effect = static_cast<QGraphicsOpacityEffect*>(CalloutNoError->graphicsEffect());
    if (!theme().animations_enabled()) {
        effect->setOpacity(1.0);
    } else {
        auto* fade = new QSequentialAnimationGroup(CalloutNoError);
        auto* in = new QPropertyAnimation(effect, "opacity");
        in->setDuration(200);
        in->setStartValue(0.0);
        in->setEndValue(1.0);
        fade->addAnimation(in);
        fade->addPause(5000);
        auto* out = new QPropertyAnimation(effect, "opacity");
        out->setDuration(500);
        out->setStartValue(1.0);
        out->setEndValue(0.0);
        fade->addAnimation(out);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    callout_timer_->start(5700);
}

void TLogVisForm::ButtonReportClick() {
    if (report_running()) {
        return;
    }
    Freport_writing = true;
    Fcancel_zorvrep = false;
    const auto root = std::dynamic_pointer_cast<ILogRoot>(global_log_root());
    const auto question = generate_report_question(Fdownload.get());
    // Saving a long log takes a while: the files are written on a worker, the tool is started here.
    (void)Fwork.run("problem report", [client = Fclient, root, question](const std::stop_token&) {
        auto arguments = write_problem_report(root, question, report_file_paths());
        post_to_main_thread([client, arguments = std::move(arguments)] {
            if (client->form_ != nullptr) {
                client->form_->Freport_writing = false;
                client->form_->start_report_tool(arguments);
            }
        });
    });
}

void TLogVisForm::start_report_tool(const std::vector<std::string>& arguments) {
    const TReportStarterFactory factory = report_starter_factory();
    FZorvRep = factory ? factory(report_product_id, arguments) : nullptr;
    if (!FZorvRep) {
        // No report tool: the bar says so, and offers the log file, which the user can send instead.
        show_bar({.show_bar = true,
                  .label = report_tool_missing_text(),
                  .button = translate(ZORV_TX("Hide")),
                  .button_enabled = true});
        BtOpenLog->show();
        return;
    }
    FZorvRep->register_notification_client(Fclient);
    FZorvRep->set_min_version(report_min_version);
    FZorvRep->start();
}

void TLogVisForm::DoInvokeTechSupport(std::shared_ptr<Ivideo_downloader> download) {
    if (!isVisible()) {
        show();
    }
    Fdownload = std::move(download);
    ButtonReportClick();
}

void TLogVisForm::show_bar(const TReportBarView& view) {
    if (view.show_bar) {
        LayoutBottom->show();
    }
    if (view.label) {
        LbProgress->setText(qt_text(*view.label));
    }
    if (view.button) {
        BtCancel->setText(qt_text(*view.button));
    }
    if (view.button_enabled) {
        BtCancel->setEnabled(*view.button_enabled);
    }
    if (view.timer_on) {
        *view.timer_on ? ZorvRepDownloadTimer->start() : ZorvRepDownloadTimer->stop();
    }
    if (view.bar_full) {
        DlProgress->setValue(DlProgress->maximum());
    }
    // The bar only measures the tool's download and run.
    DlProgress->setVisible(ZorvRepDownloadTimer->isActive() || DlProgress->value() > 0);
}

void TLogVisForm::OnZorvReportStarterStateChange(EStarterState new_state) {
    using enum EStarterState;
    if (new_state == starter_state_finding_local || new_state == starter_state_querying_update) {
        Fcancel_zorvrep = false;
    }
    if (const auto view = report_bar_view(new_state)) {
        show_bar(*view);
    }
}

void TLogVisForm::ZorvRepDownloadTimerTimer() {
    if (!FZorvRep) {
        ZorvRepDownloadTimer->stop();
        return;
    }
    float received = 0;
    float total = 0;
    bool failed = false;
    const int code = FZorvRep->progress(received, total, failed);
    // The bar counts in kibibytes, which an int holds for any tool.
    DlProgress->setRange(0, static_cast<int>(total / 1024));
    DlProgress->setValue(static_cast<int>(received / 1024));
    if (const auto label = report_progress_label(code, received, total)) {
        LbProgress->setText(qt_text(*label));
    }
}

void TLogVisForm::BtCancelClick() {
    using enum EStarterState;
    if (!FZorvRep) {
        LayoutBottom->hide();
        BtOpenLog->hide();
        return;
    }
    const EStarterState state = FZorvRep->state();
    if (state == starter_state_run_done || state == starter_state_failure) {
        FZorvRep->register_notification_client(nullptr);
        FZorvRep.reset();
        ZorvRepDownloadTimer->stop();
        DlProgress->reset();
        LayoutBottom->hide();
        return;
    }
    Fcancel_zorvrep = true;
    FZorvRep->cancel();
}

}  // namespace zorv
