#include "downloader/gui/update/frm_Upgrade.hpp"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "core/net/network.services.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/notif_interfaces.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {
namespace {

constexpr int upgrade_width = 424;
constexpr int upgrade_height = 224;
constexpr int progress_width = 800;
constexpr int progress_height = 400;

}  // namespace

/// The window as the model sees it; every call comes on the main thread.
class TUpgradeForm::View final : public IUpgradeView {
public:
    explicit View(TUpgradeForm& form) : form_(form) {}

    void show_state(const TUpgradeStateView& view) override {
        form_.HtContent->set_html(view.html);
        form_.ProgressBar->setVisible(view.installing);
        form_.HtContent->setAccessibleDescription(form_.HtContent->text());
    }
    void set_close_button(std::string_view text, bool enabled) override {
        form_.BtClose->setText(qt_text(text));
        form_.BtClose->setEnabled(enabled);
        if (enabled) {
            form_.BtClose->setFocus();
        }
    }
    void set_progress(int percent) override { form_.ProgressBar->setValue(std::clamp(percent, 0, 100)); }
    void set_timer(bool running) override {
        if (running) {
            form_.ProgressTimer->start();
        } else {
            form_.ProgressTimer->stop();
        }
    }
    void close_form() override { form_.close(); }
    void show_modal() override {
        if (!form_.isVisible()) {
            (void)form_.exec();
        }
    }
    void push_notice(TStartupNotice notice) override {
        (void)get_notification_service()->PushNotification(to_notification(std::move(notice)));
    }
    [[nodiscard]] double scale() const override { return theme().scale(); }

private:
    TUpgradeForm& form_;
};

TUpgradeForm::TUpgradeForm(bool service_set, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), Fview(std::make_unique<View>(*this)) {
    setObjectName(QStringLiteral("UpgradeForm"));
    setWindowTitle(tr_("Software update"));
    setAccessibleName(tr_("Software update"));
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    FormPanel = new QWidget(this);
    FormPanel->setObjectName(QStringLiteral("FormPanel"));
    FormPanel->setAttribute(Qt::WA_StyledBackground);
    Theme::set_style_lookup(*FormPanel, "PanelInnerFrameUpgradeStyle");
    outer->addWidget(FormPanel);

    auto* content = new QVBoxLayout(FormPanel);
    HtContent = new HtmlLabel(FormPanel);
    HtContent->setObjectName(QStringLiteral("HtContent"));
    HtContent->setAlignment(Qt::AlignCenter);
    HtContent->setWordWrap(true);
    HtContent->setAccessibleName(tr_("Update state"));
    HtContent->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A failure's log report may be long: it scrolls inside the fixed window.
    auto* area = new QScrollArea(FormPanel);
    area->setObjectName(QStringLiteral("ContentArea"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    area->setWidget(HtContent);
    content->addWidget(area, 1);

    ProgressBar = new QProgressBar(FormPanel);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->setAccessibleName(tr_("Update progress"));
    ProgressBar->hide();
    content->addWidget(ProgressBar);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtClose = new QPushButton(tr_("Close"), FormPanel);
    BtClose->setObjectName(QStringLiteral("BtClose"));
    Theme::set_style_lookup(*BtClose, "ButtonStyleActionNoZorv");
    BtClose->setAutoDefault(false);
    buttons->addWidget(BtClose);
    buttons->addStretch(1);
    content->addLayout(buttons);

    ProgressTimer = new QTimer(this);
    ProgressTimer->setObjectName(QStringLiteral("ProgressTimer"));
    ProgressTimer->setInterval(TUpgradeFormModel::timer_interval);

    Fmodel = std::make_shared<TUpgradeFormModel>(*Fview, service_set);
    connect(BtClose, &QPushButton::clicked, this, [this] { Fmodel->close_clicked(); });
    connect(ProgressTimer, &QTimer::timeout, this, [this] { Fmodel->timer_tick(); });
    Theme::enable_window_drag(*FormPanel);
    connect(&theme(), &Theme::changed, this, [this] { restyle(); });
    restyle();
}

TUpgradeForm::~TUpgradeForm() {
    Fmodel->form_closed();
}

void TUpgradeForm::restyle() {
    auto* content = static_cast<QVBoxLayout*>(FormPanel->layout());
    content->setContentsMargins(px(16), px(16), px(16), px(16));
    content->setSpacing(px(8));
    ProgressBar->setFixedHeight(px(8));
    BtClose->setMinimumSize(px(152), px(32));
    setFixedSize(px(upgrade_width), px(upgrade_height));
    // Rounded corners without relying on a compositor: the window's shape follows the panel's.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), px(12), px(12));
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void TUpgradeForm::TriggerUpdateCheck(const std::shared_ptr<IOnlineBundle>& bundle) {
    if (bundle && !isVisible()) {
        if (QWidget* owner = parentWidget(); owner != nullptr) {
            move(owner->frameGeometry().center() - rect().center());
        } else {
            Theme::center_on_cursor_screen(*this);
        }
    }
    Fmodel->TriggerUpdateCheck(bundle);
}

bool TUpgradeForm::timer_running() const {
    return ProgressTimer->isActive();
}

void TUpgradeForm::closeEvent(QCloseEvent* event) {
    Fmodel->form_closed();
    QDialog::closeEvent(event);
}

void TUpgradeForm::keyPressEvent(QKeyEvent* event) {
    // Escape acts as the button does: during an install it cancels first.
    if (event->key() == Qt::Key_Escape) {
        if (BtClose->isEnabled()) {
            Fmodel->close_clicked();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

TUpdateInProgressForm::TUpdateInProgressForm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("UpdateInProgressForm"));
    setWindowTitle(tr_("Downloading the update"));
    setAccessibleName(tr_("Downloading the update"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    const auto centred = [this, layout](const char* name, std::string_view text) {
        auto* label = new QLabel(qt_text(text), this);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        return label;
    };
    LabelUpdateInProgress = centred("LabelUpdateInProgress", "MISE À JOUR EN COURS...");
    LabelUpdateVersionName = centred("LabelUpdateVersionName", "Zorv Downloader 6.0.0.0.1");
    layout->addSpacing(px(16));
    UpdateProgressBar = new QProgressBar(this);
    UpdateProgressBar->setObjectName(QStringLiteral("UpdateProgressBar"));
    UpdateProgressBar->setTextVisible(false);
    UpdateProgressBar->setRange(0, 0);
    UpdateProgressBar->setAccessibleName(tr_("Download progress"));
    layout->addWidget(UpdateProgressBar);
    LabelPleaseWait = centred("LabelPleaseWait", "Veuillez patienter...");
    layout->addStretch(1);

    Fprogress_timer = new QTimer(this);
    Fprogress_timer->setInterval(100);
    connect(Fprogress_timer, &QTimer::timeout, this, [this] { poll_progress(); });
    connect(&theme(), &Theme::changed, this, [this] { restyle(); });
    restyle();
}

TUpdateInProgressForm::~TUpdateInProgressForm() {
    if (Fdownload) {
        Fdownload->cancel();
    }
}

void TUpdateInProgressForm::restyle() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->setContentsMargins(px(96), px(48), px(96), px(48));
    layout->setSpacing(px(8));
    // The window draws its own dark gradient in both themes: its texts stay light.
    const QString light = QStringLiteral("color: #F2F2F2;");
    LabelUpdateInProgress->setStyleSheet(light + QStringLiteral("font-size: %1px; font-weight: 600;").arg(px(28)));
    LabelUpdateVersionName->setStyleSheet(light + QStringLiteral("font-size: %1px;").arg(px(16)));
    LabelPleaseWait->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: %1px;").arg(px(14)));
    UpdateProgressBar->setFixedHeight(px(8));
    UpdateProgressBar->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgba(255, 255, 255, 40); border: none; border-radius: %1px; }"
                       "QProgressBar::chunk { background: %2; border-radius: %1px; }")
            .arg(px(4))
            .arg(theme().color(EThemeColor::accent).name()));
    setFixedSize(px(progress_width), px(progress_height));
}

void TUpdateInProgressForm::set_version_name(const QString& name) {
    LabelUpdateVersionName->setText(name);
}

void TUpdateInProgressForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient outer(0, height(), 0, 0);
    outer.setColorAt(0, QColor(0x70, 0x70, 0x70));
    outer.setColorAt(1, QColor(0x1D, 0x1D, 0x1B));
    painter.fillRect(rect(), outer);
    const QRectF inner(QPointF((width() - px(750)) / 2.0, (height() - px(355)) / 2.0), QSizeF(px(750), px(355)));
    QLinearGradient fill(inner.bottomLeft(), inner.topLeft());
    fill.setColorAt(0, QColor(0x56, 0x56, 0x56));
    fill.setColorAt(1, QColor(0x1D, 0x1D, 0x1B));
    QPainterPath path;
    path.addRoundedRect(inner, px(25), px(25));
    painter.fillPath(path, fill);
}

void TUpdateInProgressForm::start_setup_download() {
    const TServiceConfig services = load_service_config();
    start_setup_download(services.setup_url, services.ca_file);
}

void TUpdateInProgressForm::start_setup_download(const std::string& address, const std::string& ca_file) {
    if (Fdownload) {
        Fdownload->cancel();
    }
    UpdateProgressBar->setRange(0, 0);
    Fdownload = std::make_shared<TSetupDownload>();
    const QPointer<TUpdateInProgressForm> form(this);
    // The end comes on the download's thread (or at once); the form answers on the main thread, inside its loop.
    (void)Fdownload->start(address, ca_file, [form](int modal_result) {
        (void)post_to_main_thread([form, modal_result] {
            if (form) {
                form->Fprogress_timer->stop();
                form->Fdownload.reset();
                form->done(modal_result);
            }
        });
    });
    Fprogress_timer->start();
}

void TUpdateInProgressForm::poll_progress() {
    if (!Fdownload) {
        return;
    }
    const std::int64_t total = Fdownload->total();
    if (total <= 0) {
        UpdateProgressBar->setRange(0, 0);
        return;
    }
    // In KiB, so that sizes over 2 GiB fit the bar's range.
    UpdateProgressBar->setRange(0, static_cast<int>(total / 1024));
    UpdateProgressBar->setValue(static_cast<int>(Fdownload->received() / 1024));
}

void TUpdateInProgressForm::reject() {
    // Escape cancels the download; the form closes when the download has ended.
    if (Fdownload) {
        Fdownload->cancel();
        return;
    }
    QDialog::reject();
}

namespace {

/// A plain message of the update proposal: the theme's own picture, buttons without pictures.
int show_message(QWidget* parent, std::string_view icon, EThemeColor color, const QString& text,
                 QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::NoIcon, tr_("Software update"), text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setIconPixmap(themed_pixmap(icon, px(40), color, box.devicePixelRatioF()));
    for (QAbstractButton* button : box.buttons()) {
        button->setIcon(QIcon());
        button->setMinimumWidth(px(96));
    }
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec();
}

}  // namespace

void run_update_proposal(QWidget* parent, TUpdateInProgressForm& progress, const std::string& version) {
    if (show_message(parent, "download", EThemeColor::accent,
                     tr_("A new version of Zorv Downloader is available. Download its setup now?"),
                     QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
        return;
    }
    progress.set_version_name(version.empty() ? QStringLiteral("Zorv Downloader")
                                              : qt_text("Zorv Downloader " + version));
    progress.start_setup_download();
    if (progress.exec() != QDialog::Accepted) {
        (void)show_message(parent, "error", EThemeColor::danger,
                           tr_("The setup could not be downloaded. Please try again later."), QMessageBox::Ok);
        return;
    }
    (void)show_message(parent, "check", EThemeColor::success,
                       qt_text(translate_fmt("The setup was saved as \"%s\". Run it to install the new version.",
                                             TSetupDownload::target_path())),
                       QMessageBox::Ok | QMessageBox::Cancel);
}

}  // namespace zorv
